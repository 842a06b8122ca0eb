// Writing the snapshot: after a quiet moment, at least every few seconds while the state keeps
// changing (a streamed reply), and at once when the page goes away. What is written leaves out
// file contents and cuts long tool outputs, so one big file never pushes the snapshot past the
// storage limit; a write the storage refuses keeps the previous snapshot and says why.
import type { AppState, Conversation, Message, Preview, Store, TraceItem } from '../../engine';
import { STATE_KEY } from '../storage';

export const SNAPSHOT_DELAY_MS = 1200;
export const SNAPSHOT_MAX_WAIT_MS = 3000;
export const TRACE_TEXT_LIMIT = 4000;
export const REASONING_LIMIT = 20000;
/** Inline HTML or text without a file behind it is kept up to this length; a file is read again. */
export const INLINE_PREVIEW_LIMIT = 200000;
export const CUT_NOTE = '…（内容过长，保存时已截断；完整输出见运行记录）';

function cut(text: string, limit: number): string {
  return text.length > limit ? text.slice(0, limit) + CUT_NOTE : text;
}

function compactTrace(item: TraceItem): TraceItem {
  const long = item.label.length > TRACE_TEXT_LIMIT || (item.detail?.length ?? 0) > TRACE_TEXT_LIMIT;
  if (!long) return item;
  const out: TraceItem = { ...item, label: cut(item.label, TRACE_TEXT_LIMIT) };
  if (item.detail !== undefined) out.detail = cut(item.detail, TRACE_TEXT_LIMIT);
  return out;
}

function compactMessage(m: Message): Message {
  const longTrace = m.trace?.some((t) => t.label.length > TRACE_TEXT_LIMIT || (t.detail?.length ?? 0) > TRACE_TEXT_LIMIT);
  const longReasoning = (m.reasoning?.length ?? 0) > REASONING_LIMIT;
  if (!longTrace && !longReasoning) return m;
  const out = { ...m };
  if (longTrace) out.trace = m.trace!.map(compactTrace);
  if (longReasoning) out.reasoning = cut(m.reasoning!, REASONING_LIMIT);
  return out;
}

/** A conversation as it is stored. */
export function compactConversation(c: Conversation): Conversation {
  const messages = c.messages.map(compactMessage);
  return messages.every((m, i) => m === c.messages[i]) ? c : { ...c, messages };
}

function compactPreview(p: Preview | null, now: number): Preview | null {
  if (!p) return null;
  if (p.path) {
    const size = p.html?.length ?? p.text?.length ?? p.size;
    const kept: Preview = { title: p.title, path: p.path, url: p.url, html: null, text: null, at: p.at ?? now };
    if (size !== undefined) kept.size = size;
    return kept;
  }
  if ((p.html?.length ?? 0) > INLINE_PREVIEW_LIMIT || (p.text?.length ?? 0) > INLINE_PREVIEW_LIMIT) return null;
  return p;
}

/** The state as it is stored: no file contents, long tool outputs cut, nothing that waits for the user. */
export function storedForm(state: AppState, now: number = Date.now()): AppState {
  return {
    ...state,
    conversations: state.conversations.map(compactConversation),
    taskPreview: compactPreview(state.taskPreview, now),
    pendingPermission: null,
    permissionQueue: [],
    pendingAsk: null,
    taskSpending: {},
  };
}

// ---- how much room there is ------------------------------------------------------------

const MIB = 1024 * 1024;

/** What the engine counts a stored string as: Chromium two bytes a unit; WebKit one for Latin-1 text. */
export function storedBytes(text: string, engine: 'chromium' | 'webkit' = storageEngine()): number {
  if (engine === 'chromium') return text.length * 2;
  return /[^\u0000-\u00ff]/.test(text) ? text.length * 2 : text.length;
}

export function storageEngine(): 'chromium' | 'webkit' {
  return typeof navigator !== 'undefined' && /Chrome\//.test(navigator.userAgent) ? 'chromium' : 'webkit';
}

