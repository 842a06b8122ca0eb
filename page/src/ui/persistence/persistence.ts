// The state snapshot as a whole: read back and repaired at start, written by the writer, flushed
// whenever the page may go away, and a copy of a damaged snapshot kept before it is replaced.
import { createContext, useContext, useSyncExternalStore } from 'react';
import { backupSave } from '../../host/hostBridge';
import type { AppState, Store } from '../../engine';
import { repairSnapshot, restoreSnapshot, type Restored } from './snapshotRepair';
import { SNAPSHOT_DELAY_MS, SnapshotWriter, type SnapshotHealth, type WriterOptions } from './snapshotWriter';
import { readKey, STATE_KEY } from '../storage';
import { claimWriterRole, whenWriterLeaves, type WriterRole } from './writerRole';
import { HistoryWriter } from './historyWriter';
import { startFromHistory, type MigrationReport } from './historyStart';
import { invokeNow } from '../../host/shell';

export { repairSnapshot, restoreSnapshot };

/** The Host gets this long to keep the copy; the Page does not wait on it for ever. */
export const BACKUP_WAIT_MS = 10000;

/** What start-up repaired, and where the original text went. */
export interface RepairReport {
  problems: string[];
  /** Set once the copy is written. */
  savedTo: string | null;
  /** Set when the copy could not be written. */
  saveError: string | null;
}

