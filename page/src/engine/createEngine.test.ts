// An engine keeps what it remembers in the storage it is given, and nothing in any other engine.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startModelServer, type ModelServer } from '../../../e2e/fixtures/modelServer.mjs';
import { createEngine, type Engine } from './createEngine';
import { ALWAYS_ALLOW_STORAGE_KEY, type KeyValueStorage } from './permissions/gate';
import { createStore, recordingExecutor, reply, settingsFor, startTurn, until } from './testing/harness';
import { EXTERNAL_USAGE_KEY } from './turn/usageTally';
import { toolExecutor } from './executor';

let server: ModelServer;
beforeAll(async () => {
  server = await startModelServer();
});
afterAll(() => server.close());
afterEach(() => server.reset());

function memoryStorage(): KeyValueStorage & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
}

/** Runs one turn with a shell call on `engine`; answers the dialog with `answer` when one opens. */
async function shellTurn(engine: Engine, answer: 'always_allow' | null) {
  const calls = recordingExecutor(engine);
  const store = createStore();
  server.script(
    { toolCall: { name: 'shell.run', args: { command: 'ls' } }, usage: { input: 10, output: 4 } },
    { text: '好了', usage: { input: 3, output: 2 } },
  );
  const turn = startTurn(engine, store, await settingsFor(server, { workspacePath: '/ws' }), '列目录');
  let asked = false;
  if (answer) {
    await until(() => store.getState().pendingPermission !== null);
    asked = true;
    store.getState().pendingPermission!.resolve(answer);
    store.dispatch({ type: 'permission_advance' });
  }
  await turn.done;
  expect(reply(store, turn.cid).text).toBe('好了');
  return { asked, ran: calls.length };
}

describe('an engine and its storage', () => {
  it('keeps "always allow" and the own-key usage in its storage, for engines over that storage only', async () => {
    const storage = memoryStorage();
    expect(await shellTurn(createEngine({ storage }), 'always_allow')).toEqual({ asked: true, ran: 1 });
    expect(JSON.parse(storage.data.get(ALWAYS_ALLOW_STORAGE_KEY)!)).toEqual(['/ws:shell.run']);
    expect(JSON.parse(storage.data.get(EXTERNAL_USAGE_KEY)!)).toEqual({ 'test-model': { calls: 2, inTok: 13, outTok: 6 } });

    // A restart: a new engine over the same storage does not ask again.
    expect(await shellTurn(createEngine({ storage }), null)).toEqual({ asked: false, ran: 1 });

    // An engine of its own (a test's) neither sees that approval nor writes anywhere: its own
    // answer holds in its memory only.
    const other = createEngine();
    const before = new Map(storage.data);
    expect(await shellTurn(other, 'always_allow')).toEqual({ asked: true, ran: 1 });
    expect(await shellTurn(other, null)).toEqual({ asked: false, ran: 1 });
    expect(storage.data).toEqual(before);
    expect(await shellTurn(createEngine(), 'always_allow')).toEqual({ asked: true, ran: 1 });
  });

  it('tells its own events, not the window, when a call runs out of credit', async () => {
    const seen: [string, unknown][] = [];
    const engine = createEngine({ events: { emit: (name, detail) => void seen.push([name, detail]) } });
    const store = createStore();
    server.script({ status: 402, body: { message: '余额 0', code: 'insufficient_balance' } });
    const turn = startTurn(engine, store, await settingsFor(server), 'go');
    await turn.done;
    expect(seen).toEqual([
      [
        'quv-model-call',
        { kind: 'openai_compatible', endpoint: server.apiBase, modelId: 'test-model', ok: false, reason: '余额 0', at: expect.any(Number) },
      ],
      ['quv-toast', '积分余额不足，请充值'],
      ['quv-open-plans', undefined],
    ]);
  });

  it('keeps a sub-agent in the group of the engine whose turn spawned it, with another engine beside it', async () => {
    const engines = { a: createEngine(), b: createEngine() };
    for (const [name, engine] of Object.entries(engines)) {
      engine.installHooks({ executor: toolExecutor });
      const store = createStore();
      server.script(
        { toolCall: { name: 'subagent.spawn', args: { task: `子任务 ${name}`, style: '调研员' } } },
        { text: `要点 ${name}` },
        { text: `完成 ${name}` },
      );
      const turn = startTurn(engine, store, await settingsFor(server, { executionMode: 'full_access' }), `任务 ${name}`);
      await turn.done;
      expect(reply(store, turn.cid).text).toBe(`完成 ${name}`);
    }
    for (const [name, engine] of Object.entries(engines)) {
      const { agents, board } = engine.group.state();
      expect(agents.map((m) => [m.task, m.status])).toEqual([[`子任务 ${name}`, 'done']]);
      expect(board.map((b) => b.title)).toEqual([`子任务 ${name}`]);
    }
  });
});
