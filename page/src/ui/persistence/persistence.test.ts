import { afterEach, describe, expect, it, vi } from 'vitest';
import { createStore } from '../../engine/state/store';
import { initialState } from '../../engine/state/welcome';
import { defaultSettings } from '../../engine/state/settings';
import type { Settings } from '../../engine/state/types';
import { BACKUP_WAIT_MS, Persistence, repairSnapshot, restoreSnapshot, startSnapshotWriter } from './persistence';
import { CUT_NOTE, INLINE_PREVIEW_LIMIT, SnapshotWriter, storedForm, TRACE_TEXT_LIMIT } from './snapshotWriter';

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

describe('repairing a damaged snapshot part by part', () => {
  const good = (id: string, title: string) => ({
    id,
    title,
    createdAt: 1,
    updatedAt: 1,
    messages: [{ id: `${id}_m`, role: 'user', text: title, createdAt: 1, streaming: false }],
  });

  it.each([
    [
      'a conversation without messages',
      { conversations: [good('c_a', '甲'), { id: 'c_bad', title: '坏' }, good('c_b', '乙')] },
      ['c_a', 'c_b'],
      /会话「坏」/,
    ],
    ['a conversation that is not an object', { conversations: [good('c_a', '甲'), 7, good('c_b', '乙')] }, ['c_a', 'c_b'], /第 2 个会话/],
    [
      'a bad message inside a conversation',
      { conversations: [{ ...good('c_a', '甲'), messages: [null, ...good('c_a', '甲').messages] }, good('c_b', '乙')] },
      ['c_a', 'c_b'],
      /1 条消息/,
    ],
  ])('%s costs only itself', (_name, patch, ids, problem) => {
    const { state, problems } = restoreSnapshot(snapshot({ ...patch, activeConversationId: 'c_bad' }));
    expect(state.conversations.map((c) => c.id)).toEqual(ids);
    expect(state.activeConversationId).toBe('c_a');
    expect(problems.join('\n')).toMatch(problem);
  });

  const withReply = (extra: Record<string, unknown>) => {
    const c = good('c_a', '甲');
    return {
      conversations: [
        { ...c, messages: [...c.messages, { id: 'c_a_r', role: 'assistant', text: '答', createdAt: 1, streaming: false, ...extra }] },
      ],
    };
  };
  const step = { kind: 'tool', label: '读取文件', at: 1 };
  const file = { path: '/w/a.md', name: 'a.md', size: 3 };
  it.each([
    ['a null in a trace', withReply({ trace: [step, null, 7, { kind: 'tool' }] }), { trace: [step] }, /执行过程或产出文件/],
    ['a trace that is not a list', withReply({ trace: 'x' }), { trace: undefined }, /执行过程或产出文件/],
    ['a null in an artifact list', withReply({ artifacts: [null, file, { name: 5 }] }), { artifacts: [file] }, /执行过程或产出文件/],
    ['reasoning that is not text', withReply({ reasoning: 5 }), { reasoning: undefined }, null],
  ])('%s is left out of the reply, which stays', (_name, patch, expected, problem) => {
    const { state, problems } = restoreSnapshot(snapshot(patch));
    const restored = state.conversations[0].messages[1] as unknown as Record<string, unknown>;
    expect(restored.text).toBe('答');
    for (const [key, value] of Object.entries(expected)) expect(restored[key]).toEqual(value);
    if (problem) expect(problems.join('\n')).toMatch(problem);
    else expect(problems).toEqual([]);
  });

  it.each([
    ['a plan without steps', { c_a: { goal: 5, tasks: null } }, {}],
    ['plans that are not a record', [1, 2], {}],
    [
      'a null step and a step without dependencies',
      { c_a: { goal: '计划', tasks: [null, { id: 'p1', title: '一', dependsOn: null, state: 'completed' }] } },
      { c_a: { goal: '计划', tasks: [{ id: 'p1', title: '一', dependsOn: [], state: 'completed' }] } },
    ],
  ])('%s is repaired and named', (_name, taskPlans, expected) => {
    const { state, problems } = restoreSnapshot(snapshot({ conversations: [good('c_a', '甲')], taskPlans }));
    expect(state.taskPlans).toEqual(expected);
    expect(problems).toHaveLength(1);
    expect(problems[0]).toMatch(/任务计划|taskPlans/);
  });

  it.each([
    ['savedModels', null, [], '已保存的模型'],
    ['theme', 42, 'system', '主题'],
    ['privacy', 'all', { localOnly: false, cloudSync: false, telemetry: false, memorySync: false }, '隐私'],
    ['provider', { kind: 'openai_compatible' }, defaultSettings().provider, '模型服务'],
    ['taskTokenLimit', '5000', null, '单任务 Token 上限'],
    ['taskFeeLimitYuan', -2, null, '单任务花费上限'],
  ])('a setting %s of the wrong shape takes its default and keeps the rest', (key, value, expected, name) => {
    const old = JSON.parse(snapshot({ conversations: [good('c_a', '甲'), good('c_b', '乙')] }));
    old.settings[key] = value;
    old.settings.systemPrompt = '保留我';
    const { state, problems } = restoreSnapshot(JSON.stringify(old));
    expect(state.settings[key as keyof Settings]).toEqual(expected);
    expect(state.settings.systemPrompt).toBe('保留我');
    expect(state.conversations).toHaveLength(2);
    expect(problems).toEqual([`设置项「${name}」已恢复默认`]);
  });

  it('reports nothing for a whole snapshot, nor for a context estimate JSON wrote as null', () => {
    const text = snapshot({ contextTokens: null, settings: { ...defaultSettings(), contextLimitTokens: null } });
    expect(restoreSnapshot(text).problems).toEqual([]);
    expect(restoreSnapshot(null).problems).toEqual([]);
  });

  it('keeps a limit stop the task can go on from, and drops one that would continue from the wrong place', () => {
    const stop = { kind: 'tokens', tokens: 1200, feeCents: 0, estimated: false, shownLength: 4 };
    const conv = (spendStop: unknown) => ({
      ...streamingConv,
      messages: [streamingConv.messages[0], { ...streamingConv.messages[1], text: '做完一半\n\n已停止', streaming: false, spendStop }],
    });
    const restored = (spendStop: unknown) =>
      restoreSnapshot(snapshot({ conversations: [conv(spendStop)] })).state.conversations[0].messages[1].spendStop;
    expect(restored(stop)).toEqual(stop);
    for (const bad of [{ ...stop, shownLength: 99 }, { ...stop, kind: 'credits' }, { ...stop, tokens: 'many' }, 'tokens'])
      expect(restored(bad)).toBeUndefined();
  });

  it('marks a reply that was streaming as interrupted, and only that one', () => {
    const { state } = restoreSnapshot(snapshot({ conversations: [streamingConv] }));
    const [user, reply] = state.conversations[0].messages;
    expect(reply).toMatchObject({ text: 'partial ans', streaming: false, interrupted: true });
    expect(user.interrupted).toBeUndefined();
  });
});

