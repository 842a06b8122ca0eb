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

export const turnRegistry = {
  isRunning: (key: string) => running.has(key),
  count: () => running.size,
  register(key: string, controller: AbortController) {
    running.set(key, controller);
  },
  /** Removes the entry only if it still belongs to this turn. */
  unregister(key: string, controller: AbortController) {
    if (running.get(key) === controller) running.delete(key);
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

/** Test hook: forget every turn and prompt. */
export function resetTurnRegistryForTests(): void {
  running.clear();
  prompts.clear();
}
