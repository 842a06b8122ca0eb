import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startModelServer, type ModelServer } from '../../../../e2e/fixtures/modelServer.mjs';
import type { Store } from '../state/store';
import type { ExecutionMode } from '../state/types';
import {
  createStore,
  prompts,
  recordingExecutor,
  reply,
  createEngine,
  type Engine,
  settingsFor,
  startTurn,
  traceLabels,
  until,
} from '../testing/harness';
import { composeSystemPrompt } from '../prompt/systemPrompt';
import { modeInfo } from '../tools/modes';

let server: ModelServer;
beforeAll(async () => {
  server = await startModelServer();
});
afterAll(() => server.close());
let engine: Engine;
beforeEach(() => {
  engine = createEngine();
});
afterEach(() => server.reset());

function pressStop(store: Store, cid: string): void {
  engine.stopFromControl(store.dispatch, cid);
}

describe('turn limits', () => {
  it('refuses a sixth parallel turn and a second turn in a running conversation', async () => {
    const store = createStore();
    const settings = await settingsFor(server);
    server.script(...Array.from({ length: 5 }, () => ({ text: 'x', stallAfter: 1 })));
    const turns = Array.from({ length: 5 }, (_, i) => startTurn(engine, store, settings, `任务 ${i}`));
    await until(() => server.stalledCount() === 5);

    const sixth = startTurn(engine, store, settings, '第六个');
    await sixth.done;
    expect(reply(store, sixth.cid)).toMatchObject({
      text: '⚠️ 已有 5 个任务并行（上限 5），请等任一任务完成后再发。',
      streaming: false,
    });
    expect(store.getState().lastError).toBe('并行任务已达上限 5');

    store.dispatch({ type: 'open_conversation', id: turns[0].cid });
    store.dispatch({ type: 'send_message', text: '再来' });
    await engine.send('再来', { dispatch: store.dispatch, currentSettings: () => settings, conversationId: turns[0].cid });
    expect(store.getState().lastError).toBe('该会话正在运行任务，请稍候或停止后重试');
    expect(server.requests.length).toBe(5);

    server.release();
    await Promise.all(turns.map((t) => t.done));
    expect(store.getState().generating).toBe(false);
  });

  it('refuses the fifth model call in a row that ran no tool', async () => {
    const store = createStore();
    recordingExecutor(engine);
    server.script(...Array.from({ length: 4 }, (_, i) => ({ toolCall: { name: 'made.up', args: { i } } })));
    const turn = startTurn(engine, store, await settingsFor(server), 'loop');
    await turn.done;
    expect(server.requests.length).toBe(4);
    expect(turn.events.at(-1)).toEqual({
      type: 'done',
      ok: false,
      text: '执行失败：cost_guard: 检测到环路（__model_call__ 相同参数连续 5 次），已中止',
    });
  });
});

