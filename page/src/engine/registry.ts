// Running turns by conversation key, and each conversation's open permission request and question
// (so a stop can answer them). An engine owns one of each.

export const MAX_PARALLEL_TURNS = 5;
const DEFAULT_KEY = 'default';

export function conversationKey(conversationId: string | undefined | null): string {
  return conversationId || DEFAULT_KEY;
}

export class TurnRegistry {
  private readonly running = new Map<string, AbortController>();
  private readonly idleWaiters = new Map<string, (() => void)[]>();

  isRunning(key: string): boolean {
    return this.running.has(key);
  }

  count(): number {
    return this.running.size;
  }

  register(key: string, controller: AbortController): void {
    this.running.set(key, controller);
  }

  /** Removes the entry only if it still belongs to this turn. */
  unregister(key: string, controller: AbortController): void {
    if (this.running.get(key) !== controller) return;
    this.running.delete(key);
    const waiters = this.idleWaiters.get(key) ?? [];
    this.idleWaiters.delete(key);
    for (const wake of waiters) wake();
  }

  /** Resolves once no turn runs under `key` (at once when none does). */
  whenIdle(key: string): Promise<void> {
    if (!this.running.has(key)) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.set(key, [...(this.idleWaiters.get(key) ?? []), resolve]));
  }

  abort(key: string): boolean {
    const controller = this.running.get(key);
    if (!controller) return false;
    controller.abort();
    return true;
  }

  abortAll(): void {
    for (const controller of this.running.values()) controller.abort();
  }
}

interface OpenPrompts {
  permission?: () => void;
  question?: () => void;
}

export class PromptRegistry {
  private readonly prompts = new Map<string, OpenPrompts>();

  setPermission(key: string, close: (() => void) | undefined): void {
    const entry = this.prompts.get(key) ?? {};
    entry.permission = close;
    this.prompts.set(key, entry);
  }

  setQuestion(key: string, close: (() => void) | undefined): void {
    const entry = this.prompts.get(key) ?? {};
    entry.question = close;
    this.prompts.set(key, entry);
  }

  /** Answers the open prompts of one conversation as stopped. */
  close(key: string): void {
    const entry = this.prompts.get(key);
    if (!entry) return;
    this.prompts.delete(key);
    entry.question?.();
    entry.permission?.();
  }

  closeAll(): void {
    for (const key of [...this.prompts.keys()]) this.close(key);
  }
}
