// Reducer cases that touch conversations and their messages.
import type { Action } from './actions';
import { estimateTokens } from './helpers';
import { makeId } from './ids';
import type { AppState, Artifact, Conversation, Message, MessageVersion, SpendStop } from './types';

const STOPPED_TEXT = '_已停止生成。_';
const MAX_ARTIFACTS = 8;
/** Regenerated answers kept per reply; the oldest go first. */
const MAX_VERSIONS = 10;
const TITLE_CHARS = 24;

type Of<T extends Action['type']> = Extract<Action, { type: T }>;

function str(value: unknown): string {
  return typeof value === 'string' ? value : value == null ? '' : String(value);
}

function freshConversation(now: number): Conversation {
  return { id: makeId('c_', now), title: '新任务', createdAt: now, updatedAt: now, messages: [], contextTokens: 0 };
}

/**
 * A new task opens a fresh conversation, except that an unused one (no message, not archived) is
 * taken up again and moved to the top: empty "新任务" entries never pile up in the list.
 */
function withNewConversation(state: AppState, now: number): AppState {
  const unused = state.conversations.find((c) => c.messages.length === 0 && !c.archived && !state.runningConvs[c.id]);
  if (unused) {
    const conv = { ...unused, createdAt: now, updatedAt: now };
    const conversations = [conv, ...state.conversations.filter((c) => c.id !== unused.id)];
    return { ...state, conversations, activeConversationId: conv.id, view: 'chat', contextTokens: conv.contextTokens ?? 0 };
  }
  const conv = freshConversation(now);
  return { ...state, conversations: [conv, ...state.conversations], activeConversationId: conv.id, view: 'chat', contextTokens: 0 };
}

/**
 * The conversation an action aims at: the one `cid` names, else the active one. An action naming a
 * conversation that no longer exists (a deleted one's late turn) aims at none: it is dropped, never
 * redirected into whatever conversation is open.
 */
function targetIndex(state: AppState, cid: string | undefined): number {
  if (cid) return state.conversations.findIndex((c) => c.id === cid);
  if (!state.activeConversationId) return -1;
  return state.conversations.findIndex((c) => c.id === state.activeConversationId);
}

function replaceAt(state: AppState, index: number, conv: Conversation): AppState {
  const conversations = state.conversations.slice();
  conversations[index] = conv;
  return { ...state, conversations };
}

function mapById(state: AppState, id: string, fn: (c: Conversation) => Conversation): AppState {
  const i = state.conversations.findIndex((c) => c.id === id);
  return i < 0 ? state : replaceAt(state, i, fn(state.conversations[i]));
}

/** Applies `fn` to the target conversation's live reply, if it has one. */
function onLiveReply(state: AppState, cid: string | undefined, fn: (m: Message) => Message): AppState {
  const i = targetIndex(state, cid);
  if (i < 0) return state;
  const conv = state.conversations[i];
  const last = conv.messages[conv.messages.length - 1];
  if (!last || last.role !== 'assistant' || !last.streaming) return state;
  return replaceAt(state, i, { ...conv, messages: [...conv.messages.slice(0, -1), fn(last)] });
}

/** Removes tool-call lines from a finished reply. */
function cleanFinishedText(text: string): string {
  return text
    .replace(/\[TOOL:[a-z_.]+\]\s*\{[^}]*\}\s*/g, '')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

/**
 * A reply cut off mid-stream keeps what was shown, except a half-streamed inline code span's
 * opening backtick, so that the answer does not end in a stray mark.
 */
function endedEarlyText(text: string): string {
  if (!text.trim()) return STOPPED_TEXT;
  const body = text.trimEnd();
  const fences = (body.match(/^\s*(```|~~~)/gm) ?? []).length;
  if (fences % 2 === 1) return text;
  const line = body.slice(body.lastIndexOf('\n') + 1);
  if ((line.match(/`/g) ?? []).length % 2 === 0) return text;
  const at = body.lastIndexOf('`');
  return (body.slice(0, at) + body.slice(at + 1)).trimEnd();
}

