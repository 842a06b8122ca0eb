import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startModelServer, type ModelServer, type ScriptedReply } from '../../../../e2e/fixtures/modelServer.mjs';
import { runWithClock } from '../testing/clock';
import { CONTINUE_INSTRUCTION } from './modelCall';
import { createStore, prompts, recordingExecutor, reply, createEngine, type Engine, settingsFor, startTurn, traceLabels } from '../testing/harness';
import { credentials } from '../../host/hostBridge';
import { defaultSettings } from '../state/settings';
import type { ProviderKind } from '../state/types';

let server: ModelServer;
beforeAll(async () => {
  server = await startModelServer();
});
afterAll(() => server.close());
let engine: Engine;
beforeEach(() => {
  engine = createEngine();
});
afterEach(() => {
  server.reset();
  vi.useRealTimers();
});

describe('a turn', () => {
  it('streams a plain answer into the live reply and records the task card', async () => {
    const store = createStore();
    server.script({ text: ['你好', '，世界'], usage: { input: 10, output: 4 } });
    const turn = startTurn(engine, store, await settingsFor(server), '打个招呼');
    await turn.done;
    const msg = reply(store, turn.cid);
    expect(msg).toMatchObject({ text: '你好，世界', streaming: false });
    expect(traceLabels(store, turn.cid)).toEqual([
      '理解目标中',
      '计划：1 个任务',
      '任务 t1 → running',
      '调用模型 test-model',
      expect.stringMatching(/^模型响应完成 · 用时 \d+\.\ds · 输出 5 字$/),
      '任务 t1 → completed',
      expect.stringMatching(/^任务完成 · 总用时 \d+\.\ds$/),
    ]);
    const state = store.getState();
    expect(state.tasks[0]).toMatchObject({ title: '打个招呼', state: 'completed', progress: 1, cid: turn.cid });
    expect(state.generating).toBe(false);
    expect(state.usage).toMatchObject({ inputTokens: 10, outputTokens: 4 });
    expect(state.taskPlans[turn.cid].tasks).toEqual([{ id: 't1', title: '打个招呼', dependsOn: [], state: 'completed' }]);
    expect(turn.events.at(-1)).toEqual({ type: 'done', ok: true, text: '你好，世界' });
  });

  it('runs a tool call, feeds the result back, and never shows the call', async () => {
    const store = createStore();
    const calls = recordingExecutor(engine, { 'filesystem.read': { ok: true, summary: 'file body }' } });
    server.script(
      { text: '我先读取文件。', toolCall: { name: 'filesystem.read', args: { path: 'a}b.txt' } } },
      { text: '文件已读取。' },
    );
    const settings = await settingsFor(server, { executionMode: 'full_access' });
    const turn = startTurn(engine, store, settings, '读取 a}b.txt');
    const shown: string[] = [];
    const unsubscribe = store.subscribe(() => shown.push(reply(store, turn.cid).text));
    await turn.done;
    unsubscribe();
    expect(calls).toEqual([{ name: 'filesystem.read', args: { path: 'a}b.txt' } }]);
    expect(shown.some((t) => t.includes('[TOOL'))).toBe(false);
    // The round after the tool call starts its own paragraph.
    expect(reply(store, turn.cid).text).toBe('我先读取文件。\n\n文件已读取。');
    expect(prompts(server)[1]).toBe(
      '【任务目标（始终有效，完成前不得偏离）】读取 a}b.txt\n\n最新工具结果——filesystem.read（ok=true）：file body }\n' +
        '请继续完成上述目标。完成后直接输出最终回答；如需再调用工具，输出 [TOOL:工具名]{"参数":...}',
    );
    expect(traceLabels(store, turn.cid)).toEqual(expect.arrayContaining(['filesystem.read', 'filesystem.read 成功']));
  });

  it.each([
    ['an unknown tool is fed back and runs nothing', 'files.delete_all', {}, '未知工具 files.delete_all'],
    ['a tool that throws is fed back with the repair hint', 'filesystem.list', { dir: 'x' }, '执行失败：boom。请检查参数（参数名/路径是否正确）后重试，或改用其他工具完成这一步。'],
  ])('%s', async (_n, name, args, fed) => {
    const store = createStore();
    const calls = recordingExecutor(engine, { 'filesystem.list': new Error('boom') });
    server.script({ toolCall: { name, args } }, { text: '好的' });
    const turn = startTurn(engine, store, await settingsFor(server, { executionMode: 'full_access' }), '做点事');
    await turn.done;
    expect(calls.filter((c) => c.name !== 'filesystem.list')).toEqual([]);
    expect(prompts(server)[1]).toContain(`最新工具结果——${name}（ok=false）：${fed}\n`);
    expect(reply(store, turn.cid).text).toBe('好的');
  });

  it('two turns started in the same millisecond keep their own task cards', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const store = createStore();
    server.script({ text: '一' }, { text: '二' });
    const settings = await settingsFor(server);
    const first = startTurn(engine, store, settings, '甲');
    const second = startTurn(engine, store, settings, '乙');
    await Promise.all([first.done, second.done]);
    const tasks = store.getState().tasks;
    expect(tasks.map((t) => [t.title, t.cid, t.state]).sort()).toEqual([
      ['乙', second.cid, 'completed'],
      ['甲', first.cid, 'completed'],
    ]);
    expect(tasks[0].id).not.toBe(tasks[1].id);
    for (const t of tasks) expect(t.id).toMatch(/^r_[0-9a-z]+$/);
  });

  it('a missing API key shows the builder text and opens the settings', async () => {
    const store = createStore();
    const settings = await settingsFor(server);
    // A service elsewhere: a server on this computer would need no key.
    const turn = startTurn(engine, store, { ...settings, provider: { ...settings.provider, endpoint: 'https://models.example/v1', modelId: 'no-key' } }, 'hi');
    await turn.done;
    expect(reply(store, turn.cid).text).toBe('⚠️ 未配置 API Key：请在 设置 → 模型 中填写（将存入 Secret Service，不落明文）');
    expect(store.getState()).toMatchObject({ settingsOpen: true, generating: false });
    expect(server.requests).toEqual([]);
  });

  it('a large goal is planned by the model and each task is named in its first prompt', async () => {
    const store = createStore();
    server.script(
      { text: '好的：{"goal":"两页","tasks":[{"id":"a","title":"编写第 1 页"},{"id":"b","title":"编写第 2 页","dependsOn":["a"]}]} 完毕' },
      { text: '第一页完成' },
      { text: '第二页完成' },
    );
    const turn = startTurn(engine, store, await settingsFor(server), '做 2 个页面');
    await turn.done;
    const sent = prompts(server);
    expect(sent[0]).toContain('用户目标：做 2 个页面');
    expect(sent.slice(1)).toEqual(['当前任务：编写第 1 页\n做 2 个页面', '当前任务：编写第 2 页\n做 2 个页面']);
    expect(reply(store, turn.cid).text).toBe('第一页完成\n\n第二页完成');
    expect(turn.events.at(-1)).toEqual({ type: 'done', ok: true, text: '计划执行完成：2/2 个任务成功' });
    expect(store.getState().taskPlans[turn.cid].tasks.map((t) => t.state)).toEqual(['completed', 'completed']);
  });
});

