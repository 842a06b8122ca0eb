// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startModelServer, type ModelServer } from '../../../../e2e/fixtures/modelServer.mjs';
import { toolExecutor } from '../../engine/executor';
import type { Action } from '../../engine/state/actions';
import type { AskRequest, PermissionDecision, PermissionRequest } from '../../engine/state/types';
import { createStore, createEngine, settingsFor, startTurn } from '../../engine/testing/harness';
import { answerScope, PERMISSION_NOTE, PermissionDialog } from './PermissionDialog';
import { QuestionDialog } from './QuestionDialog';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function request(id: string, risk = 'low', cid = 'c1') {
  const answers: PermissionDecision[] = [];
  const req: PermissionRequest = { id, tool: 'shell.run', risk, detail: '{"command":"ls"}', cid, resolve: (d) => answers.push(d) };
  return { req, answers };
}

function renderPermission(
  req: PermissionRequest | null,
  queue: PermissionRequest[] = [],
  running: Record<string, true> = { c1: true },
  stopped: (string | undefined)[] = [],
) {
  const actions: Action[] = [];
  render(
    <PermissionDialog
      request={req}
      queue={queue}
      runningConvs={running}
      dispatch={(a) => actions.push(a)}
      onStop={(cid) => stopped.push(cid)}
    />,
  );
  return actions;
}

describe('PermissionDialog', () => {
  it.each([
    ['high', '高风险操作请求'],
    ['critical', '高风险操作请求'],
    ['medium', '工具授权请求'],
  ])('risk %s is headed "%s"', (risk, title) => {
    renderPermission(request('p', risk).req);
    expect(screen.getByRole('heading').textContent).toBe(title);
    expect(screen.getByText(PERMISSION_NOTE)).toBeTruthy();
    expect(screen.getByText('{"command":"ls"}').tagName).toBe('PRE');
  });

  it('speaks to a person: Chinese tool name and risk, how long an answer holds, refusing focused', () => {
    renderPermission(request('p', 'high').req);
    const tool = screen.getByRole('dialog').querySelector('.qd-tool')!;
    expect(tool.textContent).toBe('执行命令shell.run高风险');
    expect(screen.getByText(answerScope('执行命令'))).toBeTruthy();
    expect(document.activeElement?.textContent).toBe('拒绝');
  });

  it.each<[string, PermissionDecision]>([
    ['拒绝', 'deny'],
    ['始终拒绝', 'always_deny'],
    ['本次允许', 'allow_once'],
    ['始终允许', 'always_allow'],
  ])('"%s" answers %s and moves on', (label, decision) => {
    const { req, answers } = request('p');
    const actions = renderPermission(req);
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['拒绝', '始终拒绝', '停止任务', '本次允许', '始终允许']);
    fireEvent.click(screen.getByText(label));
    expect(answers).toEqual([decision]);
    expect(actions).toEqual([{ type: 'permission_advance' }]);
  });

  it('with three waiting, deny-all reads 4 and denies all four', () => {
    const shown = request('p0');
    const waiting = [request('p1'), request('p2'), request('p3')];
    const actions = renderPermission(
      shown.req,
      waiting.map((w) => w.req),
    );
    expect(screen.getByText('3 条排队中')).toBeTruthy();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual([
      '拒绝',
      '始终拒绝',
      '全部拒绝（4）',
      '停止任务',
      '本次允许',
      '始终允许',
    ]);
    fireEvent.click(screen.getByText('全部拒绝（4）'));
    expect([shown, ...waiting].map((r) => r.answers)).toEqual([['deny'], ['deny'], ['deny'], ['deny']]);
    expect(actions).toEqual([{ type: 'permission_request', req: null }]);
  });

  it.each([
    ['Esc', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['停止任务', () => fireEvent.click(screen.getByText('停止任务'))],
  ])('%s refuses this call and stops the turn that asked', (_, act) => {
    const { req, answers } = request('p', 'low', 'c7');
    const stopped: (string | undefined)[] = [];
    renderPermission(req, [], { c7: true }, stopped);
    act();
    expect(answers).toEqual(['deny']);
    expect(stopped).toEqual(['c7']);
  });

  it('denies after 300 ms a request whose conversation no longer runs', () => {
    vi.useFakeTimers();
    const { req, answers } = request('p', 'low', 'c_gone');
    const actions = renderPermission(req, [], {});
    act(() => vi.advanceTimersByTime(299));
    expect(answers).toEqual([]);
    act(() => vi.advanceTimersByTime(1));
    expect(answers).toEqual(['deny']);
    expect(actions).toEqual([{ type: 'permission_advance' }]);
  });

  it('drops a restored request that has no callback', () => {
    const actions = renderPermission({ id: 'p', tool: 't', risk: 'low', detail: '' } as unknown as PermissionRequest);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(actions).toEqual([{ type: 'permission_request', req: null }]);
  });
});