describe('what the snapshot holds', () => {
  it('keeps a shown file as its path, size and time, never its content', () => {
    const state = {
      ...initialState(1),
      taskPreview: { title: 'big.html', html: '<p>' + 'x'.repeat(6_000_000), text: null, url: null, path: '/w/big.html' },
    };
    const stored = storedForm(state, 777);
    expect(stored.taskPreview).toEqual({
      title: 'big.html',
      html: null,
      text: null,
      url: null,
      path: '/w/big.html',
      size: 6_000_003,
      at: 777,
    });
    expect(JSON.stringify(stored).length).toBeLessThan(10_000);
  });

  it('drops a large preview that has no file to read it from again, keeps a small one', () => {
    const big = { title: 'x', html: 'y'.repeat(INLINE_PREVIEW_LIMIT + 1), text: null, url: null, path: null };
    const small = { ...big, html: '<b>hi</b>' };
    expect(storedForm({ ...initialState(1), taskPreview: big }).taskPreview).toBeNull();
    expect(storedForm({ ...initialState(1), taskPreview: small }).taskPreview).toEqual(small);
  });

  it('cuts long tool outputs in traces with a note and leaves short ones alone', () => {
    const state = initialState(1);
    const long = 'o'.repeat(TRACE_TEXT_LIMIT + 500);
    const short = { kind: 'tool' as const, label: 'fs.read', detail: 'ok', at: 1 };
    const conv = {
      ...state.conversations[0],
      messages: [
        {
          id: 'm',
          role: 'assistant' as const,
          text: 'a',
          createdAt: 1,
          streaming: false,
          trace: [short, { kind: 'observation' as const, label: 'out', detail: long, at: 2 }],
        },
      ],
    };
    const stored = storedForm({ ...state, conversations: [conv] });
    const [first, second] = stored.conversations[0].messages[0].trace!;
    expect(first).toBe(short);
    expect(second.detail).toBe('o'.repeat(TRACE_TEXT_LIMIT) + CUT_NOTE);
    expect(state.conversations).not.toBe(stored.conversations);
    expect(conv.messages[0].trace[1].detail).toBe(long);
  });
});

