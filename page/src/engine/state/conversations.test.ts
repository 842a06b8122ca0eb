import { describe, expect, it } from 'vitest';
import type { Action } from './actions';
import { reducer } from './reducer';
import type { AppState } from './types';
import { initialState } from './welcome';

function run(state: AppState, ...actions: Action[]): AppState {
  return actions.reduce((s, a, k) => reducer(s, a, 1_000 + k), state);
}

const active = (s: AppState) => s.conversations.find((c) => c.id === s.activeConversationId)!;

/** One finished exchange in a fresh conversation, answered with `answer`. */
function answered(answer: string): AppState {
  let s = run(initialState(), { type: 'new_conversation' }, { type: 'send_message', text: '第一行问题\n细节' });
  const cid = s.activeConversationId!;
  s = run(
    s,
    { type: 'add_trace', item: { kind: 'tool', label: 'shell.run' }, cid },
    { type: 'append_assistant_delta', delta: answer, cid },
    { type: 'finish_streaming', ok: true, cid },
  );
  return s;
}

describe('new tasks', () => {
  it('takes up an unused empty conversation instead of adding another', () => {
    let s = run(initialState(), { type: 'new_conversation' });
    const first = s.activeConversationId;
    s = run(s, { type: 'open_conversation', id: s.conversations[1].id }, { type: 'new_conversation' }, { type: 'new_conversation' });
    expect(s.conversations).toHaveLength(2);
    expect(s.activeConversationId).toBe(first);
    expect(s.conversations[0].id).toBe(first);
  });

  it('leaves an archived empty conversation where it is', () => {
    let s = run(initialState(), { type: 'new_conversation' });
    const empty = s.activeConversationId!;
    s = run(s, { type: 'archive_conversation', id: empty, archived: true }, { type: 'new_conversation' });
    expect(s.activeConversationId).not.toBe(empty);
    expect(s.conversations.find((c) => c.id === empty)?.archived).toBe(true);
  });

  it('titles a conversation with the first line of its first message', () => {
    expect(active(answered('好')).title).toBe('第一行问题');
  });
});

describe('titles', () => {
  it.each([
    ['a written title replaces the first line', [['model', '部署脚本']], '部署脚本'],
    ['the user renames', [['user', '我的标题']], '我的标题'],
    [
      'a written title never replaces the user’s',
      [
        ['user', '我的标题'],
        ['model', '部署脚本'],
      ],
      '我的标题',
    ],
    ['an empty title changes nothing', [['user', '  ']], '第一行问题'],
  ] as const)('%s', (_name, renames, title) => {
    let s = answered('好');
    const id = s.activeConversationId!;
    for (const [source, t] of renames) s = run(s, { type: 'rename_conversation', id, title: t, source });
    expect(active(s).title).toBe(title);
  });
});

describe('regenerating the last answer', () => {
  it('keeps the old answer, its trace and its time as a version and streams a new one', () => {
    let s = answered('旧回答');
    const cid = s.activeConversationId!;
    const old = active(s).messages[1];
    s = run(s, { type: 'regenerate_reply', messageId: old.id, cid });
    const reply = active(s).messages[1];
    expect(active(s).messages).toHaveLength(2);
    expect(reply).toMatchObject({ id: old.id, text: '', streaming: true });
    expect(reply.trace).toBeUndefined();
    expect(reply.versions).toEqual([{ text: '旧回答', createdAt: old.createdAt, trace: old.trace }]);
    expect(s.runningConvs[cid]).toBe(true);
    s = run(s, { type: 'append_assistant_delta', delta: '新回答', cid }, { type: 'finish_streaming', ok: true, cid });
    s = run(s, { type: 'regenerate_reply', messageId: old.id, cid });
    expect(active(s).messages[1].versions?.map((v) => v.text)).toEqual(['旧回答', '新回答']);
  });

  it.each([
    ['while the conversation runs', (s: AppState) => run(s, { type: 'send_message', text: '又问' })],
    ['a reply that is not the last', (s: AppState) => s],
  ])('does nothing %s', (_name, setUp) => {
    const base = answered('旧回答');
    const cid = base.activeConversationId!;
    const first = active(base).messages[1].id;
    const s = setUp(base);
    const target = _name.startsWith('while') ? active(s).messages.at(-1)!.id : 'm_other';
    expect(run(s, { type: 'regenerate_reply', messageId: target, cid })).toBe(s);
    expect(active(s).messages.find((m) => m.id === first)?.versions).toBeUndefined();
  });

  it('keeps at most ten earlier answers', () => {
    let s = answered('0');
    const cid = s.activeConversationId!;
    const id = active(s).messages[1].id;
    for (let n = 1; n <= 12; n++) {
      s = run(s, { type: 'regenerate_reply', messageId: id, cid }, { type: 'append_assistant_delta', delta: String(n), cid });
      s = run(s, { type: 'finish_streaming', ok: true, cid });
    }
    expect(active(s).messages[1].versions?.map((v) => v.text)).toEqual(['2', '3', '4', '5', '6', '7', '8', '9', '10', '11']);
    expect(active(s).messages[1].text).toBe('12');
  });
});

describe('the welcome conversation', () => {
  it('takes its title from the first question asked in it', () => {
    const s = run(initialState(), { type: 'send_message', text: '帮我看看磁盘' });
    expect(active(s).title).toBe('帮我看看磁盘');
    expect(active(s).messages).toHaveLength(3);
  });
});
