import { afterEach, describe, expect, it, vi } from 'vitest';
import { createStore } from '../../engine/state/store';
import { initialState } from '../../engine/state/welcome';
import type { AppState, Conversation, Message } from '../../engine/state/types';
import type { Invoke } from '../../host/shell';
import { historyDiff, type HistoryOp } from './historyDiff';
import { HistoryWriter } from './historyWriter';
import { startFromHistory } from './historyStart';

const msg = (id: string, text: string, extra: Partial<Message> = {}): Message => ({
  id,
  role: 'assistant',
  text,
  createdAt: 1,
  streaming: false,
  ...extra,
});
const conv = (id: string, messages: Message[], extra: Partial<Conversation> = {}): Conversation => ({
  id,
  title: id,
  createdAt: 1,
  updatedAt: 1,
  messages,
  ...extra,
});
const here = { origin: 'quvera://localhost' };
const withConvs = (base: AppState, conversations: Conversation[]): AppState => ({ ...base, conversations });

/** The Host's history commands over a map, keeping the store's rules: a message keeps its place, a new one goes last. */
function memoryHistory() {
  const convs = new Map<string, Record<string, unknown>>();
  const messages = new Map<string, Record<string, unknown>[]>();
  const docs = new Map<string, unknown>();
  const calls: string[] = [];
  const handlers: Record<string, (a: Record<string, any>) => unknown> = {
    history_put_conversation: ({ conversation }) => {
      convs.set(conversation.id, conversation);
      if (!messages.has(conversation.id)) messages.set(conversation.id, []);
      return { id: conversation.id };
    },
    history_delete_conversation: ({ id }) => ({ deleted: convs.delete(id) && messages.delete(id) }),
    history_put_message: ({ conversationId, message }) => {
      const list = messages.get(conversationId);
      if (!list) throw new Error(`没有这个对话：${conversationId}`);
      const at = list.findIndex((m) => m.id === message.id);
      if (at >= 0) list[at] = message;
      else list.push(message);
      return { id: message.id };
    },
    history_patch_message: ({ conversationId, messageId, patch }) => {
      const list = messages.get(conversationId) ?? [];
      const at = list.findIndex((m) => m.id === messageId);
      if (at < 0) throw new Error(`没有这条消息：${messageId}`);
      const next = { ...list[at] };
      for (const [k, v] of Object.entries(patch as Record<string, unknown>)) {
        if (v === null) delete next[k];
        else next[k] = v;
      }
      list[at] = next;
      return { id: messageId };
    },
    history_delete_message: ({ conversationId, messageId }) => {
      const list = messages.get(conversationId) ?? [];
      const at = list.findIndex((m) => m.id === messageId);
      if (at >= 0) list.splice(at, 1);
      return { deleted: at >= 0 };
    },
    history_doc_get: ({ key }) => (docs.has(key) ? docs.get(key) : null),
    history_doc_put: ({ key, value }) => (docs.set(key, value), { key }),
    history_list: () => [...convs.values()].map((c) => ({ ...c, messageCount: messages.get(c.id as string)!.length })),
    history_load: ({ id }) => (convs.has(id) ? { ...convs.get(id), messages: messages.get(id) } : null),
    history_import: ({ source, history }) => {
      if (docs.has(`import:${source}`)) return { imported: false };
      for (const c of history.conversations) {
        const { messages: ms, ...own } = c;
        convs.set(own.id, own);
        messages.set(own.id, [...ms]);
      }
      for (const [k, v] of Object.entries(history.docs)) docs.set(k, v);
      docs.set(`import:${source}`, {});
      return { imported: true, conversations: history.conversations.length, messages: 0, docs: 0 };
    },
  };
  const invoke = (async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push(cmd);
    const h = handlers[cmd];
    if (!h) throw new Error(`unknown ${cmd}`);
    return h(args);
  }) as unknown as Invoke;
  return { invoke, calls, messages, docs };
}

