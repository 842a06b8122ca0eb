import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startModelServer, type ModelServer } from '../../../../e2e/fixtures/modelServer.mjs';
import { createEngine, createStore, reply, settingsFor, startTurn, traceLabels, type Engine } from '../testing/harness';
import type { Settings } from '../state/types';
import type { ToolArgs } from '../tools/catalog';
import { contextBudget } from './request';
import { estimateTokens, fitToBudget, OMITTED_NOTE, shortened, type TurnRecord } from './record';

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

type Body = { system?: string; messages: { role: string; content: string }[] };

/** A folder of files the tools read and write, so each call answers what it was asked. */
function fileTools(files: Record<string, string>): { name: string; args: ToolArgs }[] {
  const calls: { name: string; args: ToolArgs }[] = [];
  engine.installHooks({
    executor: {
      async execute(name, args) {
        calls.push({ name, args });
        const path = String(args.path);
        if (name === 'filesystem.read') return path in files ? { ok: true, summary: files[path] } : { ok: false, summary: '文件不存在' };
        files[path] = String(args.content);
        return { ok: true, summary: `已写入 ${path}` };
      },
    },
  });
  return calls;
}

async function routeSettings(route: 'openai' | 'anthropic', patch: Partial<Settings> = {}): Promise<Settings> {
  const kind = route === 'openai' ? ('openai_compatible' as const) : ('anthropic_compatible' as const);
  return settingsFor(server, {
    provider: { kind, endpoint: server.apiBase, modelId: 'test-model', timeoutSecs: 30 },
    executionMode: 'full_access',
    ...patch,
  });
}

function text(body: Body): string {
  return (body.system ?? '') + body.messages.map((m) => m.content).join('\n');
}

describe("the turn's record", () => {
  it.each(['openai', 'anthropic'] as const)('%s: the round that writes c.txt has read both a.txt and b.txt', async (route) => {
    const store = createStore();
    const files: Record<string, string> = { 'a.txt': '苹果 一斤 三元', 'b.txt': '苹果 一斤 四元' };
    const calls = fileTools(files);
    server.scriptFor(
      route,
      { text: '先读 a.txt。', toolCall: { name: 'filesystem.read', args: { path: 'a.txt' } } },
      { text: '再读 b.txt。', toolCall: { name: 'filesystem.read', args: { path: 'b.txt' } } },
      { text: '写入差异。', toolCall: { name: 'filesystem.write', args: { path: 'c.txt', content: '价格：三元 → 四元' } } },
      { text: '已写入 c.txt。' },
    );
    const turn = startTurn(engine, store, await routeSettings(route), '读 a.txt 和 b.txt，把不同之处写进 c.txt');
    await turn.done;

    expect(calls.map((c) => c.name)).toEqual(['filesystem.read', 'filesystem.read', 'filesystem.write']);
    expect(files['c.txt']).toBe('价格：三元 → 四元');
    const writing = server.requests[2].body as Body;
    const sent = text(writing);
    expect(sent).toContain('苹果 一斤 三元');
    expect(sent).toContain('苹果 一斤 四元');
    // In order: the user's message, the first round and its result, then the newest round and the
    // prompt that carries the goal in front of the newest result.
    expect(writing.messages).toEqual([
      { role: 'user', content: '读 a.txt 和 b.txt，把不同之处写进 c.txt' },
      { role: 'assistant', content: '先读 a.txt。[TOOL:filesystem.read]{"path":"a.txt"}' },
      { role: 'user', content: '工具结果——filesystem.read（ok=true）：苹果 一斤 三元' },
      { role: 'assistant', content: '再读 b.txt。[TOOL:filesystem.read]{"path":"b.txt"}' },
      {
        role: 'user',
        content: expect.stringMatching(
          /^【任务目标（始终有效，完成前不得偏离）】读 a\.txt.*\n\n最新工具结果——filesystem\.read（ok=true）：苹果 一斤 四元\n/s,
        ),
      },
    ]);
    expect((server.requests[3].body as Body).messages).toHaveLength(7);
    expect(reply(store, turn.cid).text).toContain('已写入 c.txt。');
  });

  it('a 60-round task in a 32,000-token window stays within the budget and keeps the goal and the newest result', async () => {
    const store = createStore();
    // Sixty model rounds: 59 reads and the answer (the cost guard counts both kinds of call).
    const ROUNDS = 59;
    // Each result is long enough that the whole record would fill the window several times over.
    const body = (i: number) => `第 ${i} 页开头\n${'内容'.repeat(1500)}\n第 ${i} 页结尾`;
    const files: Record<string, string> = {};
    for (let i = 1; i <= ROUNDS; i++) files[`p${i}.txt`] = body(i);
    fileTools(files);
    for (let i = 1; i <= ROUNDS; i++)
      server.script({ text: `读第 ${i} 页。`, toolCall: { name: 'filesystem.read', args: { path: `p${i}.txt` } } });
    server.script({ text: '都读完了。' });
    const settings = await routeSettings('openai', { contextLimitTokens: 32000 });
    const goal = '依次读完 p1.txt 到 p59.txt';
    const turn = startTurn(engine, store, settings, goal);
    await turn.done;

    expect(server.requests).toHaveLength(ROUNDS + 1);
    const budget = contextBudget(store.getState().settings, 'test-model', 0);
    expect(budget).toBeLessThan(32000);
    server.requests.forEach((r, i) => {
      const sent = r.body as Body;
      // The system prompt travels as the first message on this route and counts like the others.
      const tokens = sent.messages.reduce((n, m) => n + estimateTokens(m.content) + 4, 0);
      expect(tokens).toBeLessThanOrEqual(budget);
      const last = sent.messages[sent.messages.length - 1].content;
      expect(last).toContain(goal);
      if (i > 0) expect(last).toContain(`最新工具结果——filesystem.read（ok=true）：第 ${i} 页开头`);
    });
    // Late rounds still carry some of the record, shortened where it had to be.
    const late = text(server.requests[ROUNDS].body as Body);
    expect(late).toContain(OMITTED_NOTE);
    expect(reply(store, turn.cid).text).toContain('都读完了。');
    expect(traceLabels(store, turn.cid)).not.toContain('任务失败');
  });
});

