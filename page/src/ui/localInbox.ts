// Inbox entries this program makes itself (the reports of scheduled runs), shown in the top bar's
// inbox beside the vendor's. Kept in local storage, newest first, a bounded number.
import type { InboxEntry } from './account/control';

const KEY = 'quvera.inbox.local.v1';
const MAX_ENTRIES = 100;

type Listener = () => void;
const listeners = new Set<Listener>();
let entries: readonly InboxEntry[] = read();

function read(): InboxEntry[] {
  try {
    const raw: unknown = JSON.parse(globalThis.localStorage?.getItem(KEY) ?? '[]');
    return Array.isArray(raw) ? raw.filter((e): e is InboxEntry => !!e && typeof (e as InboxEntry).id === 'string') : [];
  } catch {
    return [];
  }
}

function changed(): void {
  try {
    globalThis.localStorage?.setItem(KEY, JSON.stringify(entries));
  } catch {
    // A full storage keeps the entries for this session only.
  }
  for (const fn of listeners) fn();
}

export const localInbox = {
  list: (): readonly InboxEntry[] => entries,
  subscribe(fn: Listener): () => void {
    listeners.add(fn);
    return () => listeners.delete(fn);
  },
  /** An entry with an id already there replaces it (a resumed run reports once). */
  add(entry: InboxEntry): void {
    entries = [entry, ...entries.filter((e) => e.id !== entry.id)].slice(0, MAX_ENTRIES);
    changed();
  },
  markSeen(id: string): void {
    if (!entries.some((e) => e.id === id && e.state !== 'seen')) return;
    entries = entries.map((e) => (e.id === id ? { ...e, state: 'seen' } : e));
    changed();
  },
};
