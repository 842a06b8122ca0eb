import { describe, expect, it } from 'vitest';
import type { Action } from './actions';
import { reducer } from './reducer';
import type { AppState, PermissionRequest, SavedModel } from './types';
import { initialState, WELCOME_TEXT } from './welcome';

function run(state: AppState, ...actions: Action[]): AppState {
  return actions.reduce((s, a) => reducer(s, a, 1_000), state);
}

function active(state: AppState) {
  return state.conversations.find((c) => c.id === state.activeConversationId)!;
}

const perm = (id: string): PermissionRequest => ({ id, tool: 't', risk: 'low', detail: '', resolve: () => {} });
const model = (modelId: string, extra: Partial<SavedModel> = {}): SavedModel => ({
  kind: 'openai_compatible',
  endpoint: 'https://e',
  modelId,
  ...extra,
});

describe('reducer', () => {
  it('starts with the welcome conversation and its context estimate', () => {
    const s = initialState();
    expect(s.conversations).toHaveLength(1);
    expect(active(s)).toMatchObject({ title: '欢迎使用 Quvera', messages: [{ role: 'assistant', text: WELCOME_TEXT }] });
    expect(s.contextTokens).toBe(Math.ceil(WELCOME_TEXT.length / 3));
    expect(s.settings.provider.endpoint).toBe('http://127.0.0.1:32120');
  });

  it('never throws and ignores unknown or malformed actions', () => {
    const s = initialState();
    const junk = [
      { type: 'no_such_action' },
      { type: 'send_message', text: '   \n ' },
      { type: 'rename_conversation', id: 'c_missing', title: 'x' },
      { type: 'truncate_from', messageId: 'm_missing' },
      { type: 'task_plan_set', goal: 'g', tasks: [] },
      { type: 'task_plan_state', taskId: 't1', state: 'running', cid: 'c_x' },
      { type: 'update_trace_last', match: 'not a function', label: 'x' },
      null,
      { type: 'patch_settings', patch: null },
    ] as unknown as Action[];
    for (const a of junk) expect(reducer(s, a)).toBe(s);
    expect(reducer(s, { type: 'send_message', text: undefined } as unknown as Action)).toBe(s);
  });

  it('titles a fresh conversation with its first 24 characters and keeps it later', () => {
    const long = '一二三四五六七八九十一二三四五六七八九十一二三四五六';
    let s = run(initialState(), { type: 'new_conversation' }, { type: 'send_message', text: `  ${long}  ` });
    const conv = active(s);
    expect(conv.title).toBe(long.slice(0, 24));
    expect(conv.messages.map((m) => [m.role, m.text, m.streaming])).toEqual([
      ['user', long, false],
      ['assistant', '', true],
    ]);
    expect(conv.contextTokens).toBe(Math.ceil(long.length / 3));
    expect(s.runningConvs).toEqual({ [conv.id]: true });
    s = run(s, { type: 'finish_streaming', ok: true, cid: conv.id }, { type: 'send_message', text: '后来的' });
    expect(active(s).title).toBe(long.slice(0, 24));
  });

  it.each([
    ['ok false on an empty reply', false, '', '_已停止生成。_'],
    ['ok false keeps partial text', false, '半句', '半句'],
    ['ok false drops a half-streamed inline code opening', false, '先看一下 `conf', '先看一下 conf'],
    ['ok false keeps closed inline code', false, '用 `ls` 看', '用 `ls` 看'],
    ['ok false keeps backticks inside an open fence', false, '```sh\necho `date', '```sh\necho `date'],
    ['ok true strips tool-call lines', true, '前\n[TOOL:shell.run] {"command":"ls"}\n\n\n\n后', '前\n后'],
    ['ok true keeps a reply that is only a tool call', true, '[TOOL:shell.run]{"command":"ls"}', '[TOOL:shell.run]{"command":"ls"}'],
  ])('finish_streaming: %s', (_n, ok, text, expected) => {
    let s = run(initialState(), { type: 'send_message', text: 'q' });
    const cid = s.activeConversationId!;
    s = run(s, { type: 'append_assistant_delta', delta: text, cid }, { type: 'finish_streaming', ok, cid });
    expect(active(s).messages.at(-1)).toMatchObject({ text: expected, streaming: false });
    expect(s).toMatchObject({ generating: false, runningConvs: {} });
  });

  it('routes live-reply actions by cid, drops those for a missing conversation, and counts tokens even without a live reply', () => {
    let s = run(initialState(), { type: 'new_conversation' }, { type: 'send_message', text: 'a' });
    const a = s.activeConversationId!;
    s = run(s, { type: 'new_conversation' }, { type: 'send_message', text: 'b' });
    const b = s.activeConversationId!;
    const before = s.contextTokens;
    s = run(
      s,
      { type: 'append_assistant_delta', delta: 'abcd', cid: a },
      { type: 'add_trace', item: { kind: 'thought', label: '已思考一轮' }, cid: a },
      { type: 'update_trace_last', match: (t) => t.label.startsWith('已思考'), label: '已思考二轮', cid: a },
      { type: 'append_assistant_reasoning', delta: 'why', cid: 'c_unknown' },
      { type: 'append_assistant_delta', delta: 'lost', cid: 'c_unknown' },
      { type: 'finish_streaming', ok: true, cid: 'c_unknown' },
      { type: 'finish_streaming', ok: true, cid: a },
      { type: 'append_assistant_delta', delta: 'late', cid: a },
    );
    const convA = s.conversations.find((c) => c.id === a)!;
    const convB = s.conversations.find((c) => c.id === b)!;
    expect(convA.messages.at(-1)).toMatchObject({ text: 'abcd', trace: [{ label: '已思考二轮', at: 1000 }] });
    expect(convB.messages.at(-1)).toMatchObject({ text: '', streaming: true });
    expect(convB.messages.at(-1)).not.toHaveProperty('reasoning');
    expect(s.contextTokens).toBe(before + 2 + 2);
    expect(s.runningConvs).toEqual({ [b]: true });
    expect(s.generating).toBe(true);
  });

  it('archiving the only open, active conversation opens a fresh one', () => {
    const s0 = initialState();
    const s = run(s0, { type: 'archive_conversation', id: s0.activeConversationId!, archived: true });
    expect(s.conversations).toHaveLength(2);
    expect(active(s)).toMatchObject({ title: '新任务', messages: [] });
    const d = run(s, { type: 'delete_conversation', id: s.activeConversationId! });
    expect(d.activeConversationId).toBe(s0.activeConversationId);
  });

  it('queues permission requests behind the shown one, at most 50 waiting', () => {
    let s = run(initialState(), ...Array.from({ length: 52 }, (_, i) => ({ type: 'permission_request', req: perm(`p${i}`) }) as Action));
    expect(s.pendingPermission?.id).toBe('p0');
    expect(s.permissionQueue).toHaveLength(50);
    expect(s.permissionQueue[0].id).toBe('p2');
    s = run(s, { type: 'permission_advance' });
    expect(s.pendingPermission?.id).toBe('p2');
    s = run(s, { type: 'permission_request', req: null });
    expect(s).toMatchObject({ pendingPermission: null, permissionQueue: [] });
  });

  it('saves models in place, keeps 12, and activates with the default context', () => {
    let s = run(initialState(), ...Array.from({ length: 12 }, (_, i) => ({ type: 'save_model', model: model(`m${i}`) }) as Action));
    s = run(s, { type: 'save_model', model: model('m5', { ctx: 5000 }) }, { type: 'save_model', model: model('', {}) });
    expect(s.settings.savedModels).toHaveLength(12);
    expect(s.settings.savedModels.find((m) => m.modelId === 'm5')?.ctx).toBe(5000);
    s = run(s, { type: 'save_model_activate', model: model('m12') });
    expect(s.settings.savedModels.map((m) => m.modelId).slice(0, 2)).toEqual(['m12', 'm11']);
    expect(s.settings.savedModels.some((m) => m.modelId === 'm0')).toBe(false);
    expect(s.settings).toMatchObject({
      modelId: 'm12',
      contextLimitTokens: 131072,
      provider: { kind: 'openai_compatible', endpoint: 'https://e', modelId: 'm12', timeoutSecs: 300 },
    });
    s = run(s, { type: 'remove_model', model: model('m12') });
    expect(s.settings.savedModels.some((m) => m.modelId === 'm12')).toBe(false);
  });

  it('message_artifacts updates sizes, appends new paths and keeps at most 8', () => {
    let s = run(initialState(), { type: 'send_message', text: 'q' });
    const cid = s.activeConversationId!;
    const art = (i: number, size = 1) => ({ path: `/f${i}`, name: `f${i}`, size });
    s = run(s, { type: 'message_artifacts', artifacts: [art(1), art(2)], cid });
    const same = run(s, { type: 'message_artifacts', artifacts: [art(2)], cid });
    expect(same).toBe(s);
    s = run(s, { type: 'message_artifacts', artifacts: [art(1, 9), ...Array.from({ length: 10 }, (_, i) => art(i + 3))], cid });
    const list = active(s).messages.at(-1)!.artifacts!;
    expect(list).toHaveLength(8);
    expect(list.slice(0, 3).map((a) => [a.path, a.size])).toEqual([
      ['/f1', 9],
      ['/f2', 1],
      ['/f3', 1],
    ]);
  });

  it('usage_add logs entries, counts official tokens and keeps the newest 400', () => {
    let s = run(
      initialState(),
      ...Array.from(
        { length: 401 },
        (_, i) => ({ type: 'usage_add', model: `m${i}`, usage: { inputTokens: 1, outputTokens: 2 } }) as Action,
      ),
    );
    expect(s.usageLog).toHaveLength(400);
    expect(s.usageLog[0].model).toBe('m1');
    expect(s.usageLog[0].tokens).toBe(3);
    s = run(
      s,
      { type: 'usage_add', feeCents: 2.5, tokens: 10, official: true, model: 'norvel' },
      { type: 'usage_add', usage: { cachedTokens: 4 } },
    );
    expect(s.usage).toMatchObject({ inputTokens: 401, outputTokens: 802, cachedTokens: 4, feeCents: 2.5, officialTokens: 10 });
    expect(s.usageLog).toHaveLength(400);
  });

  it('task plans, cards and preview', () => {
    let s = run(
      initialState(),
      { type: 'task_plan_set', goal: 'g', tasks: [{ id: 't1', title: 'a', dependsOn: [] }], cid: 'c1' },
      { type: 'task_plan_state', taskId: 't1', state: 'running', cid: 'c1' },
      { type: 'upsert_task', id: 'r_1', title: 'x', state: 'running' },
      { type: 'upsert_task', id: 'r_1', title: 'ignored', state: 'completed', progress: 1 },
      { type: 'task_pin', id: 'r_1', pinned: true },
      { type: 'task_preview_set', title: 'p', html: '<b>' },
    );
    expect(s.taskPlans.c1.tasks[0].state).toBe('running');
    expect(s.tasks[0]).toMatchObject({ title: 'x', state: 'completed', progress: 1, pinned: true, pinnedAt: 1000 });
    expect(s.taskPreview).toEqual({ title: 'p', html: '<b>', url: null, text: null, path: null });
    s = run(s, { type: 'task_pin', id: 'r_1', pinned: false }, { type: 'send_message', text: 'new' });
    expect(s.tasks[0]).not.toHaveProperty('pinnedAt');
    expect(s.taskPreview).toBeNull();
  });
});
