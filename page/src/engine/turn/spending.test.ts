import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startModelServer, type ModelServer } from '../../../../e2e/fixtures/modelServer.mjs';
import { credentials } from '../../host/hostBridge';
import { toolExecutor } from '../executor';
import { defaultSettings } from '../state/settings';
import type { Store } from '../state/store';
import type { Settings } from '../state/types';
import { createStore, recordingExecutor, reply, createEngine, type Engine, settingsFor, startTurn, traceLabels } from '../testing/harness';
import { guardedRun } from '../guards/guards';
import { CONTINUE_INSTRUCTION } from './modelCall';
import { resumeReply } from './resume';
import { conservativeTokens, FEE_LIMIT_TEXT, limitsOf, parseLimit, TOKEN_LIMIT_TEXT } from '../spending';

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

describe('reading a limit', () => {
  it.each([
    ['tokens', '', null],
    ['tokens', ' 5000 ', 5000],
    ['tokens', '0', 'error'],
    ['tokens', '-100', 'error'],
    ['tokens', '12.5', 'error'],
    ['tokens', '一千', 'error'],
    ['tokens', '99999999999999999999', 'error'],
    ['fee', '1.5', 1.5],
    ['fee', '2.', 2],
    ['fee', '0.01', 0.01],
    ['fee', '0', 'error'],
    ['fee', '-1', 'error'],
    ['fee', '1.234', 'error'],
    ['fee', 'abc', 'error'],
  ] as const)('%s %j', (kind, text, expected) => {
    const read = parseLimit(text, kind);
    if (expected === 'error') {
      expect(read.ok).toBe(false);
      if (!read.ok) expect(read.error).toMatch(kind === 'fee' ? /^请输入大于 0 的金额/ : /^请输入大于 0 的整数/);
    } else {
      expect(read).toEqual({ ok: true, value: expected });
    }
  });

  it('takes only positive numbers from the settings as limits, the fee in cents', () => {
    expect(limitsOf({ taskFeeLimitYuan: 1.25, taskTokenLimit: 3000 })).toEqual({ feeCents: 125, tokens: 3000 });
    for (const bad of [null, 0, -3, Number.NaN, '500' as unknown as number]) {
      expect(limitsOf({ taskFeeLimitYuan: bad, taskTokenLimit: bad })).toEqual({ feeCents: null, tokens: null });
    }
  });

  it('estimates high: a CJK character is a token, other text a token per three characters begun', () => {
    expect(conservativeTokens('')).toBe(0);
    expect(conservativeTokens('abcd')).toBe(2);
    expect(conservativeTokens('写一个文件')).toBe(5);
    expect(conservativeTokens('写 a file')).toBe(4);
  });
});

const USED = { input: 300, output: 100 };

function withLimit(settings: Settings, tokens: number | null, yuan: number | null = null): Settings {
  return { ...settings, executionMode: 'full_access', taskTokenLimit: tokens, taskFeeLimitYuan: yuan };
}

function setLimit(store: Store, taskTokenLimit: number): void {
  store.dispatch({ type: 'patch_settings', patch: { taskTokenLimit } });
}

function taskState(store: Store): string | undefined {
  return store.getState().tasks[0]?.state;
}