describe('PermissionDialog for a call from a turn', () => {
  let server: ModelServer;
  beforeAll(async () => {
    server = await startModelServer();
  });
  afterAll(() => server.close());
  afterEach(() => server.reset());

  it('names where a write goes above its full arguments, however long the content before the path', async () => {
    const engine = createEngine();
    engine.installHooks({ executor: toolExecutor });
    const store = createStore();
    const content = '正文'.repeat(2500);
    server.script({ toolCall: { name: 'filesystem.write', args: { content, path: 'notes/plan.md' } } }, { text: '好的' });
    const turn = startTurn(engine, store, await settingsFor(server, { executionMode: 'request', workspacePath: '/ws' }), '写计划');
    await vi.waitFor(() => expect(store.getState().pendingPermission).not.toBeNull());
    const req = store.getState().pendingPermission!;
    renderPermission(req, [], { [turn.cid]: true });

    const target = screen.getByText('/ws/notes/plan.md');
    expect(target.parentElement!.textContent).toBe('路径/ws/notes/plan.md');
    const detail = screen.getByRole('dialog').querySelector('pre')!;
    expect(target.compareDocumentPosition(detail) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(JSON.parse(detail.textContent!)).toEqual({ content, path: 'notes/plan.md' });

    fireEvent.click(screen.getByText('拒绝'));
    await turn.done;
  });

  it('names a command with the folder it will run in', async () => {
    const engine = createEngine();
    engine.installHooks({ executor: toolExecutor });
    const store = createStore();
    server.script({ toolCall: { name: 'shell.run', args: { command: 'ls -la', cwd: 'site' } } }, { text: '好的' });
    const turn = startTurn(engine, store, await settingsFor(server, { executionMode: 'request', workspacePath: '/ws' }), '列文件');
    await vi.waitFor(() => expect(store.getState().pendingPermission).not.toBeNull());
    renderPermission(store.getState().pendingPermission!, [], { [turn.cid]: true });
    const rows = [...screen.getByRole('dialog').querySelectorAll('.qd-target__row')].map((r) => r.textContent);
    expect(rows).toEqual(['命令ls -la', '文件夹/ws/site']);
    fireEvent.click(screen.getByText('拒绝'));
    await turn.done;
  });
});

describe('QuestionDialog', () => {
  function renderAsk(questions: AskRequest['questions']) {
    const answers: unknown[] = [];
    const actions: Action[] = [];
    const ask: AskRequest = { id: 'ask_1', questions, resolve: (a) => answers.push(a) };
    render(<QuestionDialog ask={ask} dispatch={(a) => actions.push(a)} />);
    return { answers, actions };
  }

  it('counts answered questions, toggles options, and prefers an own answer', () => {
    const { answers, actions } = renderAsk([
      { question: '颜色？', options: ['红', '蓝'], allowCustom: true },
      { question: '尺寸？', options: ['S', 'M'], allowCustom: false },
      { question: '备注？', options: [], allowCustom: true },
    ]);
    expect(screen.getByText('0/3 已选')).toBeTruthy();
    expect(screen.getByText('1.')).toBeTruthy();
    expect(screen.getAllByPlaceholderText('或输入你自己的回答…')).toHaveLength(2);

    fireEvent.click(screen.getByText('红'));
    fireEvent.change(screen.getAllByPlaceholderText('或输入你自己的回答…')[0], { target: { value: '  绿色  ' } });
    fireEvent.click(screen.getByText('S'));
    fireEvent.click(screen.getByText('M'));
    fireEvent.click(screen.getByText('M'));
    expect(screen.getByText('1/3 已选')).toBeTruthy();

    fireEvent.click(screen.getByText('提交回答，继续任务'));
    expect(actions).toEqual([{ type: 'ask_user', ask: null }]);
    expect(answers).toEqual([
      [
        { question: '颜色？', choice: '（自定义）绿色' },
        { question: '尺寸？', choice: '（用户跳过）' },
        { question: '备注？', choice: '（用户跳过）' },
      ],
    ]);
  });

  it('a single question is not numbered and a chosen option is sent', () => {
    const { answers } = renderAsk([{ question: '继续？', options: ['是', '否'], allowCustom: true }]);
    expect(screen.queryByText('1.')).toBeNull();
    fireEvent.click(screen.getByText('否'));
    fireEvent.click(screen.getByText('提交回答，继续任务'));
    expect(answers).toEqual([[{ question: '继续？', choice: '否' }]]);
  });
});
