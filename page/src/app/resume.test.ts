// A reply cut off by the end of the program, read back from the saved state and resumed.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startModelServer, type ModelServer } from '../../../e2e/fixtures/modelServer.mjs';
import { createStore, reply, createEngine, type Engine, settingsFor } from '../engine/testing/harness';
import { CONTINUE_INSTRUCTION } from '../engine/turn/modelCall';
import { resumeReply } from '../engine';
import { repairSnapshot } from '../ui/persistence/snapshotRepair';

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

describe('resuming a reply interrupted by the end of the program', () => {
  /** A store as start-up leaves it after the program died while `greet` was being answered. */
  async function afterRestart(shown: string) {
    const settings = await settingsFor(server);
    const live = createStore();
    live.dispatch({ type: 'patch_settings', patch: settings });
    const cid = live.getState().activeConversationId!;
    live.dispatch({ type: 'send_message', text: 'greet', cid });
    live.dispatch({ type: 'append_assistant_delta', delta: shown, cid });
    return { store: createStore(repairSnapshot(JSON.stringify(live.getState()))), cid };
  }

  it('sends the same instruction with the shown text as the reply\'s beginning and appends only the rest', async () => {
    const { store, cid } = await afterRestart('Hello wor');
    expect(reply(store, cid)).toMatchObject({ text: 'Hello wor', streaming: false, interrupted: true });
    server.script({ text: ['ld', '!'] });
    const resumed = resumeReply(engine, { dispatch: store.dispatch, getState: store.getState, conversationId: cid });
    expect(store.getState().runningConvs[cid]).toBe(true);
    await resumed;
    expect(reply(store, cid)).toEqual(expect.objectContaining({ text: 'Hello world!', streaming: false }));
    expect(reply(store, cid).interrupted).toBeUndefined();
    const messages = server.requests[0].body.messages;
    expect(messages.slice(-3)).toEqual([
      { role: 'user', content: 'greet' },
      { role: 'assistant', content: 'Hello wor' },
      { role: 'user', content: CONTINUE_INSTRUCTION },
    ]);
    expect(messages.filter((m: { content: string }) => m.content === 'greet')).toHaveLength(1);
  });

  it('continues again from everything shown when the resumed stream breaks too', async () => {
    const { store, cid } = await afterRestart('一二');
    server.script({ text: '三', finish: null }, { text: '四' });
    await resumeReply(engine, { dispatch: store.dispatch, getState: store.getState, conversationId: cid });
    expect(reply(store, cid).text).toBe('一二三四');
    expect(server.requests[1].body.messages.slice(-2)).toEqual([
      { role: 'assistant', content: '一二三' },
      { role: 'user', content: CONTINUE_INSTRUCTION },
    ]);
  });

  it('does nothing for a reply that was not interrupted', async () => {
    const store = createStore();
    const cid = store.getState().activeConversationId!;
    await resumeReply(engine, { dispatch: store.dispatch, getState: store.getState, conversationId: cid });
    expect(server.requests).toEqual([]);
    expect(store.getState().runningConvs).toEqual({});
  });
});

