// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import type { PermissionDecision } from '../state/types';
import { ALWAYS_ALLOW_STORAGE_KEY, PermissionGate as StoredGate, type GateRequest } from './gate';

/** A gate over the Page's local storage, as the app builds it. */
class PermissionGate extends StoredGate {
  constructor() {
    super(localStorage);
  }
}

const shell: GateRequest = { tool: 'shell.run', scopes: ['shell.execute'], risk: 'high', detail: '{}' };

function asker(...answers: PermissionDecision[]) {
  const asked: string[] = [];
  return {
    asked,
    ask: async (r: GateRequest) => {
      asked.push(r.tool);
      return answers.shift() ?? 'deny';
    },
  };
}

beforeEach(() => localStorage.clear());

describe('PermissionGate', () => {
  it.each<[PermissionDecision, ['allow' | 'deny', 'allow' | 'deny'], number]>([
    ['allow_once', ['allow', 'allow'], 1],
    ['always_allow', ['allow', 'allow'], 1],
    // A plain refusal is an answer to this call only; refusing from now on is its own choice.
    ['deny', ['deny', 'deny'], 2],
    ['always_deny', ['deny', 'deny'], 1],
  ])('"%s": two calls in the same workspace, and how often the user is asked', async (answer, verdicts, asks) => {
    const gate = new PermissionGate();
    const a = asker(answer, answer);
    expect(await gate.authorize(shell, '/ws', a.ask)).toBe(verdicts[0]);
    expect(await gate.authorize(shell, '/ws', a.ask)).toBe(verdicts[1]);
    expect(a.asked.length).toBe(asks);
  });

  it('decisions are per workspace and per tool; a failing prompt denies', async () => {
    const gate = new PermissionGate();
    const a = asker('allow_once', 'allow_once');
    await gate.authorize(shell, '/ws', a.ask);
    await gate.authorize(shell, '', a.ask);
    await gate
      .authorize({ ...shell, tool: 'input.keys' }, '/ws', async () => {
        throw new Error('gone');
      })
      .then((v) => expect(v).toBe('deny'));
    expect(a.asked).toEqual(['shell.run', 'shell.run']);
  });

  it('"always allow" survives a reload until revoked; "allow once" does not', async () => {
    await new PermissionGate().authorize(shell, '/ws', asker('always_allow').ask);
    await new PermissionGate().authorize({ ...shell, tool: 'input.click' }, '/ws', asker('allow_once').ask);
    expect(JSON.parse(localStorage.getItem(ALWAYS_ALLOW_STORAGE_KEY)!)).toEqual(['/ws:shell.run']);

    const reloaded = new PermissionGate();
    const a = asker('deny', 'deny');
    expect(await reloaded.authorize(shell, '/ws', a.ask)).toBe('allow');
    expect(await reloaded.authorize({ ...shell, tool: 'input.click' }, '/ws', a.ask)).toBe('deny');
    expect(a.asked).toEqual(['input.click']);

    reloaded.revoke('/ws:shell.run');
    expect(reloaded.listRemembered()).toEqual([]);
    expect(await new PermissionGate().authorize(shell, '/ws', a.ask)).toBe('deny');
  });

  it('"always deny" survives a reload, is listed with its scope, and a revoke makes the next call ask', async () => {
    const first = new PermissionGate();
    await first.authorize(shell, '/ws', asker('always_deny').ask);
    await first.authorize({ ...shell, tool: 'input.click' }, '', asker('allow_once').ask);
    expect(first.listRemembered()).toEqual([
      { key: '/ws:shell.run', kind: 'always_deny' },
      { key: '*:input.click', kind: 'session_allow' },
    ]);

    const reloaded = new PermissionGate();
    const changes: number[] = [];
    reloaded.subscribe(() => changes.push(1));
    const a = asker('allow_once');
    expect(await reloaded.authorize(shell, '/ws', a.ask)).toBe('deny');
    expect(a.asked).toEqual([]);
    expect(reloaded.listRemembered()).toEqual([{ key: '/ws:shell.run', kind: 'always_deny' }]);

    reloaded.revoke('/ws:shell.run');
    expect(changes.length).toBe(1);
    expect(reloaded.listRemembered()).toEqual([]);
    expect(await reloaded.authorize(shell, '/ws', a.ask)).toBe('allow');
    expect(a.asked).toEqual(['shell.run']);
  });
});
