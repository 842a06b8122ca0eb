import type { Dispatch } from '../state/actions';

// The Page's turn registry: running turns by conversation key, and each conversation's open
// permission request and question (so a stop can answer them).

export const MAX_PARALLEL_TURNS = 5;
export const DEFAULT_KEY = 'default';

export function conversationKey(conversationId: string | undefined | null): string {
  return conversationId || DEFAULT_KEY;
}

interface OpenPrompts {
  permission?: () => void;
  question?: () => void;
}

const running = new Map<string, AbortController>();
const prompts = new Map<string, OpenPrompts>();
const idleWaiters = new Map<string, (() => void)[]>();

export const turnRegistry = {
  isRunning: (key: string) => running.has(key),
  count: () => running.size,
  register(key: string, controller: AbortController) {
    running.set(key, controller);
  },
  /** Removes the entry only if it still belongs to this turn. */
  unregister(key: string, controller: AbortController) {
    if (running.get(key) !== controller) return;
    running.delete(key);
    const waiters = idleWaiters.get(key) ?? [];
    idleWaiters.delete(key);
    for (const wake of waiters) wake();
  },
  /** Resolves once no turn runs under `key` (at once when none does). */
  whenIdle(key: string): Promise<void> {
    if (!running.has(key)) return Promise.resolve();
    return new Promise((resolve) => idleWaiters.set(key, [...(idleWaiters.get(key) ?? []), resolve]));
  },
  abort(key: string): boolean {
    const controller = running.get(key);
    if (!controller) return false;
    controller.abort();
    return true;
  },
  abortAll() {
    for (const controller of running.values()) controller.abort();
  },
};

/** A turn runs in the conversation (or, with no id, in the default slot). */
export function isConversationRunning(conversationId: string | undefined): boolean {
  return turnRegistry.isRunning(conversationKey(conversationId));
}

/** Resolves once the conversation's turn has really ended (at once when none runs). */
export function whenConversationIdle(conversationId: string | undefined): Promise<void> {
  return turnRegistry.whenIdle(conversationKey(conversationId));
}

export const promptRegistry = {
  setPermission(key: string, close: (() => void) | undefined) {
    const entry = prompts.get(key) ?? {};
    entry.permission = close;
    prompts.set(key, entry);
  },
  setQuestion(key: string, close: (() => void) | undefined) {
    const entry = prompts.get(key) ?? {};
    entry.question = close;
    prompts.set(key, entry);
  },
  /** Answers the open prompts of one conversation as stopped. */
  close(key: string) {
    const entry = prompts.get(key);
    if (!entry) return;
    prompts.delete(key);
    entry.question?.();
    entry.permission?.();
  },
  closeAll() {
    for (const key of [...prompts.keys()]) this.close(key);
  },
};

/**
 * Stops a conversation's turn (or every turn) and answers every open prompt as stopped:
 * a waiting request is denied, a waiting question gets the stopped answer.
 */
export function stop(conversationId?: string): void {
  const key = conversationId ? conversationKey(conversationId) : null;
  if (key && turnRegistry.isRunning(key)) {
    turnRegistry.abort(key);
    promptRegistry.close(key);
  } else {
    turnRegistry.abortAll();
  }
  promptRegistry.closeAll();
}

/**
 * What a stop control does: finish the conversation's reply as stopped, take both dialogs down,
 * then stop its turn, or with `everything` every turn ("立即暂停（全局最高级）").
 */
export function stopFromControl(dispatch: Dispatch, conversationId?: string, everything = false): void {
  dispatch({ type: 'finish_streaming', ok: false, cid: conversationId });
  dispatch({ type: 'ask_user', ask: null });
  dispatch({ type: 'permission_request', req: null });
  stop(conversationId);
  if (everything) stop();
}

/** Stops one conversation's turn and answers its open prompts as stopped; no other conversation is touched. */
function stopConversation(conversationId: string): void {
  const key = conversationKey(conversationId);
  turnRegistry.abort(key);
  promptRegistry.close(key);
}

/**
 * Deleting a conversation stops its turn and answers its prompts first: a turn left running
 * would keep writing after its conversation is gone.
 */
export function deleteConversation(dispatch: Dispatch, conversationId: string): void {
  stopConversation(conversationId);
  dispatch({ type: 'delete_conversation', id: conversationId });
}

/** Archiving puts a conversation away, so its turn stops as on delete; bringing it back starts nothing. */
export function archiveConversation(dispatch: Dispatch, conversationId: string, archived: boolean): void {
  if (archived) stopConversation(conversationId);
  dispatch({ type: 'archive_conversation', id: conversationId, archived });
}

/** Test hook: forget every turn and prompt. */
export function resetTurnRegistryForTests(): void {
  running.clear();
  prompts.clear();
  idleWaiters.clear();
}