describe('the writes a change makes', () => {
  const base = initialState(1);
  const a = conv('a', [msg('m1', 'one'), msg('m2', 'two')]);
  const before = withConvs(base, [a]);
  const kinds = (ops: HistoryOp[]) => ops.map((o) => (o.kind === 'patch' ? `patch:${Object.keys(o.patch).join(',')}` : o.kind));

  it.each<[string, AppState, string[]]>([
    ['nothing', before, []],
    [
      'a streamed piece',
      withConvs(base, [{ ...a, messages: [a.messages[0], { ...a.messages[1], text: 'two and more' }] }]),
      ['patch:text'],
    ],
    [
      'a field that went away',
      withConvs(base, [{ ...a, messages: [a.messages[0], msg('m2', 'two', { streaming: true })] }]),
      ['patch:streaming'],
    ],
    ['a new message', withConvs(base, [{ ...a, messages: [...a.messages, msg('m3', 'three')] }]), ['message']],
    ['a removed message', withConvs(base, [{ ...a, messages: [a.messages[0]] }]), ['deleteMessage']],
    [
      'a message put in the middle',
      withConvs(base, [{ ...a, messages: [a.messages[0], msg('mx', 'x'), a.messages[1]] }]),
      ['message', 'deleteMessage', 'message'],
    ],
    ['a rename', withConvs(base, [{ ...a, title: 'new' }]), ['conversation']],
    ['a new conversation', withConvs(base, [conv('b', [msg('n1', 'hi')]), a]), ['conversation', 'message']],
    ['a deleted conversation', withConvs(base, []), ['deleteConversation']],
    ['the settings', { ...before, settings: { ...before.settings, theme: 'dark' } }, ['doc']],
    ['only what is of this session', { ...before, generating: true, paletteOpen: true }, []],
  ])('%s', (_name, after, expected) => {
    expect(kinds(historyDiff(before, after))).toEqual(expected);
  });

  it('writes a streamed piece as that one field, whatever else the history holds', () => {
    const big = Array.from({ length: 500 }, (_, i) => conv(`c${i}`, [msg('m', 'x'.repeat(1000))]));
    const prev = withConvs(base, [a, ...big]);
    const next = withConvs(base, [{ ...a, messages: [a.messages[0], { ...a.messages[1], text: 'two!' }] }, ...big]);
    expect(historyDiff(prev, next)).toEqual([{ kind: 'patch', conversationId: 'a', messageId: 'm2', patch: { text: 'two!' } }]);
  });
});

describe('the history writer', () => {
  afterEach(() => vi.useRealTimers());

  it('sends a streamed reply at most once a second, and a reply read back is the same', async () => {
    vi.useFakeTimers();
    const h = memoryHistory();
    const store = createStore(withConvs(initialState(1), [conv('a', [msg('u', 'hi', { role: 'user' })])]));
    const writer = new HistoryWriter(store, h.invoke, null);
    writer.touch();
    await vi.advanceTimersByTimeAsync(1100);
    store.dispatch({ type: 'send_message', text: '写一首诗', cid: 'a' });
    await vi.advanceTimersByTimeAsync(1100);
    const before = h.calls.length;
    for (let i = 0; i < 20; i++) {
      store.dispatch({ type: 'append_assistant_delta', delta: `第${i}句。`, cid: 'a' });
      await vi.advanceTimersByTimeAsync(100);
    }
    const patches = h.calls.slice(before).filter((c) => c === 'history_patch_message').length;
    expect(store.getState().generating).toBe(true);
    expect(patches).toBeGreaterThanOrEqual(1);
    expect(patches).toBeLessThanOrEqual(3);
    // Killed here: what the store holds is the text up to the last flush, marked on the next start.
    const reply = () => h.messages.get('a')!.at(-1)!;
    expect(String(reply().text)).toContain('第10句');
    const started = await startFromHistory(h.invoke, null, async () => 'unused', here);
    const back = started.restored.state.conversations.find((c) => c.id === 'a')!.messages.at(-1)!;
    expect(back.interrupted).toBe(true);
    expect(back.streaming).toBe(false);
    expect(back.text).toBe(reply().text);
    expect(reply().interrupted).toBe(true);
    writer.stop();
  });

  it('names a refused write and sends what is missing again', async () => {
    vi.useFakeTimers();
    const h = memoryHistory();
    let refuse = true;
    const invoke = (async (cmd: string, args: object) => {
      if (refuse && cmd === 'history_put_message') throw new Error('磁盘已满');
      return (h.invoke as unknown as (c: string, a: object) => Promise<unknown>)(cmd, args);
    }) as unknown as Invoke;
    const store = createStore(withConvs(initialState(1), [conv('a', [msg('m1', 'one')])]));
    const writer = new HistoryWriter(store, invoke, null);
    writer.touch();
    await vi.advanceTimersByTimeAsync(1100);
    expect(writer.current().failure).toBe('磁盘已满');
    refuse = false;
    await vi.advanceTimersByTimeAsync(1100);
    expect(writer.current().failure).toBeNull();
    expect(h.messages.get('a')!.map((m) => m.text)).toEqual(['one']);
    writer.stop();
  });
});