/** The local-storage quota of one origin: 10 MiB in Chromium (and WebView2), 5 MiB in WebKit. */
export function storageLimitBytes(engine: 'chromium' | 'webkit' = storageEngine()): number {
  return engine === 'chromium' ? 10 * MIB : 5 * MIB;
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < MIB) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / MIB).toFixed(bytes < 10 * MIB ? 2 : 1)} MB`;
}

function isQuotaError(e: unknown): boolean {
  if (!(e instanceof Error) && !(typeof DOMException !== 'undefined' && e instanceof DOMException)) return false;
  const err = e as Error & { code?: number };
  return err.name === 'QuotaExceededError' || err.name === 'NS_ERROR_DOM_QUOTA_REACHED' || err.code === 22;
}

// ---- the writer ----------------------------------------------------------------------

export interface SnapshotHealth {
  /** Why the newest state is not stored; null while writes succeed. */
  failure: string | null;
  /** Length in characters of the snapshot last written, or of the one refused. */
  chars: number;
  /** Whether the state has changed since the last write. */
  pending: boolean;
}

export interface WriterOptions {
  delayMs?: number;
  maxWaitMs?: number;
  storage?: Pick<Storage, 'setItem'>;
}

export class SnapshotWriter {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private dirtySince: number | null = null;
  private holds = 0;
  private stopped = false;
  private health: SnapshotHealth = { failure: null, chars: 0, pending: false };
  private readonly listeners = new Set<() => void>();
  private readonly unsubscribe: () => void;
  private readonly delayMs: number;
  private readonly maxWaitMs: number;

  constructor(
    private readonly store: Store,
    private readonly options: WriterOptions = {},
  ) {
    this.delayMs = options.delayMs ?? SNAPSHOT_DELAY_MS;
    this.maxWaitMs = options.maxWaitMs ?? SNAPSHOT_MAX_WAIT_MS;
    this.unsubscribe = store.subscribe(() => this.changed());
  }

  current(): SnapshotHealth {
    return this.health;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /**
   * Writes nothing until `until` settles: the stored text must not be replaced before a copy of
   * it is safe elsewhere.
   */
  hold(until: Promise<unknown>): void {
    this.holds++;
    const release = () => {
      this.holds--;
      if (this.holds === 0 && this.dirtySince !== null) this.arm();
    };
    until.then(release, release);
  }

  /** The stored text is not the current state (it was repaired at start): write it when quiet. */
  touch(): void {
    this.changed();
  }

  /** Writes the state now if it changed; answers whether the stored snapshot is the current state. */
  flush(): boolean {
    if (this.stopped) return false;
    if (this.dirtySince === null) return this.health.failure === null;
    if (this.holds > 0) return false;
    this.clearTimer();
    return this.write();
  }

  /** Writes nothing from now on, a flush on the way out included. */
  stop(): void {
    this.stopped = true;
    this.unsubscribe();
    this.clearTimer();
  }

  private changed(): void {
    if (this.dirtySince === null) {
      this.dirtySince = Date.now();
      this.setHealth({ ...this.health, pending: true });
    }
    this.arm();
  }

  /**
   * A quiet moment; while a reply streams the state is never quiet, so then no later than the
   * longest wait after the first unsaved change.
   */
  private arm(): void {
    if (this.stopped || this.holds > 0 || this.dirtySince === null) return;
    this.clearTimer();
    const latest = this.store.getState().generating ? this.dirtySince + this.maxWaitMs - Date.now() : this.delayMs;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.holds === 0) this.write();
    }, Math.max(0, Math.min(this.delayMs, latest)));
  }

  private clearTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private write(): boolean {
    this.dirtySince = null;
    let text: string;
    try {
      text = JSON.stringify(storedForm(this.store.getState()));
    } catch (e) {
      this.setHealth({ failure: `无法整理对话数据：${e instanceof Error ? e.message : String(e)}`, chars: this.health.chars, pending: false });
      return false;
    }
    try {
      (this.options.storage ?? localStorage).setItem(STATE_KEY, text);
    } catch (e) {
      const failure = isQuotaError(e)
        ? `本地存储空间已满：对话数据约 ${formatBytes(storedBytes(text))}，上限约 ${formatBytes(storageLimitBytes())}`
        : `写入本地存储失败：${e instanceof Error ? e.message : String(e)}`;
      this.setHealth({ failure, chars: text.length, pending: false });
      return false;
    }
    this.setHealth({ failure: null, chars: text.length, pending: false });
    return true;
  }

  private setHealth(next: SnapshotHealth): void {
    const same = next.failure === this.health.failure && next.chars === this.health.chars && next.pending === this.health.pending;
    this.health = next;
    if (same) return;
    for (const l of this.listeners) {
      try {
        l();
      } catch {
        // A view's failure never stops the writer.
      }
    }
  }
}
