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
    ['deny', ['deny', 'deny'], 1],
  ])('"%s" decides this and the next call in the same workspace', async (answer, verdicts, asks) => {
    const gate = new PermissionGate();
    const a = asker(answer);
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

    reloaded.revokeAlways('/ws:shell.run');
    expect(reloaded.listAlways()).toEqual([]);
    expect(await new PermissionGate().authorize(shell, '/ws', a.ask)).toBe('deny');
  });
});