describe('前情提要', () => {
  it('older messages the window cannot hold are summed up once, and every request of the turn carries the summary', async () => {
    const store = createStore();
    fileTools({ 'n.txt': '四十二' });
    const history = Array.from({ length: 40 }, (_, i) => ({
      role: i % 2 ? ('assistant' as const) : ('user' as const),
      content: `第 ${i} 条：${'早先聊过的内容 '.repeat(120)}`,
    }));
    server.script(
      { text: '用户在做一个读取文件的任务，已读过十个文件。' },
      { text: '先读。', toolCall: { name: 'filesystem.read', args: { path: 'n.txt' } } },
      { text: '是四十二。' },
    );
    const settings = await routeSettings('openai', { contextLimitTokens: 16000 });
    store.dispatch({ type: 'patch_settings', patch: settings });
    store.dispatch({ type: 'new_conversation' });
    const cid = store.getState().activeConversationId!;
    store.dispatch({ type: 'send_message', text: '读 n.txt' });
    await engine.send('读 n.txt', {
      dispatch: store.dispatch,
      currentSettings: () => store.getState().settings,
      history,
      conversationId: cid,
    });

    expect(server.requests).toHaveLength(3);
    const asked = (server.requests[0].body as Body).messages.at(-1)!.content;
    expect(asked).toContain('前情提要');
    expect(asked).toContain('第 0 条：');
    for (const r of server.requests.slice(1)) {
      const messages = (r.body as Body).messages.filter((m) => m.role !== 'system');
      expect(messages[0].content).toBe('【前情提要】用户在做一个读取文件的任务，已读过十个文件。');
      // The newest messages stay as they were; the oldest are only in the summary.
      expect(text(r.body as Body)).toContain('第 39 条：');
      expect(text(r.body as Body)).not.toContain('第 0 条：');
    }
    expect(reply(store, cid).text).toContain('是四十二。');
    const folded = (reply(store, cid).trace ?? []).find((t) => t.label.startsWith('前情提要'));
    expect(folded).toMatchObject({
      label: expect.stringMatching(/^前情提要（较早的 \d+ 条消息）$/),
      detail: '用户在做一个读取文件的任务，已读过十个文件。',
    });
  });

  it('the summary is kept for the conversation: the next turn reuses it, or adds only what newly fell out', async () => {
    const items = new Map<string, string>();
    const kept = createEngine({ storage: { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v) } });
    const store = createStore();
    const settings = await routeSettings('openai', { contextLimitTokens: 16000 });
    store.dispatch({ type: 'patch_settings', patch: settings });
    store.dispatch({ type: 'new_conversation' });
    const cid = store.getState().activeConversationId!;
    const said = (n: number) =>
      Array.from({ length: n }, (_, i) => ({
        role: i % 2 ? ('assistant' as const) : ('user' as const),
        content: `第 ${i} 条：${'早先聊过的内容 '.repeat(120)}`,
      }));
    const send = (text: string, history: ReturnType<typeof said>) =>
      kept.send(text, { dispatch: store.dispatch, currentSettings: () => store.getState().settings, history, conversationId: cid });

    server.script({ text: '提要一。' }, { text: '答一。' });
    await send('问一', said(40));
    server.script({ text: '答二。' });
    await send('问二', said(40));
    expect(server.requests).toHaveLength(3);
    expect((server.requests[2].body as Body).messages.find((m) => m.role === 'user')!.content).toBe('【前情提要】提要一。');

    server.script({ text: '提要二。' }, { text: '答三。' });
    await send('问三', said(60));
    expect(server.requests).toHaveLength(5);
    const asked = (server.requests[3].body as Body).messages.at(-1)!.content;
    expect(asked).toContain('（此前的前情提要）提要一。');
    expect(asked).not.toContain('第 0 条：');
    expect((server.requests[4].body as Body).messages.find((m) => m.role === 'user')!.content).toBe('【前情提要】提要二。');
  });

  it('a conversation that fits asks for no summary', async () => {
    const store = createStore();
    server.script({ text: '好。' });
    const turn = startTurn(engine, store, await routeSettings('openai', { contextLimitTokens: 16000 }), '你好');
    await turn.done;
    expect(server.requests).toHaveLength(1);
    expect(traceLabels(store, turn.cid).some((l) => l.startsWith('前情提要'))).toBe(false);
  });
});