describe('stop', () => {
  it('ends a streaming turn with what was shown and starts no further call', async () => {
    const store = createStore();
    server.script({ text: ['Partial answer here'], stallAfter: 1 });
    const turn = startTurn(engine, store, await settingsFor(server), 'long');
    await until(() => reply(store, turn.cid).text.length > 0);
    pressStop(store, turn.cid);
    await turn.done;
    expect(reply(store, turn.cid)).toMatchObject({ text: 'Partial answer', streaming: false });
    expect(store.getState().runningConvs).toEqual({});
    expect(server.requests.length).toBe(1);
  });

  it('records a plan stopped in its second task as stopped, not as success', async () => {
    const store = createStore();
    server.script(
      { text: '{"goal":"三页","tasks":[{"id":"a","title":"第 1 页"},{"id":"b","title":"第 2 页"},{"id":"c","title":"第 3 页"}]}' },
      { text: '第一页完成' },
      { text: ['第二页写到一半', '，还没写完'], stallAfter: 1 },
    );
    const turn = startTurn(engine, store, await settingsFor(server), '做 3 个页面');
    await until(() => server.stalledCount() === 1 && reply(store, turn.cid).text.includes('第二'));
    pressStop(store, turn.cid);
    await turn.done;
    expect(server.requests.length).toBe(3);
    const state = store.getState();
    expect(state.taskPlans[turn.cid].tasks.map((t) => t.state)).toEqual(['completed', 'cancelled', 'cancelled']);
    expect(turn.events.at(-1)).toEqual({ type: 'done', ok: false, text: '计划已停止：1/3 个任务成功' });
    expect(state.tasks[0]).toMatchObject({ title: '做 3 个页面', state: 'cancelled' });
    expect(reply(store, turn.cid).text).toMatch(/^第一页完成\n\n第二/);
    expect(state.lastError).toBeNull();
  });

  it('closes an open question and runs no tool afterwards', async () => {
    const store = createStore();
    const calls = recordingExecutor(engine);
    server.script({ toolCall: { name: 'ask_user', args: { questions: [{ question: '选哪个？', options: ['A', 'B'] }] } } });
    const turn = startTurn(engine, store, await settingsFor(server), 'ask me');
    await until(() => store.getState().pendingAsk !== null);
    expect(store.getState().pendingAsk?.questions).toEqual([{ question: '选哪个？', options: ['A', 'B'], allowCustom: true }]);
    pressStop(store, turn.cid);
    await turn.done;
    expect(turn.events).toContainEqual({ type: 'trace', label: '用户已回答' });
    expect(store.getState().pendingAsk).toBeNull();
    expect(calls).toEqual([]);
    expect(server.requests.length).toBe(1);
  });

  it('denies open permission requests of every conversation, and the denial sticks', async () => {
    const store = createStore();
    const calls = recordingExecutor(engine);
    const settings = await settingsFor(server, { workspacePath: '/ws' });
    server.scriptFor(
      'openai',
      { toolCall: { name: 'shell.run', args: { command: 'a' } } },
      { toolCall: { name: 'shell.run', args: { command: 'b' } } },
    );
    const a = startTurn(engine, store, settings, 'A');
    await until(() => store.getState().pendingPermission !== null);
    const b = startTurn(engine, store, settings, 'B');
    await until(() => store.getState().permissionQueue.length === 1);
    server.script({ text: 'B 结束' });
    pressStop(store, a.cid);
    await Promise.all([a.done, b.done]);
    expect(calls).toEqual([]);
    expect(store.getState()).toMatchObject({ pendingPermission: null, permissionQueue: [] });
    expect(prompts(server).at(-1)).toContain('shell.run（ok=false）：用户拒绝了本次工具授权');
    expect(reply(store, b.cid).text).toBe('B 结束');
  });
});

describe('deleting a conversation', () => {
  it('stops its running turn, and nothing of that turn reaches the conversation now open', async () => {
    const store = createStore();
    const settings = await settingsFor(server);
    server.script({ text: ['甲一', '甲二', '甲三', '甲四', '甲五', '甲六'], gapMs: 60 }, { text: ['乙的', '回答'], gapMs: 150 });
    const a = startTurn(engine, store, settings, 'A');
    await until(() => reply(store, a.cid).text.length > 0);
    const b = startTurn(engine, store, settings, 'B');
    await until(() => server.requests.length === 2);
    const untouched = store.getState().conversations.filter((c) => c.id !== a.cid && c.id !== b.cid);
    engine.deleteConversation(store.dispatch, a.cid);
    await Promise.all([a.done, b.done]);

    // A's stream was cut off by the stop: its last piece never came.
    expect(a.events.at(-1)).toMatchObject({ type: 'done', text: expect.not.stringContaining('甲六') });
    const state = store.getState();
    const convB = state.conversations.find((c) => c.id === b.cid)!;
    expect(convB.messages.map((m) => [m.role, m.text, m.streaming])).toEqual([
      ['user', 'B', false],
      ['assistant', '乙的回答', false],
    ]);
    expect(traceLabels(store, b.cid).filter((l) => l.startsWith('任务完成'))).toHaveLength(1);
    expect(state.conversations.filter((c) => c.id !== b.cid)).toEqual(untouched);
    expect(state).toMatchObject({ runningConvs: {}, generating: false });
    expect(server.requests.length).toBe(2);
  });
});

