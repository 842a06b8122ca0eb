// What changed between two states, as the history store's own writes: a conversation's fields,
// one message, or one message's changed fields. Values are compared by identity (the state is
// immutable), so a write costs what changed, never the size of the history.
import type { AppState, Conversation, Message } from '../../engine';
import { storedForm } from './snapshotWriter';

export type HistoryOp =
  | { kind: 'conversation'; conversation: Omit<Conversation, 'messages'> }
  | { kind: 'deleteConversation'; id: string }
  | { kind: 'message'; conversationId: string; message: Message }
  | { kind: 'patch'; conversationId: string; messageId: string; patch: Record<string, unknown> }
  | { kind: 'deleteMessage'; conversationId: string; messageId: string }
  | { kind: 'doc'; value: Record<string, unknown> };

/** The key of the document that holds everything but the conversations. */
export const STATE_DOC = 'state';

/** The state's own fields that are kept beside the conversations; the rest is of this session only. */
const TRANSIENT = new Set([
  'conversations',
  'pendingPermission',
  'permissionQueue',
  'pendingAsk',
  'taskSpending',
  'runningConvs',
  'generating',
  'paletteOpen',
  'lastError',
]);

function ownFields(c: Conversation): Omit<Conversation, 'messages'> {
  const { messages: _messages, ...rest } = c;
  return rest;
}

function sameFields(a: object, b: object): boolean {
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => (a as Record<string, unknown>)[k] === (b as Record<string, unknown>)[k]);
}

/** The fields of `next` that differ from `prev`; a field that went away is null (removed). */
function changedFields(prev: Message, next: Message): Record<string, unknown> {
  const patch: Record<string, unknown> = {};
  const p = prev as unknown as Record<string, unknown>;
  const n = next as unknown as Record<string, unknown>;
  for (const k of Object.keys(n)) if (n[k] !== p[k] && n[k] !== undefined) patch[k] = n[k];
  for (const k of Object.keys(p)) if (n[k] === undefined && p[k] !== undefined) patch[k] = null;
  return patch;
}

/** The document of everything kept beside the conversations. */
export function stateDoc(state: AppState): Record<string, unknown> {
  const stored = storedForm({ ...state, conversations: [] }) as unknown as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(stored)) if (!TRANSIENT.has(k)) out[k] = v;
  return out;
}

function stateDocChanged(prev: AppState, next: AppState): boolean {
  for (const k of Object.keys(next) as (keyof AppState)[]) {
    if (!TRANSIENT.has(k) && prev[k] !== next[k]) return true;
  }
  return false;
}

/** The writes that turn what `prev` stored into `next`; `prev` null writes everything. */
export function historyDiff(prev: AppState | null, next: AppState): HistoryOp[] {
  const ops: HistoryOp[] = [];
  const before = new Map((prev?.conversations ?? []).map((c) => [c.id, c]));
  for (const c of next.conversations) {
    const old = before.get(c.id);
    before.delete(c.id);
    if (old === c) continue;
    if (!old || !sameFields(ownFields(old), ownFields(c))) ops.push({ kind: 'conversation', conversation: ownFields(c) });
    if (old?.messages === c.messages) continue;
    const oldMessages = new Map((old?.messages ?? []).map((m) => [m.id, m]));
    const present = new Set(c.messages.map((m) => m.id));
    for (const id of oldMessages.keys()) {
      if (!present.has(id)) ops.push({ kind: 'deleteMessage', conversationId: c.id, messageId: id });
    }
    // The store keeps each message's place and puts a new one last: from the first message out of
    // its old place on, every message is written again, in order.
    const kept = (old?.messages ?? []).filter((m) => present.has(m.id));
    let moved = c.messages.findIndex((m, i) => kept[i]?.id !== m.id);
    if (moved < 0) moved = c.messages.length;
    c.messages.forEach((m, i) => {
      const was = oldMessages.get(m.id);
      if (i >= moved) {
        if (was) ops.push({ kind: 'deleteMessage', conversationId: c.id, messageId: m.id });
        ops.push({ kind: 'message', conversationId: c.id, message: m });
        return;
      }
      if (was === m || !was) return;
      const patch = changedFields(was, m);
      if (Object.keys(patch).length > 0) ops.push({ kind: 'patch', conversationId: c.id, messageId: m.id, patch });
    });
  }
  for (const gone of before.keys()) ops.push({ kind: 'deleteConversation', id: gone });
  if (!prev || stateDocChanged(prev, next)) ops.push({ kind: 'doc', value: stateDoc(next) });
  return ops;
}