describe('fitting a request to the budget', () => {
  const record = (n: number, size: number): TurnRecord => ({
    opening: '目标',
    steps: [
      ...Array.from({ length: n }, (_, i) => ({
        reply: `第${i}轮[TOOL:x]{}`,
        results: [{ text: `工具结果——x（ok=true）：首${i}\n${'中'.repeat(size)}\n尾${i}` }],
      })),
      { reply: '最新轮', results: [{ text: '工具结果——x（ok=true）：新' }] },
    ],
    prompt: '【任务目标（始终有效，完成前不得偏离）】目标\n\n最新工具结果——x（ok=true）：新',
    goalNote: '【任务目标（始终有效，完成前不得偏离）】目标',
  });
  const history = Array.from({ length: 10 }, (_, i) => ({
    role: i % 2 ? ('assistant' as const) : ('user' as const),
    content: `旧${i}`.repeat(300),
  }));

  it.each([
    // budget, the record's results kept, whether any was shortened, history messages kept
    ['everything fits', 100000, { steps: 3, shortened: false, history: 10 }],
    ['history beyond half the room gives way to the turn', 3000, { steps: 3, shortened: false, history: 8 }],
    ['old results shrink before history in its half', 1800, { steps: 3, shortened: true, history: 4 }],
    ['then old rounds give way', 100, { steps: 2, shortened: true, history: 0 }],
    ['down to the compact form', 20, { steps: 0, shortened: false, history: 0 }],
  ] as const)('%s', (_name, budget, want) => {
    const fitted = fitToBudget(record(3, 1200), history, 0, budget);
    const sent = fitted.turn.map((m) => m.content).join('\n');
    // The newest result lives in the last prompt; the others are messages of their own.
    expect(fitted.turn.filter((m) => m.content.startsWith('工具结果——'))).toHaveLength(want.steps);
    expect(sent.includes(OMITTED_NOTE)).toBe(want.shortened);
    expect(fitted.history).toEqual(history.slice(history.length - want.history));
    expect(fitted.droppedHistory).toBe(history.length - want.history);
    expect(fitted.turn.at(-1)!.content).toContain('最新工具结果——x（ok=true）：新');
    expect(fitted.turn.at(-1)!.content).toContain('目标');
    if (budget === 20) expect(fitted.turn).toHaveLength(1);
  });

  it('a round called natively reads back by text tag when the model is asked by text tag', () => {
    const call = { id: 'c1', name: 'filesystem.read', arguments: '{"path":"a.txt"}' };
    const native: TurnRecord = {
      opening: '读 a',
      steps: [{ reply: '先读。', calls: [call], results: [{ callId: 'c1', text: '工具结果——filesystem.read（ok=true）：A' }] }],
      prompt: '【任务目标（始终有效，完成前不得偏离）】读 a\n\n最新工具结果——filesystem.read（ok=true）：A',
      goalNote: '【任务目标（始终有效，完成前不得偏离）】读 a',
    };
    expect(fitToBudget(native, [], 0, 100000, true).turn).toEqual([
      { role: 'user', content: '读 a' },
      { role: 'assistant', content: '先读。', toolCalls: [call] },
      { role: 'tool', content: '工具结果——filesystem.read（ok=true）：A', toolCallId: 'c1' },
      { role: 'user', content: native.goalNote },
    ]);
    expect(fitToBudget(native, [], 0, 100000, false).turn).toEqual([
      { role: 'user', content: '读 a' },
      { role: 'assistant', content: '先读。\n[TOOL:filesystem.read]{"path":"a.txt"}' },
      { role: 'user', content: native.prompt },
    ]);
  });

  it('shortens a result to its first and last lines', () => {
    expect(shortened('一\n二\n三')).toBe('一\n二\n三');
    expect(shortened(`头\n${'x'.repeat(500)}\n尾`)).toBe(`头\n${OMITTED_NOTE}\n尾`);
  });
});
