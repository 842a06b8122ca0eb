// How a turn's end is decided when an installed guard ends it its own way: a stop always wins over
// whatever the guard answers or throws, and a spending limit it passes up stops the task so that it
// can be continued, as one reached inside the loop does.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startModelServer, type ModelServer } from '../../../../e2e/fixtures/modelServer.mjs';
import { SpendLimitReached } from '../spending';
import type { Store } from '../state/store';
import { createEngine, createStore, recordingExecutor, reply, settingsFor, startTurn, type Engine } from '../testing/harness';
import type { EngineHooks } from './hooks';

let server: ModelServer;
let engine: Engine;
beforeAll(async () => {
  server = await startModelServer();
});
afterAll(() => server.close());
afterEach(() => server.reset());
beforeEach(() => {
  engine = createEngine();
  recordingExecutor(engine);
});

const SPENT = { tokens: 1200, feeCents: 0, estimated: false };

type Guard = EngineHooks['guardedRun'];
// Each guard runs the goal once, then ends the turn its own way.
const cases: { name: string; guard: (engine: Engine) => Guard; status: string; limit?: boolean }[] = [
  {
    name: 'a failed answer given after the user stopped',
    guard: (e) => async (run, goal, ctx) => {
      const first = await run(goal);
      e.stop(ctx.conversationId);
      return { ...first, ok: false, stopped: false, answer: '网络中断', failure: 'network' };
    },
    status: 'cancelled',
  },
  {
    name: 'an error thrown after the user stopped',
    guard: (e) => async (run, goal, ctx) => {
      await run(goal);
      e.stop(ctx.conversationId);
      throw new Error('校验中断');
    },
    status: 'cancelled',
  },
  {
    name: 'a spending limit passed up from the guard',
    guard: () => async (run, goal) => {
      await run(goal);
      throw new SpendLimitReached('tokens', SPENT);
    },
    status: 'cancelled',
    limit: true,
  },
  {
    name: 'an error thrown with no stop (the turn fails)',
    guard: () => async (run, goal) => {
      await run(goal);
      throw new Error('校验中断');
    },
    status: 'failed',
  },
];

function taskState(store: Store): string | undefined {
  return store.getState().tasks.at(-1)?.state;
}

describe('the end of a turn whose guard ends it', () => {
  it.each(cases)('$name', async ({ guard, status, limit }) => {
    engine.installHooks({ guardedRun: guard(engine) });
    const store = createStore();
    server.script({ text: '做完了一部分' });
    const turn = startTurn(engine, store, await settingsFor(server), '整理文件');
    await turn.done;
    const last = reply(store, turn.cid);
    expect(taskState(store)).toBe(status);
    if (status === 'cancelled') {
      // Stopped, not failed: no failure notice, no error, and the reply keeps what was shown.
      expect(last.text).not.toContain('⚠️');
      expect(store.getState().lastError).toBeNull();
    } else {
      expect(last.text).toContain('⚠️ 校验中断');
    }
    if (limit) expect(last.spendStop).toMatchObject({ kind: 'tokens', tokens: SPENT.tokens });
    else expect(last.spendStop).toBeUndefined();
  });
});