describe('permissions in a turn', () => {
  async function runTool(store: Store, mode: ExecutionMode, tool: string, answer?: 'allow_once' | 'deny' | 'always_deny') {
    server.script({ toolCall: { name: tool, args: { path: 'p' } } }, { text: 'ok' });
    const turn = startTurn(engine, store, await settingsFor(server, { executionMode: mode, workspacePath: '/ws' }), 'x');
    let asked = false;
    if (answer) {
      await until(() => store.getState().pendingPermission !== null);
      const req = store.getState().pendingPermission!;
      expect(req).toMatchObject({ tool, cid: turn.cid, detail: '{\n  "path": "p"\n}' });
      expect(req.id).toMatch(/^perm_[0-9a-f]{32}$/);
      asked = true;
      req.resolve(answer);
      store.dispatch({ type: 'permission_advance' });
    }
    await turn.done;
    return { asked, fed: prompts(server).at(-1) ?? '' };
  }

  it.each<[ExecutionMode, string, boolean]>([
    ['full_access', 'filesystem.read', false],
    ['full_access', 'shell.run', true],
    ['request', 'filesystem.read', true],
    ['chat', 'filesystem.write', true],
  ])('mode %s, tool %s: dialog %s', async (mode, tool, dialog) => {
    const store = createStore();
    const calls = recordingExecutor(engine);
    const { asked } = await runTool(store, mode, tool, dialog ? 'allow_once' : undefined);
    expect(asked).toBe(dialog);
    expect(calls.map((c) => c.name)).toEqual([tool]);
  });

  it('remembers "allow once" for the session; a refusal answers one call, "always deny" every later one', async () => {
    const store = createStore();
    const calls = recordingExecutor(engine);
    await runTool(store, 'request', 'shell.run', 'allow_once');
    await runTool(store, 'request', 'shell.run');
    expect(calls.length).toBe(2);

    const denied = await runTool(store, 'request', 'filesystem.write', 'deny');
    expect(denied.fed).toContain('filesystem.write（ok=false）：用户拒绝了本次工具授权');
    const askedAgain = await runTool(store, 'request', 'filesystem.write', 'always_deny');
    expect(askedAgain.asked).toBe(true);
    expect(askedAgain.fed).toContain('用户拒绝了本次工具授权');
    const again = await runTool(store, 'request', 'filesystem.write');
    expect(again.asked).toBe(false);
    expect(again.fed).toContain('用户拒绝了本次工具授权');
    expect(calls.length).toBe(2);
    expect(traceLabels(store, store.getState().activeConversationId!)).toContain('权限被拒绝：filesystem.write');
  });

  it('a write made in full access leaves no approval behind once the mode asks again', async () => {
    const store = createStore();
    const calls = recordingExecutor(engine);
    const auto = await runTool(store, 'full_access', 'filesystem.write');
    expect(auto.asked).toBe(false);
    const next = await runTool(store, 'request', 'filesystem.write', 'deny');
    expect(next.asked).toBe(true);
    expect(calls.map((c) => c.name)).toEqual(['filesystem.write']);
  });

  it.each<['allow_once' | 'deny', string[], string]>([
    ['allow_once', ['a.txt', 'b.txt'], 'filesystem.write（ok=true）：written'],
    ['deny', ['a.txt'], 'filesystem.write（ok=false）：用户拒绝了本次工具授权'],
  ])('a switch to asking mid-turn holds from the next round and the next call (answer %s)', async (answer, written, fed) => {
    engine.installHooks({ composeSystemPrompt: ({ settings, skills }) => composeSystemPrompt({ settings, skills }) });
    const store = createStore();
    const calls: string[] = [];
    engine.installHooks({
      executor: {
        async execute(_name, args) {
          calls.push(String(args.path));
          // The user switches the mode while the first write runs.
          if (calls.length === 1) store.dispatch({ type: 'patch_settings', patch: { executionMode: 'request' } });
          return { ok: true, summary: 'written' };
        },
      },
    });
    server.script(
      { toolCall: { name: 'filesystem.write', args: { path: 'a.txt', content: 'A' } } },
      { toolCall: { name: 'filesystem.write', args: { path: 'b.txt', content: 'B' } } },
      { text: '完成' },
    );
    const turn = startTurn(engine, store, await settingsFor(server, { executionMode: 'full_access', workspacePath: '/ws' }), '写两个文件');
    await until(() => store.getState().pendingPermission !== null);
    const req = store.getState().pendingPermission!;
    expect(req).toMatchObject({ tool: 'filesystem.write', target: { kind: 'path', value: 'b.txt' } });
    expect(calls).toEqual(['a.txt']);
    req.resolve(answer);
    store.dispatch({ type: 'permission_advance' });
    await turn.done;

    expect(calls).toEqual(written);
    expect(prompts(server).at(-1)).toContain(fed);
    const system = (i: number) => server.requests[i].body.messages[0].content as string;
    expect(system(0)).toContain(modeInfo('full_access').promptRule);
    expect(system(1)).toContain(modeInfo('request').promptRule);
  });
});