describe('a task at its limit', () => {
  it('stops before the call that would start past the token limit, and goes on from there once the limit is raised', async () => {
    const store = createStore();
    const calls = recordingExecutor(engine);
    // With the answer guards: the continued task has run its tools, so its answer is no empty promise.
    engine.installHooks({ guardedRun });
    const read = (n: number) => ({ text: `第 ${n} 步。`, toolCall: { name: 'filesystem.read', args: { path: `${n}.txt` } }, usage: USED });
    server.script(read(1), read(2), read(3));
    const turn = startTurn(engine, store, withLimit(await settingsFor(server), 1000), '读三个文件然后总结');
    await turn.done;

    // 400 tokens a round: the third starts at 800, the fourth would start at 1200.
    expect(server.requests).toHaveLength(3);
    expect(calls.map((c) => c.args.path)).toEqual(['1.txt', '2.txt', '3.txt']);
    const stopped = reply(store, turn.cid);
    expect(stopped.text).toBe(`第 1 步。\n\n第 2 步。\n\n第 3 步。\n\n${TOKEN_LIMIT_TEXT}`);
    expect(stopped.spendStop).toEqual({ kind: 'tokens', tokens: 1200, feeCents: 0, estimated: false, shownLength: '第 1 步。\n\n第 2 步。\n\n第 3 步。'.length, toolCalls: 3 });
    expect(turn.events.at(-1)).toEqual({ type: 'done', ok: false, text: TOKEN_LIMIT_TEXT });
    expect(traceLabels(store, turn.cid).at(-1)).toMatch(/^任务已停止 · /);
    expect(taskState(store)).toBe('cancelled');
    expect(store.getState().lastError).toBeNull();
    expect(store.getState().taskSpending).toEqual({});

    // Continued, the task counts on from what it had spent: a limit still below it stops it at once.
    setLimit(store, 1100);
    await resumeReply(engine, { dispatch: store.dispatch, getState: store.getState, conversationId: turn.cid });
    expect(server.requests).toHaveLength(3);
    expect(reply(store, turn.cid).spendStop).toMatchObject({ kind: 'tokens', tokens: 1200 });

    server.script({ text: '三个文件都读完了。', usage: USED });
    setLimit(store, 5000);
    await resumeReply(engine, { dispatch: store.dispatch, getState: store.getState, conversationId: turn.cid });
    expect(server.requests).toHaveLength(4);
    const messages = server.requests[3].body.messages as { role: string; content: string }[];
    expect(messages.slice(-2)).toEqual([
      { role: 'assistant', content: '第 1 步。\n\n第 2 步。\n\n第 3 步。' },
      { role: 'user', content: CONTINUE_INSTRUCTION },
    ]);
    const done = reply(store, turn.cid);
    expect(done.text).toBe('第 1 步。\n\n第 2 步。\n\n第 3 步。三个文件都读完了。');
    expect(done.spendStop).toBeUndefined();
    expect(store.getState().tasks.map((t) => t.state)).toContain('completed');
  });

  // Each case: without counting the call it names, the task would make one more request.
  const LONG_GOAL = `check these notes please ${'x'.repeat(50)}`;
  it.each([
    {
      name: 'the planner call',
      goal: '批量整理文件夹里的笔记',
      limit: 350,
      script: [{ text: '不是计划', usage: USED }, { text: '整理好了。' }],
      requests: 1,
      estimated: false,
    },
    {
      name: 'a failed attempt before its retry',
      goal: LONG_GOAL,
      limit: 410,
      script: [
        { status: 429, headers: { 'Retry-After': '0' }, body: { error: { message: 'slow down' } } },
        { toolCall: { name: 'filesystem.read', args: { path: 'a.txt' } }, usage: USED },
        { text: '好了。' },
      ],
      requests: 2,
      estimated: true,
    },
    {
      name: 'a sub-agent',
      goal: '请子智能体帮忙',
      limit: 800,
      subAgents: true,
      script: [
        { toolCall: { name: 'subagent.spawn', args: { task: '列出要点' } }, usage: { input: 100, output: 100 } },
        { text: '要点一', usage: { input: 500, output: 100 } },
        { text: '好了。' },
      ],
      requests: 2,
      estimated: false,
    },
    {
      name: 'a call that did not report its use (estimated)',
      goal: LONG_GOAL,
      limit: 20,
      script: [{ toolCall: { name: 'filesystem.read', args: { path: 'a.txt' } } }, { text: '好了。' }],
      requests: 1,
      estimated: true,
    },
  ])('counts $name', async ({ goal, limit, script, requests, estimated, subAgents }) => {
    const store = createStore();
    if (subAgents) engine.installHooks({ executor: toolExecutor });
    else recordingExecutor(engine);
    server.script(...script);
    const turn = startTurn(engine, store, withLimit(await settingsFor(server), limit), goal);
    await turn.done;
    expect(server.requests).toHaveLength(requests);
    expect(reply(store, turn.cid).spendStop).toMatchObject({ kind: 'tokens', estimated });
    expect(reply(store, turn.cid).spendStop!.tokens).toBeGreaterThanOrEqual(limit);
    expect(taskState(store)).toBe('cancelled');
  });

  it('asks for no more than the limit leaves and cuts a stream that runs past it', async () => {
    const store = createStore();
    recordingExecutor(engine);
    // A service that ignores the output bound: 6,000 tokens of answer, sent piece by piece.
    const piece = '这是一段很长的回答。';
    server.script({ text: Array.from({ length: 600 }, () => piece), usage: { input: 300, output: 60_000 }, gapMs: 1 });
    const turn = startTurn(engine, store, withLimit(await settingsFor(server), 1000), '写一篇长文');
    await turn.done;

    expect(server.requests).toHaveLength(1);
    const body = server.requests[0].body as Record<string, unknown>;
    expect(Number(body.max_tokens ?? body.max_completion_tokens)).toBeLessThanOrEqual(1000);
    const stopped = reply(store, turn.cid);
    expect(stopped.spendStop).toMatchObject({ kind: 'tokens', estimated: true });
    const shown = stopped.text.slice(0, stopped.spendStop!.shownLength);
    expect(shown.length).toBeGreaterThan(0);
    expect(shown.length).toBeLessThanOrEqual(1000 + piece.length);
    expect(stopped.text.endsWith(TOKEN_LIMIT_TEXT)).toBe(true);
    expect(taskState(store)).toBe('cancelled');
  });

  it.each([
    { name: 'the planner', goal: '批量整理文件夹里的笔记', limit: 350, script: [{ text: '不是计划', usage: USED }], subAgents: false, bounds: [350] },
    {
      name: 'a sub-agent',
      goal: '请子智能体帮忙',
      limit: 800,
      script: [{ toolCall: { name: 'subagent.spawn', args: { task: '列出要点' } }, usage: { input: 100, output: 100 } }, { text: '要点一', usage: { input: 500, output: 100 } }],
      subAgents: true,
      bounds: [800, 600],
    },
  ])('asks $name for no more than the tokens the task has left', async ({ goal, limit, script, subAgents, bounds }) => {
    const store = createStore();
    if (subAgents) engine.installHooks({ executor: toolExecutor });
    else recordingExecutor(engine);
    server.script(...script);
    const turn = startTurn(engine, store, withLimit(await settingsFor(server), limit), goal);
    await turn.done;
    const asked = server.requests.map((r) => Number((r.body as Record<string, unknown>).max_tokens ?? (r.body as Record<string, unknown>).max_completion_tokens));
    expect(asked).toEqual(bounds);
  });

  it('stops at the fee limit on billed prices; a model without a price is held by the token limit only', async () => {
    const store = createStore();
    await credentials.set('platform.token', 'account-token');
    const vendor = withLimit({ ...defaultSettings(), vendorBaseUrl: server.url }, null, 0.5);
    const billed = (n: number) => ({
      meta: { quve_usage: { fee: 30, tokens: 200, model: 'norvel-2.1-turbo' } },
      text: `第 ${n} 步。`,
      toolCall: { name: 'filesystem.read', args: { path: `${n}.txt` } },
    });
    recordingExecutor(engine);
    server.scriptFor('vendor', billed(1), billed(2), billed(3));
    const turn = startTurn(engine, store, vendor, '读文件');
    await turn.done;
    expect(server.requests).toHaveLength(2);
    expect(reply(store, turn.cid).text.endsWith(`\n\n${FEE_LIMIT_TEXT}`)).toBe(true);
    expect(reply(store, turn.cid).spendStop).toMatchObject({ kind: 'fee', feeCents: 60, tokens: 400, estimated: false });

    server.reset();
    const ownKey = withLimit(await settingsFor(server), null, 0.01);
    server.script({ toolCall: { name: 'filesystem.read', args: { path: 'a.txt' } }, usage: USED }, { text: '读完了。', usage: USED });
    const second = startTurn(engine, store, ownKey, '读文件');
    await second.done;
    expect(reply(store, second.cid)).toMatchObject({ text: '读完了。' });
    expect(reply(store, second.cid).spendStop).toBeUndefined();
  });
});