describe('vendor stream', () => {
  it('turns meta into thinking-round traces, credits and official usage', async () => {
    const store = createStore();
    await credentials.set('platform.token', 'account-token');
    const settings = { ...defaultSettings(), vendorBaseUrl: server.url };
    server.scriptFor('vendor', {
      meta: [
        { thinking_round: 1 },
        { choices: [{ delta: { thinking_round: 2 } }] },
        { thinking_round: 2 },
        { quve_tool: { code: 'search', state: 'running', kw: 'Rust' } },
        { quve_usage: { balance: 321, fee: 3, tokens: 40, model: 'norvel-2.1-pro' } },
      ],
      text: '答复',
    });
    const turn = startTurn(engine, store, settings, 'hi');
    await turn.done;
    expect(server.requests[0].headers.authorization).toBe('Bearer account-token');
    const labels = traceLabels(store, turn.cid);
    expect(labels.filter((l) => l.startsWith('已思考'))).toEqual(['已思考二轮']);
    expect(labels).toContain('素材检索「Rust」');
    expect(turn.events.filter((e) => e.type === 'trace' && e.label.startsWith('已思考'))).toHaveLength(2);
    const state = store.getState();
    expect(state.credits.backendPoints).toBe(321);
    expect(state.usageLog).toEqual([{ t: expect.any(Number), model: 'norvel-2.1-pro', tokens: 40, feeCents: 3 }]);
    expect(state.usage).toMatchObject({ feeCents: 3, officialTokens: 40 });
    expect(reply(store, turn.cid).text).toBe('答复');
  });
});