export function backupName(now: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  const day = `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}`;
  const time = `${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
  return `quvera-state-${day}-${time}.json`;
}

export function within<T>(pending: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('数据目录没有及时响应')), ms);
    pending.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e instanceof Error ? e : new Error(String(e)));
      },
    );
  });
}

/** What saves the state: the snapshot in local storage, or the Host's history store. */
export type StateWriter = Pick<SnapshotWriter, 'current' | 'subscribe' | 'hold' | 'touch' | 'flush' | 'stop'>;

export interface PersistenceOptions extends WriterOptions {
  save?: typeof backupSave;
  /** The writer to use instead of the snapshot's. */
  writer?: StateWriter;
  /** The one-time import of the local-storage snapshot into the history store, when it happened. */
  migration?: MigrationReport | null;
  /** Whether this page may write the snapshot; without it the page is the only one. */
  role?: Promise<WriterRole>;
}

export class Persistence {
  readonly writer: StateWriter;
  private report: RepairReport | null = null;
  private migration: MigrationReport | null;
  private currentRole: WriterRole | 'deciding' = 'writer';
  private readonly listeners = new Set<() => void>();

  constructor(store: Store, restored: Restored, original: string | null, options: PersistenceOptions = {}) {
    this.writer = options.writer ?? new SnapshotWriter(store, options);
    this.migration = options.migration ?? null;
    if (options.role) {
      this.currentRole = 'deciding';
      this.writer.hold(options.role);
      void options.role.then((role) => {
        // A reader writes nothing at all, not even a repair: the text belongs to the writing tab.
        if (role === 'reader') this.writer.stop();
        this.currentRole = role;
        for (const l of this.listeners) l();
      });
    }
    if (restored.problems.length === 0 || original == null) return;
    this.report = { problems: restored.problems, savedTo: null, saveError: null };
    const save = options.save ?? backupSave;
    const keep = () => within(save(backupName(new Date()), original), BACKUP_WAIT_MS);
    // Only the writing tab keeps the copy: the text it would replace is its own.
    const saving = options.role
      ? options.role.then((role) => (role === 'writer' ? keep() : Promise.reject(new Error('另一个标签页正在保存数据'))))
      : keep();
    const kept = saving.then(
      (path) => {
        this.setReport({ ...this.report!, savedTo: path });
        // With the original safe, the repaired state replaces it even if nothing changes
        // meanwhile; otherwise every start would repair (and keep a copy of) the same text.
        this.writer.touch();
      },
      (e: Error) => this.setReport({ ...this.report!, saveError: e.message }),
    );
    this.writer.hold(kept);
  }

  repairReport(): RepairReport | null {
    return this.currentRole === 'reader' ? null : this.report;
  }

  /** "reader" when another tab holds the writer role and this one saves nothing. */
  role(): WriterRole | 'deciding' {
    return this.currentRole;
  }

  dismissReport(): void {
    this.setReport(null);
  }

  showRepair(report: RepairReport): void {
    this.setReport(report);
  }

  /** Whether the state is kept in the Host's history store (no ceiling but the disk). */
  keepsHistory(): boolean {
    return this.writer instanceof HistoryWriter;
  }

  migrationReport(): MigrationReport | null {
    return this.migration;
  }

  dismissMigration(): void {
    this.migration = null;
    for (const l of this.listeners) l();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    const off = this.writer.subscribe(listener);
    return () => {
      this.listeners.delete(listener);
      off();
    };
  }

  /**
   * Flushes on every way the page can go away: hidden, left, or closed by the Host, which calls
   * `window.__quveraFlush` and waits a short while for its answer before closing the window.
   */
  installFlushTriggers(target: Window = window): () => void {
    const flush = () => void this.writer.flush();
    const hidden = () => {
      if (target.document.visibilityState === 'hidden') flush();
    };
    target.addEventListener('pagehide', flush);
    target.addEventListener('beforeunload', flush);
    target.document.addEventListener('visibilitychange', hidden);
    const hook = target as unknown as { __quveraFlush?: () => boolean };
    hook.__quveraFlush = () => this.writer.flush();
    return () => {
      target.removeEventListener('pagehide', flush);
      target.removeEventListener('beforeunload', flush);
      target.document.removeEventListener('visibilitychange', hidden);
      delete hook.__quveraFlush;
    };
  }

  private setReport(next: RepairReport | null): void {
    this.report = next;
    for (const l of this.listeners) l();
  }
}

/** Reads the snapshot, builds the store and starts writing it back. */
function startPersistence(
  create: (initial: AppState) => Store,
  migration: MigrationReport | null = null,
  role: Promise<WriterRole> = claimWriterRole(),
): { store: Store; persistence: Persistence } {
  const original = readKey(STATE_KEY);
  const restored = restoreSnapshot(original);
  const store = create(restored.state);
  const persistence = new Persistence(store, restored, original, { role, migration });
  persistence.installFlushTriggers();
  // A reader starts again, from what the writing tab saved, once that tab is gone.
  void role.then((r) => r === 'reader' && whenWriterLeaves(() => window.location.reload()));
  return { store, persistence };
}

/**
 * Inside the Host the state lives in the Host's history store, shared by the window and browser
 * mode on any port: the snapshot of an earlier version is imported once, then only changes are
 * written. Without the Host (a plain browser) the snapshot stays where it is.
 */
export async function startHostPersistence(create: (initial: AppState) => Store): Promise<{ store: Store; persistence: Persistence }> {
  const invoke = invokeNow();
  if (!invoke) return startPersistence(create);
  // Claimed first, as a page that reads a snapshot does: a reloading tab keeps its role.
  const role = claimWriterRole();
  const original = readKey(STATE_KEY);
  const keep = (text: string) => within(backupSave(backupName(new Date()), text), BACKUP_WAIT_MS);
  let start;
  try {
    start = await startFromHistory(invoke, original, keep);
  } catch (e) {
    console.error('history store unavailable; using the local snapshot', e);
    return startPersistence(create, null, role);
  }
  if (start.useSnapshot) return startPersistence(create, start.migration, role);
  const store = create(start.restored.state);
  const writer = new HistoryWriter(store, invoke, start.stored);
  // One tab of an origin writes: a second one would write changes made on a history it no longer shows.
  const persistence = new Persistence(store, { state: start.restored.state, problems: [] }, null, {
    writer,
    migration: start.migration,
    role,
  });
  void role.then((r) => r === 'reader' && whenWriterLeaves(() => window.location.reload()));
  // A snapshot that needed repair says so as before, with the copy the import kept.
  const m = start.migration;
  if (m && m.problems.length > 0) persistence.showRepair({ problems: m.problems, savedTo: m.savedTo, saveError: null });
  persistence.installFlushTriggers();
  // A new store holds nothing yet: the state it starts from is written at once.
  if (start.stored === null) writer.touch();
  return { store, persistence };
}

/** Writes the snapshot once the store has been quiet for the delay. Returns the stop function. */
export function startSnapshotWriter(store: Store, delayMs = SNAPSHOT_DELAY_MS): () => void {
  const writer = new SnapshotWriter(store, { delayMs });
  return () => writer.stop();
}

// ---- for the views ---------------------------------------------------------------------

export const PersistenceContext = createContext<Persistence | null>(null);

export function usePersistence(): Persistence | null {
  return useContext(PersistenceContext);
}

const idle: SnapshotHealth = { failure: null, chars: 0, pending: false };
const noop = () => () => {};

export function useSnapshotHealth(): SnapshotHealth {
  const p = usePersistence();
  return useSyncExternalStore(p ? (l) => p.subscribe(l) : noop, () => (p ? p.writer.current() : idle));
}

export function useRepairReport(): RepairReport | null {
  const p = usePersistence();
  return useSyncExternalStore(p ? (l) => p.subscribe(l) : noop, () => (p ? p.repairReport() : null));
}

export function useWriterRole(): WriterRole | 'deciding' {
  const p = usePersistence();
  return useSyncExternalStore(p ? (l) => p.subscribe(l) : noop, () => (p ? p.role() : 'writer'));
}

export function useMigrationReport(): MigrationReport | null {
  const p = usePersistence();
  return useSyncExternalStore(p ? (l) => p.subscribe(l) : noop, () => (p ? p.migrationReport() : null));
}
