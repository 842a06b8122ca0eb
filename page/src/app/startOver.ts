// The way out of a window that fails to draw on every start: begin again from a strictly
// repaired state (the conversations' text and the settings) or from an empty one, after the
// stored original is kept as a named copy. Without the copy nothing is replaced.
import { backupSave } from '../host/hostBridge';
import { initialState, type AppState, type Message } from '../engine';
import { backupName, BACKUP_WAIT_MS, within, type Persistence } from '../ui/persistence/persistence';
import { restoreSnapshot } from '../ui/persistence/snapshotRepair';
import { readKey, STATE_KEY } from '../ui/storage';

export type StartOverFrom = 'repaired' | 'empty';

export interface StartOverDeps {
  persistence: Persistence | null;
  storage?: Pick<Storage, 'getItem' | 'setItem'>;
  save?: typeof backupSave;
  reload?: () => void;
}

/** Only what the views need to draw a message: its text; traces, files and reasoning go. */
function plainMessage(m: Message): Message {
  return { id: m.id, role: m.role, text: m.text, createdAt: Number.isFinite(m.createdAt) ? m.createdAt : 0, streaming: false };
}

/** The stored state stripped to what is least likely to fail: conversations as text, the settings. */
function strictRepair(original: string | null, now: number = Date.now()): AppState {
  const { state } = restoreSnapshot(original, now);
  const fresh = initialState(now);
  const conversations = state.conversations.map((c) => ({
    id: c.id,
    title: c.title,
    createdAt: Number.isFinite(c.createdAt) ? c.createdAt : now,
    updatedAt: Number.isFinite(c.updatedAt) ? c.updatedAt : now,
    messages: c.messages.map(plainMessage),
  }));
  return {
    ...fresh,
    settings: state.settings,
    conversations: conversations.length > 0 ? conversations : fresh.conversations,
    activeConversationId: conversations[0]?.id ?? fresh.activeConversationId,
  };
}

/** Keeps the original, writes the new start and reloads; throws (changing nothing) when the copy fails. */
export async function startOver(from: StartOverFrom, deps: StartOverDeps): Promise<string | null> {
  const storage = deps.storage ?? localStorage;
  const original = deps.storage ? deps.storage.getItem(STATE_KEY) : readKey(STATE_KEY);
  const save = deps.save ?? backupSave;
  const savedTo = original == null ? null : await within(save(backupName(new Date()), original), BACKUP_WAIT_MS);
  const next = from === 'empty' ? initialState() : strictRepair(original);
  // The state that failed to draw must not be written back over the new start on the way out.
  deps.persistence?.writer.stop();
  storage.setItem(STATE_KEY, JSON.stringify(next));
  (deps.reload ?? (() => window.location.reload()))();
  return savedTo;
}
