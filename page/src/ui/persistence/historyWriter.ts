// Writing the state to the Host's history store as it changes: each flush sends only what
// changed since the last one (historyDiff). While a reply streams, at most one flush a second,
// so a crash loses at most the last second of text; otherwise shortly after a change. Writes go
// one after another; a write the Host refuses is named in the health and sent again next time.
import type { AppState, Store } from '../../engine';
import type { Invoke } from '../../host/shell';
import { historyDiff, STATE_DOC, type HistoryOp } from './historyDiff';
import type { SnapshotHealth } from './snapshotWriter';

const HISTORY_QUIET_MS = 1000;
const HISTORY_STREAM_MS = 1000;

export interface HistoryWriterOptions {
  quietMs?: number;
  streamMs?: number;
}

function send(invoke: Invoke, op: HistoryOp): Promise<unknown> {
  switch (op.kind) {
    case 'conversation':
      return invoke('history_put_conversation', { conversation: op.conversation });
    case 'deleteConversation':
      return invoke('history_delete_conversation', { id: op.id });
    case 'message':
      return invoke('history_put_message', { conversationId: op.conversationId, message: op.message });
    case 'patch':
      return invoke('history_patch_message', { conversationId: op.conversationId, messageId: op.messageId, patch: op.patch });
    case 'deleteMessage':
      return invoke('history_delete_message', { conversationId: op.conversationId, messageId: op.messageId });
    case 'doc':
      return invoke('history_doc_put', { key: STATE_DOC, value: op.value });
  }
}

export class HistoryWriter {
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** What the writes sent so far make of the store; the next flush sends the difference. */
  private sent: AppState | null;
  /** What the store is known to hold (every write up to it answered). */
  private confirmed: AppState | null;
  private lastFlush = 0;
  private holds = 0;
  private stopped = false;
  private chain: Promise<void> = Promise.resolve();
  private health: SnapshotHealth = { failure: null, chars: 0, pending: false };
  private readonly listeners = new Set<() => void>();
  private readonly unsubscribe: () => void;
  private readonly quietMs: number;
  private readonly streamMs: number;

  /** `stored` is what the store already holds (what the Page was loaded from); null for nothing. */
  constructor(
    private readonly store: Store,
    private readonly invoke: Invoke,
    stored: AppState | null,
    options: HistoryWriterOptions = {},
  ) {
    this.sent = stored;
    this.confirmed = stored;
    this.quietMs = options.quietMs ?? HISTORY_QUIET_MS;
    this.streamMs = options.streamMs ?? HISTORY_STREAM_MS;
    this.unsubscribe = store.subscribe(() => this.changed());
  }

  current(): SnapshotHealth {
    return this.health;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  hold(until: Promise<unknown>): void {
    this.holds++;
    const release = () => {
      this.holds--;
      if (this.holds === 0 && this.health.pending) this.arm();
    };
    until.then(release, release);
  }

  touch(): void {
    this.changed();
  }

  /** Sends what changed now; answers whether nothing is left unsent. */
  flush(): boolean {
    if (this.stopped || this.holds > 0) return false;
    this.clearTimer();
    const next = this.store.getState();
    if (next !== this.sent) {
      const ops = historyDiff(this.sent, next);
      this.sent = next;
      this.lastFlush = Date.now();
      // Sent now, not after the writes before them are answered: a page going away gets no
      // later turn. The Host runs the history's commands one at a time in the order they came.
      if (ops.length > 0) {
        const replies = Promise.all(ops.map((op) => send(this.invoke, op)));
        this.chain = this.chain.then(() => this.settle(replies, next));
      }
    }
    this.setHealth({ ...this.health, pending: false });
    return this.health.failure === null;
  }

  /** Resolves once every write sent so far has been answered. */
  settled(): Promise<void> {
    return this.chain;
  }

  stop(): void {
    this.stopped = true;
    this.unsubscribe();
    this.clearTimer();
  }

  private async settle(replies: Promise<unknown>, target: AppState): Promise<void> {
    try {
      await replies;
      this.confirmed = target;
      if (this.health.failure !== null) this.setHealth({ ...this.health, failure: null });
    } catch (e) {
      // The next flush works out again what the store lacks, from what it is known to hold.
      this.sent = this.confirmed;
      this.setHealth({ ...this.health, failure: e instanceof Error ? e.message : String(e), pending: true });
      this.arm();
    }
  }

  private changed(): void {
    if (!this.health.pending) this.setHealth({ ...this.health, pending: true });
    this.arm();
  }

  private arm(): void {
    if (this.stopped || this.holds > 0 || this.timer) return;
    const streaming = this.store.getState().generating;
    const wait = streaming ? Math.max(0, this.lastFlush + this.streamMs - Date.now()) : this.quietMs;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.flush();
    }, wait);
  }

  private clearTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private setHealth(next: SnapshotHealth): void {
    this.health = next;
    for (const l of this.listeners) l();
  }
}