function sendMessage(state: AppState, action: Of<'send_message'>, now: number): AppState {
  const text = str(action.text).trim();
  if (!text) return state;
  const user: Message = { id: makeId('m_', now), role: 'user', text, createdAt: now, streaming: false };
  const reply: Message = { id: makeId('m_', now), role: 'assistant', text: '', createdAt: now + 1, streaming: true };
  const tokens = estimateTokens(text);
  // Until a better one is written: the first line, as far as it fits.
  const title = text.split('\n', 1)[0].trim().slice(0, TITLE_CHARS) || text.slice(0, TITLE_CHARS);
  let next: AppState;
  let cid: string;
  const i = targetIndex(state, action.cid);
  if (i < 0 && action.cid) return state;
  if (i < 0) {
    const conv: Conversation = { ...freshConversation(now), title, messages: [user, reply], contextTokens: tokens };
    cid = conv.id;
    next = { ...state, conversations: [conv, ...state.conversations], activeConversationId: cid, view: 'chat' };
  } else {
    const conv = state.conversations[i];
    cid = conv.id;
    next = replaceAt(state, i, {
      ...conv,
      // The welcome conversation's greeting is no question: its title too follows the first one asked.
      title: conv.titleSource !== 'user' && !conv.messages.some((m) => m.role === 'user') ? title : conv.title,
      messages: [...conv.messages, user, reply],
      updatedAt: now,
      contextTokens: (conv.contextTokens ?? 0) + tokens,
    });
  }
  const taskPlans = { ...next.taskPlans };
  delete taskPlans[cid];
  return { ...next, generating: true, runningConvs: { ...next.runningConvs, [cid]: true }, taskPlans, taskPreview: null };
}

/** An interrupted or limit-stopped last reply streams again: its conversation runs and new text joins the old. */
function resumeReply(state: AppState, action: Of<'resume_reply'>): AppState {
  const i = targetIndex(state, action.cid);
  if (i < 0 || state.runningConvs[action.cid]) return state;
  const conv = state.conversations[i];
  const last = conv.messages[conv.messages.length - 1];
  if (!last || last.id !== action.messageId || last.role !== 'assistant' || !(last.interrupted || last.spendStop)) return state;
  // The stop notice goes: the continued text joins what the task had shown.
  const reply: Message = { ...last, streaming: true, text: last.spendStop ? last.text.slice(0, last.spendStop.shownLength) : last.text };
  delete reply.interrupted;
  delete reply.spendStop;
  const taskPlans = { ...state.taskPlans };
  delete taskPlans[conv.id];
  const next = replaceAt(state, i, { ...conv, messages: [...conv.messages.slice(0, -1), reply] });
  return { ...next, generating: true, runningConvs: { ...next.runningConvs, [conv.id]: true }, taskPlans };
}

/** The last reply is answered afresh; what it said is kept as a version the user can flip back to. */
function regenerateReply(state: AppState, action: Of<'regenerate_reply'>, now: number): AppState {
  const i = targetIndex(state, action.cid);
  if (i < 0 || state.runningConvs[action.cid]) return state;
  const conv = state.conversations[i];
  const last = conv.messages[conv.messages.length - 1];
  const asked = conv.messages[conv.messages.length - 2];
  if (!last || last.id !== action.messageId || last.role !== 'assistant' || last.streaming || asked?.role !== 'user') return state;
  const kept: MessageVersion = { text: last.text, createdAt: last.createdAt };
  if (last.reasoning) kept.reasoning = last.reasoning;
  if (last.trace?.length) kept.trace = last.trace;
  if (last.artifacts?.length) kept.artifacts = last.artifacts;
  const versions = [...(last.versions ?? []), kept].slice(-MAX_VERSIONS);
  const reply: Message = { id: last.id, role: 'assistant', text: '', createdAt: now, streaming: true, versions };
  const taskPlans = { ...state.taskPlans };
  delete taskPlans[conv.id];
  const next = replaceAt(state, i, { ...conv, messages: [...conv.messages.slice(0, -1), reply], updatedAt: now });
  return { ...next, generating: true, runningConvs: { ...next.runningConvs, [conv.id]: true }, taskPlans };
}

function finishStreaming(state: AppState, action: Of<'finish_streaming'>): AppState {
  const i = targetIndex(state, action.cid);
  // A turn whose conversation was deleted still has to leave the running set.
  const keys = [action.cid, i >= 0 ? state.conversations[i].id : undefined];
  const runningConvs = { ...state.runningConvs };
  for (const key of keys) if (key) delete runningConvs[key];
  const taskSpending = { ...state.taskSpending };
  for (const key of keys) if (key) delete taskSpending[key];
  let next: AppState = { ...state, runningConvs, taskSpending, generating: Object.keys(runningConvs).length > 0 };
  if (i < 0) return next;
  const conv = next.conversations[i];
  const last = conv.messages[conv.messages.length - 1];
  if (!last || last.role !== 'assistant') return next;
  if (!last.streaming) return next;
  let text: string;
  if (action.ok) text = cleanFinishedText(last.text) || last.text;
  else text = endedEarlyText(last.text);
  return replaceAt(next, i, { ...conv, messages: [...conv.messages.slice(0, -1), { ...last, text, streaming: false }] });
}

