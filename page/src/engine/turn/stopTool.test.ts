import { afterAll, afterEach, beforeAll, beforeEach, expect, it } from 'vitest';
import { startModelServer, type ModelServer } from '../../../../e2e/fixtures/modelServer.mjs';
import { recentShellSessions, resetBridgeCachesForTests } from '../../host/hostBridge';
import { toolExecutor } from '../executor';
import { installDiskHost } from '../executor/testing/diskHost';
import { createStore, reply, createEngine, type Engine, settingsFor, startTurn, until } from '../testing/harness';

const host = installDiskHost();
let server: ModelServer;
beforeAll(async () => {
  server = await startModelServer();
});
afterAll(() => server.close());
let engine: Engine;
beforeEach(() => {
  host.reset();
  resetBridgeCachesForTests();
  engine = createEngine();
  engine.installHooks({ executor: toolExecutor });
});
afterEach(() => server.reset());


it('a stop during a long shell command kills it, ends the turn and frees the conversation', async () => {
  const store = createStore();
  server.script({ toolCall: { name: 'shell.run', args: { command: 'sleep 30' } } });
  const settings = await settingsFor(server, { executionMode: 'full_access', workspacePath: host.root });
  const turn = startTurn(engine, store, settings, '等一会');
  await until(() => store.getState().pendingPermission !== null);
  store.getState().pendingPermission!.resolve('allow_once');
  store.dispatch({ type: 'permission_advance' });
  await until(() => recentShellSessions().some((s) => s.command === 'sleep 30'));
  const { shellId } = recentShellSessions().find((s) => s.command === 'sleep 30')!;

  engine.stopFromControl(store.dispatch, turn.cid);
  // What the Host had been asked when the turn ended: the kill came first.
  const hostCallsAtEnd = await turn.done.then(() => host.calls.map((c) => c.cmd));
  expect(hostCallsAtEnd).toContain('shell_kill');
  expect(host.calls.filter((c) => c.cmd === 'shell_kill').map((c) => c.args)).toEqual([{ shellId }]);
  expect(server.requests.length).toBe(1);
  expect(store.getState().tasks[0]).toMatchObject({ state: 'cancelled' });

  server.script({ text: '好的' });
  store.dispatch({ type: 'send_message', text: '再来' });
  await engine.send('再来', { dispatch: store.dispatch, currentSettings: () => settings, conversationId: turn.cid });
  expect(store.getState().lastError).toBeNull();
  expect(reply(store, turn.cid).text).toBe('好的');
});
