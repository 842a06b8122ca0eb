// The round log and the manual list: loaded once per Page, kept in memory, written through.
import { getInvoke, memory } from '../../bridge/hostBridge';
import { recallBlock, searchRecords, validRecord, type PreparedRecord, type RoundRecord } from './recall';

export interface ManualEntry {
  id: string;
  text: string;
  at: number;
}

const LOG_LINES = 4000;
const RECORD_TEXT_LIMIT = 4000;
const MANUAL_TEXT_LIMIT = 2000;

let records: RoundRecord[] = [];
let nextRound = 1;
let loading: Promise<void> | null = null;
let manual: ManualEntry[] = [];
let manualLoading: Promise<void> | null = null;
let manualLoaded = false;
type ManualStatus = 'idle' | 'loading' | 'ready' | 'failed';
let manualStatus: ManualStatus = 'idle';
let manualError: string | null = null;
/** Changes made before the stored list was read, still to be saved. */
let unsaved = false;
const deletedEarly = new Set<string>();
const manualListeners = new Set<() => void>();
const prepared = new WeakMap<RoundRecord, PreparedRecord>();

export function conversationKey(conversationId: string | undefined | null): string {
  return conversationId || 'default';
}

/** Loads the round log once; later calls wait for the same load. */
export function loadRounds(): Promise<void> {
  loading ??= (async () => {
    const lines = await memory.load<unknown>(LOG_LINES).catch(() => [] as unknown[]);
    const loaded: RoundRecord[] = [];
    let largest = 0;
    for (const line of Array.isArray(lines) ? lines : []) {
      const record = validRecord(line);
      if (!record) continue;
      loaded.push(record);
      largest = Math.max(largest, record.n);
    }
    // Records appended while the log was loading keep their place after the stored ones.
    records = [...loaded, ...records];
    nextRound = Math.max(nextRound, largest + 1);
    void loadManual();
  })();
  return loading;
}

/** Appends one record to the log; returns its round number. */
export function appendRound(conv: string, role: 'user' | 'assistant', text: string): number {
  const record: RoundRecord = { n: nextRound++, conv, role, text: text.slice(0, RECORD_TEXT_LIMIT), ts: Date.now() };
  records.push(record);
  void memory.append(record);
  return record.n;
}

export function searchRounds(turnText: string, conv: string): RoundRecord[] {
  return searchRecords(records, turnText, conv, prepared);
}

/** The round number shown to the user. */
export function currentRound(): number {
  return nextRound - 1;
}

export function buildRecallBlock(recalled: RoundRecord[]): string {
  return recallBlock(
    manual.map((e) => e.text),
    recalled,
  );
}

// ---- the manual list ----------------------------------------------------------------

function validEntry(value: unknown): ManualEntry | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== 'string' || typeof v.text !== 'string') return null;
  return { id: v.id, text: v.text, at: typeof v.at === 'number' ? v.at : 0 };
}

/**
 * Loads the manual list; later calls wait for the same load. A failed load is not an empty list:
 * nothing is saved until a load succeeds (the next call tries again), so a save never replaces
 * entries the Page has not seen.
 */
export function loadManual(): Promise<void> {
  manualLoading ??= (async () => {
    manualStatus = 'loading';
    let text = '[]';
    try {
      const invoke = await getInvoke();
      if (invoke) text = String(await invoke<string>('memory_manual_load'));
    } catch (e) {
      manualStatus = 'failed';
      manualError = e instanceof Error ? e.message : String(e);
      manualLoading = null;
      notifyManual();
      return;
    }
    let list: unknown;
    try {
      list = JSON.parse(text);
    } catch {
      list = [];
    }
    const loaded = Array.isArray(list) ? list.map(validEntry).filter((e): e is ManualEntry => e !== null) : [];
    // Entries added before the load finished stay in front; ones deleted meanwhile stay deleted.
    manual = [...manual, ...loaded.filter((e) => !manual.some((m) => m.id === e.id) && !deletedEarly.has(e.id))];
    const changedEarly = unsaved;
    deletedEarly.clear();
    unsaved = false;
    manualStatus = 'ready';
    manualError = null;
    manualLoaded = true;
    if (changedEarly) await saveManual();
    notifyManual();
  })();
  return manualLoading;
}

export function manualEntries(): ManualEntry[] {
  return manual.map((e) => ({ ...e }));
}

export function isManualLoaded(): boolean {
  return manualLoaded;
}

/** Where the manual list stands; `error` is the Host's reason while the list could not be read. */
export function manualState(): { status: ManualStatus; error: string | null; unsaved: boolean } {
  return { status: manualStatus, error: manualError, unsaved };
}

export function subscribeManual(listener: () => void): () => void {
  manualListeners.add(listener);
  return () => manualListeners.delete(listener);
}

function notifyManual(): void {
  for (const l of manualListeners) l();
}

async function saveManual(): Promise<void> {
  try {
    const invoke = await getInvoke();
    if (invoke) await invoke('memory_manual_save', { json: JSON.stringify(manual) });
  } catch {
    // A failed save is lost; the list in memory stays.
  }
}

/** Saves a change once the stored list is known; before that the change waits for the load. */
function changed(): void {
  if (manualStatus === 'ready') {
    void saveManual();
    return;
  }
  unsaved = true;
  void loadManual();
}

function cleanText(text: string): string {
  return String(text ?? '').trim().slice(0, MANUAL_TEXT_LIMIT);
}

export function addManual(text: string): ManualEntry | null {
  const clean = cleanText(text);
  if (!clean) return null;
  let id = `mm_${Date.now().toString(36)}`;
  // Two entries added in the same millisecond must not share an id.
  for (let k = 2; manual.some((e) => e.id === id); k++) id = `mm_${Date.now().toString(36)}_${k}`;
  const entry = { id, text: clean, at: Date.now() };
  manual = [entry, ...manual];
  changed();
  return { ...entry };
}

export function updateManual(id: string, text: string): void {
  const clean = cleanText(text);
  if (!clean) return;
  manual = manual.map((e) => (e.id === id ? { ...e, text: clean, at: Date.now() } : e));
  changed();
}

export function deleteManual(id: string): void {
  manual = manual.filter((e) => e.id !== id);
  if (manualStatus !== 'ready') deletedEarly.add(id);
  changed();
}

/** Test hook: a fresh Page. */
export function resetMemoryForTests(): void {
  records = [];
  nextRound = 1;
  loading = null;
  manual = [];
  manualLoading = null;
  manualLoaded = false;
  manualStatus = 'idle';
  manualError = null;
  unsaved = false;
  deletedEarly.clear();
  manualListeners.clear();
}