describe('whole turns on every route', () => {
  /** Settings that send the turn to `route` of the scripted server, with its credential in place. */
  async function routeSettings(route: 'anthropic' | 'vendor') {
    if (route === 'anthropic') {
      const provider = { kind: 'anthropic_compatible' as const, endpoint: server.apiBase, modelId: 'test-model', timeoutSecs: 30 };
      return settingsFor(server, { provider, executionMode: 'full_access' });
    }
    await credentials.set('platform.token', 'account-token');
    return { ...defaultSettings(), vendorBaseUrl: server.url, executionMode: 'full_access' as const };
  }

  it.each(['anthropic', 'vendor'] as const)('%s: a tool call, its result fed back, and a broken answer continued', async (route) => {
    const store = createStore();
    const calls = recordingExecutor(engine, { 'filesystem.read': { ok: true, summary: '文件内容：42' } });
    server.scriptFor(
      route,
      { text: '先读文件。', toolCall: { name: 'filesystem.read', args: { path: 'n.txt' } } },
      { text: ['答案是', '四十'], finish: null },
      { text: '二。' },
    );
    const turn = startTurn(engine, store, await routeSettings(route), '读 n.txt 并回答');
    await turn.done;

    expect(server.requests.map((r) => r.route)).toEqual([route, route, route]);
    expect(calls).toEqual([{ name: 'filesystem.read', args: { path: 'n.txt' } }]);
    expect(prompts(server)[1]).toContain('最新工具结果——filesystem.read（ok=true）：文件内容：42\n');
    expect(server.requests[2].body.messages.slice(-2)).toEqual([
      { role: 'assistant', content: '答案是四十' },
      { role: 'user', content: CONTINUE_INSTRUCTION },
    ]);
    expect(reply(store, turn.cid)).toMatchObject({ text: '先读文件。\n\n答案是四十二。', streaming: false });
    expect(store.getState().tasks[0]).toMatchObject({ state: 'completed', progress: 1 });
    if (route === 'vendor') {
      expect(server.requests[0].headers.authorization).toBe('Bearer account-token');
      expect(String(server.requests[2].headers['x-idempotency-key'])).toMatch(/^r_[0-9a-z]+:round2:resume1$/);
    } else {
      expect(server.requests[0].headers['x-api-key']).toBe('sk-test');
      expect(server.requests.every((r) => r.body.messages.every((m: { role: string }) => m.role !== 'system'))).toBe(true);
    }
  });
});

const RESUME_HINT = '\n（网络中断已自动重试仍失败；已写入的文件与对话都保留，稍后发送"继续"即可从断点接着完成）';

