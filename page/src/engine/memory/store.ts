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

export function loadManual(): Promise<void> {
  manualLoading ??= (async () => {
    let text = '[]';
    try {
      const invoke = await getInvoke();
      if (invoke) text = String(await invoke<string>('memory_manual_load'));
    } catch {
      text = '[]';
    }
    let list: unknown;
    try {
      list = JSON.parse(text);
    } catch {
      list = [];
    }
    const loaded = Array.isArray(list) ? list.map(validEntry).filter((e): e is ManualEntry => e !== null) : [];
    // Entries added before the load finished stay in front.
    manual = [...manual, ...loaded.filter((e) => !manual.some((m) => m.id === e.id))];
    manualLoaded = true;
  })();
  return manualLoading;
}

export function manualEntries(): ManualEntry[] {
  return manual.map((e) => ({ ...e }));
}

export function isManualLoaded(): boolean {
  return manualLoaded;
}

async function saveManual(): Promise<void> {
  try {
    const invoke = await getInvoke();
    if (invoke) await invoke('memory_manual_save', { json: JSON.stringify(manual) });
  } catch {
    // A failed save is lost; the list in memory stays.
  }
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
  void saveManual();
  return { ...entry };
}

export function updateManual(id: string, text: string): void {
  const clean = cleanText(text);
  if (!clean) return;
  manual = manual.map((e) => (e.id === id ? { ...e, text: clean, at: Date.now() } : e));
  void saveManual();
}

export function deleteManual(id: string): void {
  manual = manual.filter((e) => e.id !== id);
  void saveManual();
}

/** Test hook: a fresh Page. */
export function resetMemoryForTests(): void {
  records = [];
  nextRound = 1;
  loading = null;
  manual = [];
  manualLoading = null;
  manualLoaded = false;
}