/** Takes down the permission requests of one conversation, shown or waiting. */
function withoutPermissionsOf(state: AppState, cid: string): AppState {
  const permissionQueue = state.permissionQueue.filter((r) => r.cid !== cid);
  if (state.pendingPermission?.cid !== cid) {
    return permissionQueue.length === state.permissionQueue.length ? state : { ...state, permissionQueue };
  }
  const [pendingPermission = null, ...rest] = permissionQueue;
  return { ...state, pendingPermission, permissionQueue: rest };
}

function deleteConversation(state: AppState, id: string): AppState {
  if (!state.conversations.some((c) => c.id === id)) return state;
  const conversations = state.conversations.filter((c) => c.id !== id);
  const activeConversationId = state.activeConversationId === id ? (conversations[0]?.id ?? null) : state.activeConversationId;
  const runningConvs = { ...state.runningConvs };
  delete runningConvs[id];
  const taskPlans = { ...state.taskPlans };
  delete taskPlans[id];
  const next = { ...state, conversations, activeConversationId, runningConvs, generating: Object.keys(runningConvs).length > 0, taskPlans };
  return withoutPermissionsOf(next, id);
}

function messageArtifacts(state: AppState, action: Of<'message_artifacts'>): AppState {
  const i = targetIndex(state, action.cid);
  if (i < 0 || !Array.isArray(action.artifacts)) return state;
  const conv = state.conversations[i];
  let at = -1;
  for (let k = conv.messages.length - 1; k >= 0; k--) {
    if (conv.messages[k].role === 'assistant') {
      at = k;
      break;
    }
  }
  if (at < 0) return state;
  const msg = conv.messages[at];
  const existing = msg.artifacts ?? [];
  const incoming = action.artifacts.filter((a): a is Artifact => !!a && typeof a.path === 'string');
  const fresh = incoming.filter((a, k) => !existing.some((e) => e.path === a.path) && incoming.findIndex((b) => b.path === a.path) === k);
  const sizeOf = (path: string) => incoming.find((a) => a.path === path)?.size;
  const unchanged = existing.every((e) => {
    const size = sizeOf(e.path);
    return size === undefined || size === e.size;
  });
  if (fresh.length === 0 && unchanged) return state;
  const updated = existing.map((e) => {
    const size = sizeOf(e.path);
    return size === undefined || size === e.size ? e : { ...e, size };
  });
  const artifacts = [...updated, ...fresh].slice(0, MAX_ARTIFACTS);
  const messages = conv.messages.slice();
  messages[at] = { ...msg, artifacts };
  return replaceAt(state, i, { ...conv, messages });
}

function taskSpending(state: AppState, action: Of<'task_spending'>): AppState {
  const i = targetIndex(state, action.cid);
  const s = action.spending;
  if (i < 0 || !s || !Number.isFinite(s.tokens) || !Number.isFinite(s.feeCents)) return state;
  const id = state.conversations[i].id;
  // A late report of a turn that has already ended must not bring its footer back.
  if (!state.runningConvs[id]) return state;
  return {
    ...state,
    taskSpending: { ...state.taskSpending, [id]: { tokens: s.tokens, feeCents: s.feeCents, estimated: !!s.estimated, priced: !!s.priced } },
  };
}

/** Marks the conversation's last reply as stopped at a limit, with what the task had spent. */
function messageSpendStop(state: AppState, action: Of<'message_spend_stop'>): AppState {
  const i = targetIndex(state, action.cid);
  const stop = action.stop;
  if (i < 0 || !stop || (stop.kind !== 'fee' && stop.kind !== 'tokens')) return state;
  const conv = state.conversations[i];
  const last = conv.messages[conv.messages.length - 1];
  if (!last || last.role !== 'assistant') return state;
  const spendStop: SpendStop = {
    kind: stop.kind,
    tokens: Math.max(0, Number(stop.tokens) || 0),
    feeCents: Math.max(0, Number(stop.feeCents) || 0),
    estimated: !!stop.estimated,
    shownLength: last.text.length,
    ...(Number.isInteger(stop.toolCalls) && stop.toolCalls! > 0 ? { toolCalls: stop.toolCalls } : {}),
  };
  const notice = String(action.notice ?? '');
  const text = last.text && notice ? `${last.text}\n\n${notice}` : last.text + notice;
  return replaceAt(state, i, { ...conv, messages: [...conv.messages.slice(0, -1), { ...last, text, spendStop }] });
}