describe('recovery', () => {
  it('a stream truncated after text is continued without repeating it', async () => {
    const store = createStore();
    server.script({ text: ['Hello ', 'wor'], finish: null }, { text: 'ld!' });
    const turn = startTurn(engine, store, await settingsFor(server), 'greet');
    await turn.done;
    expect(reply(store, turn.cid).text).toBe('Hello world!');
    const second = server.requests[1];
    expect(second.headers['x-idempotency-key']).toMatch(/^r_[0-9a-z]+:round1:resume1$/);
    expect(second.body.messages.slice(-2)).toEqual([
      { role: 'assistant', content: 'Hello wor' },
      { role: 'user', content: CONTINUE_INSTRUCTION },
    ]);
    expect(traceLabels(store, turn.cid)).toEqual(
      expect.arrayContaining(['输出中断，正在从断点自动续写（第 1/5 次）…', '已自动重新连接任务继续，不中断']),
    );
  });

  it('each round of a turn continues under its own key', async () => {
    const store = createStore();
    recordingExecutor(engine);
    server.script(
      { text: '先读', finish: null },
      { toolCall: { name: 'filesystem.read', args: { path: 'a.txt' } } },
      { text: '读完', finish: null },
      { text: '了' },
    );
    const turn = startTurn(engine, store, await settingsFor(server, { executionMode: 'full_access' }), '读 a.txt');
    await turn.done;
    expect(reply(store, turn.cid).text).toBe('先读\n\n读完了');
    const keys = server.requests.map((r) => String(r.headers['x-idempotency-key']));
    expect(keys).toHaveLength(4);
    expect(keys[1]).toMatch(/:resume1$/);
    expect(keys[3]).toMatch(/:resume1$/);
    expect(keys[3]).not.toBe(keys[1]);
  });

  it('continues at most 5 times, waiting 0, 1, 2, 3 and 5 seconds', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const store = createStore();
    server.script({ text: 'a', finish: null }, ...Array.from({ length: 5 }, () => ({ text: 'b', finish: null })));
    const turn = startTurn(engine, store, await settingsFor(server), 'go');
    await runWithClock(turn.done, 100);
    const at = server.requests.map((r) => r.at);
    const gaps = at.slice(1).map((t, i) => t - at[i]);
    expect(gaps.length).toBe(5);
    [0, 1000, 2000, 3000, 5000].forEach((wait, i) => {
      expect(gaps[i]).toBeGreaterThanOrEqual(wait);
      expect(gaps[i]).toBeLessThan(wait + 600);
    });
    expect(reply(store, turn.cid).text).toBe(`abbbbb\n\n⚠️ 执行失败：输出在传输中被截断${RESUME_HINT}`);
  });

  it('retries a failure before any text 3 times after 2, 5 and 10 seconds', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const store = createStore();
    server.script(...Array.from({ length: 4 }, () => ({ status: 503, body: {} })));
    const turn = startTurn(engine, store, await settingsFor(server), 'go');
    await runWithClock(turn.done, 250);
    const at = server.requests.map((r) => r.at);
    const gaps = at.slice(1).map((t, i) => t - at[i]);
    expect(gaps.length).toBe(3);
    [2000, 5000, 10000].forEach((wait, i) => {
      expect(gaps[i]).toBeGreaterThanOrEqual(wait);
      expect(gaps[i]).toBeLessThan(wait + 1000);
    });
    expect(new Set(server.requests.map((r) => r.headers['x-idempotency-key'])).size).toBe(4);
    expect(traceLabels(store, turn.cid)).toContain('连接中断（服务端错误(503)），2 秒后自动重试（第 1/3 次）…');
    expect(reply(store, turn.cid).text).toBe('\n\n⚠️ 执行失败：服务端错误(503)');
  });

  const overloaded: ScriptedReply = {
    raw: [
      'event: message_start\ndata: {"type":"message_start","message":{"id":"msg","usage":{"input_tokens":3}}}\n\n',
      'event: error\ndata: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}\n\n',
    ],
  };
  it.each<[string, ProviderKind, ScriptedReply, string]>([
    ['an Anthropic "overloaded" event', 'anthropic_compatible', overloaded, '模型服务报错（overloaded_error）：Overloaded'],
    [
      'an OpenAI-style error line',
      'openai_compatible',
      { raw: 'data: {"error":{"message":"The server had an error","type":"server_error"}}\n\n' },
      '模型服务报错（server_error）：The server had an error',
    ],
    ['a stream with neither text nor finish reason', 'openai_compatible', { finish: null }, '模型未返回任何内容'],
  ])('%s is retried like a provider error and its message shown', async (_n, kind, failing, message) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const store = createStore();
    server.script(failing, failing, failing, failing);
    const provider = { kind, endpoint: server.apiBase, modelId: 'test-model', timeoutSecs: 30 };
    const turn = startTurn(engine, store, await settingsFor(server, { provider }), 'go');
    await runWithClock(turn.done, 250);
    expect(server.requests.length).toBe(4);
    expect(traceLabels(store, turn.cid)).toContain(`连接中断（${message.slice(0, 50)}），2 秒后自动重试（第 1/3 次）…`);
    expect(reply(store, turn.cid).text).toBe(`\n\n⚠️ 执行失败：${message}`);
    expect(store.getState().tasks[0]).toMatchObject({ state: 'failed', progress: 0 });
  });

  it('raises the output limit after empty answers, up to four times the default', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const store = createStore();
    const empty = { reasoning: '…', finish: 'length' };
    server.script(empty, empty, empty, { text: '终于' });
    const turn = startTurn(engine, store, await settingsFor(server), 'go');
    await runWithClock(turn.done, 250);
    expect(server.requests.map((r) => r.body.max_tokens)).toEqual([4096, 8192, 16384, 16384]);
    expect(reply(store, turn.cid).text).toBe('终于');
  });

  it.each([
    ['401 is not retried', { status: 401, body: {} }, '执行失败：认证失败(401)：请检查 API Key'],
    ['402 insufficient_balance is out of credit', { status: 402, body: { message: '余额 0', code: 'insufficient_balance' } }, '执行失败：额度不足：余额 0'],
  ])('%s', async (_n, failure, answer) => {
    const store = createStore();
    server.script(failure);
    const turn = startTurn(engine, store, await settingsFor(server), 'go');
    await turn.done;
    expect(server.requests.length).toBe(1);
    expect(reply(store, turn.cid).text).toBe(`\n\n⚠️ ${answer}`);
    expect(store.getState().lastError).toBe(answer);
    expect(store.getState().tasks[0]).toMatchObject({ state: 'failed', progress: 0 });
  });

  it.each<[string, ScriptedReply, string]>([
    ['a rate limit that lasts', { status: 429, body: {} }, `执行失败：触发限流(429)，请稍后重试${RESUME_HINT}`],
    ['a connection cut before any text', { raw: [], finish: null, cutAfter: 0 }, `执行失败：模型未返回任何内容`],
    // The hint follows the kind of failure, not words that happen to be in the message.
    ['a refused request that mentions the network', { status: 400, body: 'unknown network_id' }, '执行失败：请求被拒绝(400)：unknown network_id'],
  ])('the resume hint follows the failure: %s', async (_n, failing, shown) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const store = createStore();
    server.script(...Array.from({ length: 6 }, () => failing));
    const turn = startTurn(engine, store, await settingsFor(server), 'go');
    await runWithClock(turn.done, 500);
    expect(reply(store, turn.cid).text).toBe(`${failing.text ?? ''}\n\n⚠️ ${shown}`);
  });

  it("a 429's Retry-After is waited out in place of the default wait", async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const store = createStore();
    server.script({ status: 429, body: {}, headers: { 'Retry-After': '7' } }, { status: 429, body: {} }, { text: '好了' });
    const turn = startTurn(engine, store, await settingsFor(server), 'go');
    await runWithClock(turn.done, 250);
    const at = server.requests.map((r) => r.at);
    expect(at[1] - at[0]).toBeGreaterThanOrEqual(7000);
    expect(at[1] - at[0]).toBeLessThan(8000);
    // Without a Retry-After the next wait is the default one.
    expect(at[2] - at[1]).toBeGreaterThanOrEqual(5000);
    expect(at[2] - at[1]).toBeLessThan(6000);
    expect(traceLabels(store, turn.cid)).toContain('连接中断（触发限流(429)，请稍后重试），7 秒后自动重试（第 1/3 次）…');
    expect(reply(store, turn.cid).text).toBe('好了');
  });

  it('a Retry-After longer than a minute ends the call at once and names the wait', async () => {
    const store = createStore();
    server.script({ status: 429, body: {}, headers: { 'Retry-After': '3600' } }, { text: '不该到这里' });
    const turn = startTurn(engine, store, await settingsFor(server), 'go');
    await turn.done;
    expect(server.requests.length).toBe(1);
    expect(reply(store, turn.cid).text).toBe(`\n\n⚠️ 执行失败：触发限流(429)，服务要求 3600 秒后再试${RESUME_HINT}`);
  });
});
