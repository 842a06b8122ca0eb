// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings } from '../engine/state/settings';
import type { Settings } from '../engine/state/types';
import { askGateCredentialsEarly, takeEarlyCredential } from './earlyCredentials';
import { rememberLocalServer } from '../ui/localServers';
import { decideGate } from './startup';

type Win = { __QUVERA__?: { invoke: (cmd: string, args: { key: string }) => Promise<unknown> } };

afterEach(() => {
  delete (window as unknown as Win).__QUVERA__;
});

describe('first-run gate lookups asked before the app loads', () => {
  const provider = { kind: 'openai_compatible', endpoint: 'http://127.0.0.1:9/v1', modelId: 'm', timeoutSecs: 60 };
  const settings = { ...defaultSettings(), provider } as Settings;

  it('are the ones the gate takes: it asks nothing twice', async () => {
    const invoke = vi.fn(async (_cmd: string, { key }: { key: string }) => (key.startsWith('provider.') ? 'sk-1' : null));
    (window as unknown as Win).__QUVERA__ = { invoke };
    askGateCredentialsEarly(JSON.parse(JSON.stringify(settings)));
    expect(invoke.mock.calls.map((c) => c[1].key)).toEqual(['platform.token', 'provider.openai_compatible.http://127.0.0.1:9/v1.m']);
    await expect(decideGate(settings)).resolves.toBe('pass');
    expect(invoke).toHaveBeenCalledTimes(2);
    // Taken once: a later lookup asks the store again.
    expect(takeEarlyCredential('platform.token')).toBeUndefined();
  });

  it('a stored provider the app reads differently is simply looked up again', async () => {
    const invoke = vi.fn(async () => null);
    (window as unknown as Win).__QUVERA__ = { invoke };
    askGateCredentialsEarly({ provider: { kind: 'openai_compatible', endpoint: 'http://old/v1', modelId: 'x' } });
    await expect(decideGate(settings)).resolves.toBe('show');
    expect(invoke.mock.calls.map((c) => (c as unknown as [string, { key: string }])[1].key)).toEqual([
      'platform.token',
      'provider.openai_compatible.http://old/v1.x',
      'provider.openai_compatible.http://127.0.0.1:9/v1.m',
    ]);
    takeEarlyCredential('provider.openai_compatible.http://old/v1.x');
  });
});

describe('a server on this computer needs no key', () => {
  it.each([
    ['http://127.0.0.1:11434/v1', 'qwen3', true, 'pass'],
    ['http://localhost:1234/v1', 'local-model', true, 'pass'],
    ['http://127.0.0.1:11434/v1', 'qwen3', false, 'show'],
    ['http://localhost.example.com/v1', 'm', true, 'show'],
    ['http://127.0.0.1:11434/v1', '', true, 'show'],
  ])('%s with model "%s", set up: %s — the gate says %s', async (endpoint, modelId, setUp, expected) => {
    (window as unknown as Win).__QUVERA__ = { invoke: vi.fn(async () => null) };
    localStorage.clear();
    const p = { kind: 'openai_compatible', endpoint, modelId, timeoutSecs: 60 } as const;
    if (setUp) rememberLocalServer(p);
    const settings = { ...defaultSettings(), provider: p } as Settings;
    await expect(decideGate(settings)).resolves.toBe(expected);
  });
});