/** Handles conversation actions; returns undefined for any other action. */
export function reduceConversations(state: AppState, action: Action, now: number): AppState | undefined {
  switch (action.type) {
    case 'new_conversation':
      return withNewConversation(state, now);
    case 'open_conversation':
      if (!state.conversations.some((c) => c.id === action.id)) return state;
      return { ...state, activeConversationId: action.id, view: 'chat' };
    case 'task_spending':
      return taskSpending(state, action);
    case 'message_spend_stop':
      return messageSpendStop(state, action);
    case 'delete_conversation':
      return deleteConversation(state, action.id);
    case 'rename_conversation': {
      const title = str(action.title).trim();
      const source = action.source === 'model' ? 'model' : 'user';
      if (!title) return state;
      return mapById(state, action.id, (c) => (source === 'model' && c.titleSource === 'user' ? c : { ...c, title, titleSource: source }));
    }
    case 'regenerate_reply':
      return regenerateReply(state, action, now);
    case 'add_conversation': {
      const id = str(action.id);
      if (!id || state.conversations.some((c) => c.id === id)) return state;
      const conv: Conversation = { ...freshConversation(now), id, title: str(action.title) || '新任务', titleSource: 'user' };
      return { ...state, conversations: [conv, ...state.conversations] };
    }
    case 'pin_conversation':
      return mapById(state, action.id, (c) => {
        const next: Conversation = { ...c, pinned: !!action.pinned };
        if (action.pinned) next.pinnedAt = now;
        else delete next.pinnedAt;
        return next;
      });
    case 'archive_conversation': {
      let next = mapById(state, action.id, (c) => ({ ...c, archived: !!action.archived }));
      if (next === state || !action.archived) return next;
      next = withoutPermissionsOf(next, action.id);
      if (state.activeConversationId !== action.id) return next;
      const open = next.conversations.find((c) => !c.archived);
      return open ? { ...next, activeConversationId: open.id } : withNewConversation(next, now);
    }
    case 'send_message':
      return sendMessage(state, action, now);
    case 'append_assistant_delta': {
      if (action.cid && targetIndex(state, action.cid) < 0) return state;
      const delta = str(action.delta);
      const tokens = estimateTokens(delta);
      let next = onLiveReply(state, action.cid, (m) => ({ ...m, text: m.text + delta }));
      const i = targetIndex(next, action.cid);
      if (i >= 0) {
        const conv = next.conversations[i];
        next = replaceAt(next, i, { ...conv, contextTokens: (conv.contextTokens ?? 0) + tokens });
      }
      return { ...next, contextTokens: next.contextTokens + tokens };
    }
    case 'append_assistant_reasoning': {
      const delta = str(action.delta);
      return onLiveReply(state, action.cid, (m) => ({ ...m, reasoning: (m.reasoning ?? '') + delta }));
    }
    case 'reset_assistant_stream':
      return onLiveReply(state, action.cid, (m) => ({ ...m, text: '', reasoning: '' }));
    case 'finish_streaming':
      return finishStreaming(state, action);
    case 'resume_reply':
      return resumeReply(state, action);
    case 'truncate_from': {
      const i = targetIndex(state, action.cid);
      if (i < 0) return state;
      const conv = state.conversations[i];
      const at = conv.messages.findIndex((m) => m.id === action.messageId);
      if (at < 0) return state;
      return replaceAt(state, i, { ...conv, messages: conv.messages.slice(0, at), updatedAt: now });
    }
    case 'add_trace': {
      if (!action.item || typeof action.item !== 'object') return state;
      const item = { ...action.item, label: str(action.item.label), at: action.item.at ?? now };
      return onLiveReply(state, action.cid, (m) => ({ ...m, trace: [...(m.trace ?? []), item] }));
    }
    case 'update_trace_last': {
      if (typeof action.match !== 'function') return state;
      return onLiveReply(state, action.cid, (m) => {
        const trace = m.trace ?? [];
        for (let k = trace.length - 1; k >= 0; k--) {
          if (action.match(trace[k])) {
            const copy = trace.slice();
            copy[k] = { ...trace[k], label: str(action.label), at: now };
            return { ...m, trace: copy };
          }
        }
        return m;
      });
    }
    case 'message_artifacts':
      return messageArtifacts(state, action);
    default:
      return undefined;
  }
}
