// Start-up from the Host's history store: the local-storage snapshot of an earlier version is
// imported once (its text kept as a backup file first), then the state is read from the store.
// A failed import leaves the snapshot in use and says why.
import type { AppState } from '../../engine';
import type { HistoryConversation } from '../../host/records';
import type { Invoke } from '../../host/shell';
import { STATE_DOC, stateDoc } from './historyDiff';
import { restoreSnapshot, restoreStored, type Restored } from './snapshotRepair';

const LOAD_BATCH = 200;

export interface MigrationReport {
  /** Conversations taken into the store. */
  conversations: number;
  /** Where the snapshot's original text was kept. */
  savedTo: string | null;
  /** What of the snapshot could not be used (as the repair names it); empty when it was whole. */
  problems: string[];
  /** Why the import did not happen; the snapshot stays in use. */
  failure: string | null;
}

export interface HistoryStart {
  restored: Restored;
  /** What the store holds of `restored.state` (the writer's starting point); null: write it all. */
  stored: AppState | null;
  migration: MigrationReport | null;
  /** The snapshot stays in use (the import failed). */
  useSnapshot: boolean;
}

/**
 * Where a snapshot was kept and which one it is: each origin's snapshot is imported once, and a
 * snapshot written there later (by an earlier version run again) once more.
 */
function snapshotSource(text: string, location: Pick<Location, 'origin'> = window.location): string {
  // FNV-1a over the UTF-16 units: a fingerprint, not a guard against anyone.
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return `localStorage:${location.origin}:${text.length}:${hash.toString(16)}`;
}

async function importSnapshot(
  invoke: Invoke,
  text: string,
  source: string,
  keep: (text: string) => Promise<string>,
): Promise<MigrationReport | null> {
  if ((await invoke('history_doc_get', { key: `import:${source}` })) !== null) return null;
  // The original is safe before anything is read from it: a damaged snapshot is kept whole.
  const savedTo = await keep(text);
  const { state, problems } = restoreSnapshot(text);
  const damaged = (() => {
    try {
      JSON.parse(text);
      return false;
    } catch {
      return true;
    }
  })();
  const history = damaged
    ? { conversations: [], docs: {} }
    : { conversations: state.conversations, docs: { [STATE_DOC]: stateDoc(state) } };
  const done = await invoke('history_import', { source, history });
  return { conversations: done.imported ? done.conversations : 0, savedTo, failure: null, problems };
}

/** Marks in the store the replies that were streaming when the program ended, as the repair does in memory. */
async function markInterrupted(invoke: Invoke, conversations: { id: string; messages: unknown[] }[]): Promise<void> {
  for (const c of conversations) {
    for (const m of c.messages as { id?: string; role?: string; streaming?: boolean }[]) {
      if (!m.streaming || typeof m.id !== 'string') continue;
      const patch = m.role === 'assistant' ? { streaming: false, interrupted: true } : { streaming: false };
      await invoke('history_patch_message', { conversationId: c.id, messageId: m.id, patch });
    }
  }
}

export async function startFromHistory(
  invoke: Invoke,
  snapshot: string | null,
  keep: (text: string) => Promise<string>,
  location: Pick<Location, 'origin'> = window.location,
): Promise<HistoryStart> {
  let migration: MigrationReport | null = null;
  if (snapshot != null) {
    try {
      migration = await importSnapshot(invoke, snapshot, snapshotSource(snapshot, location), keep);
    } catch (e) {
      const failure = e instanceof Error ? e.message : String(e);
      return {
        restored: restoreSnapshot(snapshot),
        stored: null,
        migration: { conversations: 0, savedTo: null, failure, problems: [] },
        useSnapshot: true,
      };
    }
  }
  const list: HistoryConversation[] = await invoke('history_list');
  // Asked a batch at a time: the answers stream in while the Host reads the next ones, and no
  // more than a batch waits at once however long the history.
  const loadOne = (id: string) => invoke('history_load', { id });
  const loaded: Awaited<ReturnType<typeof loadOne>>[] = [];
  for (let i = 0; i < list.length; i += LOAD_BATCH) {
    loaded.push(...(await Promise.all(list.slice(i, i + LOAD_BATCH).map((c) => loadOne(c.id)))));
  }
  const conversations = loaded.filter((c): c is NonNullable<typeof c> => c !== null);
  const doc = await invoke('history_doc_get', { key: STATE_DOC });
  if (conversations.length === 0 && doc === null) {
    // A new store: the welcome state, written in full by the first flush.
    return { restored: restoreSnapshot(null), stored: null, migration, useSnapshot: false };
  }
  await markInterrupted(invoke, conversations);
  const restored = restoreStored({ ...(doc && typeof doc === 'object' ? doc : {}), conversations });
  return { restored, stored: restored.state, migration, useSnapshot: false };
}