describe('starting from the history store', () => {
  const snapshotOf = (state: AppState) => JSON.stringify(state);

  it('imports the snapshot once, keeping its text first, and reads it back', async () => {
    const h = memoryHistory();
    const old = { ...withConvs(initialState(1), [conv('a', [msg('m1', '旧的对话')]), conv('b', [])]), tasks: [] };
    const text = snapshotOf({ ...old, settings: { ...old.settings, theme: 'dark' } });
    const kept: string[] = [];
    const keep = async (t: string) => (kept.push(t), '/data/backups/quvera-state.json');
    const first = await startFromHistory(h.invoke, text, keep, here);
    expect(kept).toEqual([text]);
    expect(first.migration).toEqual({ conversations: 2, savedTo: '/data/backups/quvera-state.json', failure: null, problems: [] });
    expect(first.restored.state.conversations.map((c) => c.id).sort()).toEqual(['a', 'b']);
    expect(first.restored.state.settings.theme).toBe('dark');
    expect(first.stored).toBe(first.restored.state);

    const again = await startFromHistory(h.invoke, text, keep, here);
    expect(again.migration).toBeNull();
    expect(kept).toHaveLength(1);
    // Another origin's snapshot (browser mode on another port) is its own.
    const other = await startFromHistory(h.invoke, text, keep, { origin: 'http://127.0.0.1:4455' });
    expect(other.migration?.conversations).toBe(2);
  });

  it('keeps a damaged snapshot as a backup and starts', async () => {
    const h = memoryHistory();
    const kept: string[] = [];
    const started = await startFromHistory(h.invoke, '{"conversations": [', async (t) => (kept.push(t), '/b.json'), here);
    expect(kept).toEqual(['{"conversations": [']);
    expect(started.useSnapshot).toBe(false);
    expect(started.migration?.failure).toBeNull();
    expect(started.migration?.savedTo).toBe('/b.json');
    expect(started.migration?.problems).toEqual(['保存的数据无法解析，已从欢迎会话重新开始']);
    expect(started.restored.state.conversations[0].title).toBe('欢迎使用 Quvera');
  });

  it('leaves the snapshot in use when it cannot be kept, and says why', async () => {
    const h = memoryHistory();
    const text = snapshotOf(withConvs(initialState(1), [conv('a', [msg('m1', 'x')])]));
    const started = await startFromHistory(h.invoke, text, () => Promise.reject(new Error('数据目录没有及时响应')), here);
    expect(started.useSnapshot).toBe(true);
    expect(started.migration?.failure).toBe('数据目录没有及时响应');
    expect(started.restored.state.conversations.map((c) => c.id)).toEqual(['a']);
    expect(h.calls).not.toContain('history_import');
  });
});
