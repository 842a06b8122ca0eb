import { afterEach, describe, expect, it, vi } from 'vitest';
import { createStore } from '../engine/state/store';
import { initialState } from '../engine/state/welcome';
import { repairSnapshot, startSnapshotWriter } from './persistence';

function snapshot(patch: Record<string, unknown> = {}): string {
  const base = initialState(1000) as unknown as Record<string, unknown>;
  return JSON.stringify({ ...base, ...patch });
}

const streamingConv = {
  id: 'c_1',
  title: 't',
  createdAt: 1,
  updatedAt: 2,
  messages: [
    { id: 'm_1', role: 'user', text: 'hi', createdAt: 1, streaming: false },
    { id: 'm_2', role: 'assistant', text: 'partial ans', createdAt: 2, streaming: true },
  ],
};

describe('restoring the snapshot', () => {
  it.each([
    ['absent', null],
    ['corrupt JSON', '{"view": "chat", '],
    ['not an object', '[1,2]'],
    ['conversations of the wrong shape', snapshot({ conversations: 'x' })],
    ['a conversation without messages', snapshot({ conversations: [{ id: 'c_x' }] })],
  ])('%s gives the welcome conversation', (_name, text) => {
    const state = repairSnapshot(text as string | null);
    expect(state.conversations).toHaveLength(1);
    expect(state.conversations[0].title).toBe('欢迎使用 Quvera');
  });

  it('makes a snapshot taken mid-answer idle, keeping the partial text', () => {
    const state = repairSnapshot(
      snapshot({
        conversations: [streamingConv],
        activeConversationId: 'c_1',
        runningConvs: { c_1: true },
        generating: true,
        pendingPermission: { id: 'perm_1', tool: 'x', risk: 'low', detail: '' },
        permissionQueue: [{ id: 'perm_2' }],
        pendingAsk: { id: 'ask_1', questions: [] },
        lastError: 'boom',
        tasks: [
          { id: 't1', title: 'a', state: 'running', progress: 0.5, createdAt: 1, archived: false, pinned: false },
          { id: 't2', title: 'b', state: 'queued', progress: 0, createdAt: 1, archived: false, pinned: false },
          { id: 't3', title: 'c', state: 'completed', progress: 1, createdAt: 1, archived: false, pinned: false },
        ],
      }),
    );
    const reply = state.conversations[0].messages[1];
    expect(reply).toMatchObject({ text: 'partial ans', streaming: false });
    expect(state).toMatchObject({
      runningConvs: {},
      generating: false,
      pendingPermission: null,
      permissionQueue: [],
      pendingAsk: null,
      lastError: null,
    });
    expect(state.tasks.map((t) => t.state)).toEqual(['failed', 'failed', 'completed']);
  });

  it('fills fields that older versions did not store', () => {
    const old = JSON.parse(snapshot());
    delete old.settings.persona;
    delete old.usage.officialTokens;
    delete old.credits.plan;
    old.settings.theme = 'dark';
    const state = repairSnapshot(JSON.stringify(old));
    expect(state.settings.persona).toEqual({ communicationStyle: 'balanced', initiative: 'balanced', rigor: 70, creativity: 40 });
    expect(state.settings.theme).toBe('dark');
    expect(state.usage.officialTokens).toBe(0);
    expect(state.credits.plan).toBe('本地');
  });

  it.each([['"NaN"'], ['null'], ['"12"']])('a context estimate of %s restores as 0', (value) => {
    const text = snapshot().replace(/"contextTokens":\d+,"usage"/, `"contextTokens":${value},"usage"`);
    expect(text).toContain(`"contextTokens":${value}`);
    expect(repairSnapshot(text).contextTokens).toBe(0);
  });

  it('resets a context limit that is not a number', () => {
    const old = JSON.parse(snapshot());
    old.settings.contextLimitTokens = null;
    expect(repairSnapshot(JSON.stringify(old)).settings.contextLimitTokens).toBe(1000000);
  });

  it.each([
    ['openai_compatible', 'gpt-x', true],
    ['anthropic_compatible', 'claude-x', true],
    ['quvera', 'norvel-2.1-pro', false],
    ['openai_compatible', '', false],
  ])('provider %s/%s is listed first among saved models: %s', (kind, modelId, listed) => {
    const old = JSON.parse(snapshot());
    old.settings.provider = { kind, endpoint: 'http://h/v1', modelId, timeoutSecs: 300 };
    old.settings.savedModels = [{ kind: 'openai_compatible', endpoint: 'http://other', modelId: 'm' }];
    const saved = repairSnapshot(JSON.stringify(old)).settings.savedModels;
    expect(saved).toHaveLength(listed ? 2 : 1);
    if (listed) expect(saved[0]).toEqual({ kind, endpoint: 'http://h/v1', modelId });
  });

  it('does not duplicate a provider that is already saved', () => {
    const old = JSON.parse(snapshot());
    old.settings.provider = { kind: 'openai_compatible', endpoint: 'http://h', modelId: 'm', timeoutSecs: 300 };
    old.settings.savedModels = [{ kind: 'openai_compatible', endpoint: 'http://h', modelId: 'm', ctx: 8000 }];
    expect(repairSnapshot(JSON.stringify(old)).settings.savedModels).toHaveLength(1);
  });
});

describe('snapshot writer', () => {
  afterEach(() => vi.useRealTimers());

  it('writes once the state has been quiet for 1200 ms', () => {
    vi.useFakeTimers();
    const stored = new Map<string, string>();
    vi.stubGlobal('localStorage', {
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: (k: string, v: string) => void stored.set(k, v),
    });
    const store = createStore(initialState(1));
    const stop = startSnapshotWriter(store);
    for (let i = 0; i < 5; i++) {
      store.dispatch({ type: 'set_view', view: i % 2 ? 'tasks' : 'chat' });
      vi.advanceTimersByTime(1000);
    }
    expect(stored.has('quvera.state.v1')).toBe(false);
    vi.advanceTimersByTime(200);
    expect(JSON.parse(stored.get('quvera.state.v1')!).view).toBe('chat');
    stop();
    vi.unstubAllGlobals();
  });

  it('keeps the previous snapshot when storage refuses the write', () => {
    vi.useFakeTimers();
    vi.stubGlobal('localStorage', {
      getItem: () => null,
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    });
    const store = createStore(initialState(1));
    startSnapshotWriter(store);
    store.dispatch({ type: 'toggle_inspector' });
    expect(() => vi.advanceTimersByTime(1200)).not.toThrow();
    vi.unstubAllGlobals();
  });
});