describe('snapshot writer under load and failure', () => {
  afterEach(() => vi.useRealTimers());

  function memoryStorage() {
    const stored = new Map<string, string>();
    let refuse: Error | null = null;
    return {
      stored,
      refuseWith: (e: Error | null) => void (refuse = e),
      storage: {
        setItem: (k: string, v: string) => {
          if (refuse) throw refuse;
          stored.set(k, v);
        },
      },
    };
  }

  it('writes at least every 3 s while a reply streams, and at once on flush', () => {
    vi.useFakeTimers();
    const mem = memoryStorage();
    const store = createStore(initialState(1));
    const writer = new SnapshotWriter(store, { storage: mem.storage });
    store.dispatch({ type: 'send_message', text: '写一首诗' });
    const writes: string[] = [];
    for (let t = 0; t < 7000; t += 100) {
      store.dispatch({ type: 'append_assistant_delta', delta: '字' });
      vi.advanceTimersByTime(100);
      const now = mem.stored.get('quvera.state.v1');
      if (now && now !== writes.at(-1)) writes.push(now);
    }
    expect(writes).toHaveLength(2);
    store.dispatch({ type: 'append_assistant_delta', delta: '尾' });
    expect(writer.flush()).toBe(true);
    const reply = JSON.parse(mem.stored.get('quvera.state.v1')!).conversations[0].messages.at(-1);
    expect(reply).toMatchObject({ streaming: true });
    expect(reply.text.endsWith('字尾')).toBe(true);
    writer.stop();
  });

  it('keeps the previous snapshot when storage is full, says why, and recovers', () => {
    vi.useFakeTimers();
    const mem = memoryStorage();
    const store = createStore(initialState(1));
    const writer = new SnapshotWriter(store, { storage: mem.storage });
    store.dispatch({ type: 'set_view', view: 'tasks' });
    writer.flush();
    const before = mem.stored.get('quvera.state.v1');
    mem.refuseWith(Object.assign(new Error('quota'), { name: 'QuotaExceededError' }));
    store.dispatch({ type: 'set_view', view: 'chat' });
    vi.advanceTimersByTime(1200);
    expect(mem.stored.get('quvera.state.v1')).toBe(before);
    expect(writer.current().failure).toMatch(/^本地存储空间已满：对话数据约 .+，上限约 .+/);
    expect(writer.flush()).toBe(false);
    mem.refuseWith(null);
    store.dispatch({ type: 'new_conversation' });
    vi.advanceTimersByTime(1200);
    expect(writer.current().failure).toBeNull();
    expect(JSON.parse(mem.stored.get('quvera.state.v1')!).view).toBe('chat');
    writer.stop();
  });
});

describe('keeping the original of a repaired snapshot', () => {
  afterEach(() => vi.useRealTimers());

  it('writes nothing until the copy is saved, then names where it went', async () => {
    vi.useFakeTimers();
    const original = snapshot({ settings: { ...defaultSettings(), savedModels: null } });
    const writes: string[] = [];
    let saved: (path: string) => void = () => {};
    const save = vi.fn((_name: string, _text: string) => new Promise<string>((r) => (saved = r)));
    const restored = restoreSnapshot(original);
    const store = createStore(restored.state);
    const p = new Persistence(store, restored, original, { storage: { setItem: (_k, v) => void writes.push(v) }, save });
    expect(save).toHaveBeenCalledWith(expect.stringMatching(/^quvera-state-\d{8}-\d{6}\.json$/), original);
    store.dispatch({ type: 'new_conversation' });
    vi.advanceTimersByTime(5000);
    expect(p.writer.flush()).toBe(false);
    expect(writes).toEqual([]);
    saved('/data/backups/quvera-state.json');
    await vi.advanceTimersByTimeAsync(1200);
    expect(writes).toHaveLength(1);
    expect(p.repairReport()).toEqual({
      problems: ['设置项「已保存的模型」已恢复默认'],
      savedTo: '/data/backups/quvera-state.json',
      saveError: null,
    });
  });

  it('does not wait for ever on a Host that never answers, and says the copy failed', async () => {
    vi.useFakeTimers();
    const original = snapshot({ conversations: [{ id: 'x' }, streamingConv] });
    const restored = restoreSnapshot(original);
    const writes: string[] = [];
    const p = new Persistence(createStore(restored.state), restored, original, {
      storage: { setItem: (_k, v) => void writes.push(v) },
      save: () => new Promise<string>(() => {}),
    });
    await vi.advanceTimersByTimeAsync(BACKUP_WAIT_MS);
    expect(p.repairReport()?.saveError).toBe('数据目录没有及时响应');
    expect(p.writer.flush()).toBe(true);
  });

  it('saves no copy of a whole snapshot', () => {
    const save = vi.fn();
    const text = snapshot();
    new Persistence(createStore(repairSnapshot(text)), restoreSnapshot(text), text, { save, storage: { setItem: () => {} } });
    expect(save).not.toHaveBeenCalled();
  });
});

describe('a tab that is not the writer', () => {
  it.each([
    ['writer', 1, 1],
    ['reader', 0, 0],
  ] as const)('as %s writes %i snapshots and keeps %i copies of a damaged original', async (role, writes, copies) => {
    const original = snapshot({ settings: { ...defaultSettings(), savedModels: null } });
    const restored = restoreSnapshot(original);
    const store = createStore(restored.state);
    const stored: string[] = [];
    const save = vi.fn(async () => '/data/backups/quvera-state.json');
    const p = new Persistence(store, restored, original, {
      storage: { setItem: (_k, v) => void stored.push(v) },
      save,
      role: Promise.resolve(role),
      delayMs: 5,
    });
    store.dispatch({ type: 'new_conversation' });
    await new Promise((r) => setTimeout(r, 50));
    p.writer.flush();
    expect(stored).toHaveLength(writes);
    expect(save).toHaveBeenCalledTimes(copies);
    expect(p.role()).toBe(role);
    // A reader shows no repair notice: the repair is the writing tab's to report.
    expect(p.repairReport() === null).toBe(role === 'reader');
  });
});
