// The round log and the manual list: loaded once per engine, kept in memory, written through.
import { getInvoke, memory } from '../../host/hostBridge';
import { recallBlock, searchRecords, validRecord, type PreparedRecord, type RoundRecord } from './recall';

export interface ManualEntry {
  id: string;
  text: string;
  at: number;
}

const LOG_LINES = 4000;
const RECORD_TEXT_LIMIT = 4000;
const MANUAL_TEXT_LIMIT = 2000;

type ManualStatus = 'idle' | 'loading' | 'ready' | 'failed';

export function conversationKey(conversationId: string | undefined | null): string {
  return conversationId || 'default';
}

function validEntry(value: unknown): ManualEntry | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== 'string' || typeof v.text !== 'string') return null;
  return { id: v.id, text: v.text, at: typeof v.at === 'number' ? v.at : 0 };
}

function cleanText(text: string): string {
  return String(text ?? '').trim().slice(0, MANUAL_TEXT_LIMIT);
}

/** The round log and the manual list of one engine. */
export class MemoryStore {
  private records: RoundRecord[] = [];
  private nextRound = 1;
  private loading: Promise<void> | null = null;
  private manual: ManualEntry[] = [];
  private manualLoading: Promise<void> | null = null;
  private manualLoaded = false;
  private manualAsked = false;
  private manualStatus: ManualStatus = 'idle';
  private manualError: string | null = null;
  /** Changes made before the stored list was read, still to be saved. */
  private unsaved = false;
  private readonly deletedEarly = new Set<string>();
  private readonly manualListeners = new Set<() => void>();
  private readonly prepared = new WeakMap<RoundRecord, PreparedRecord>();

  constructor(private readonly now: () => number = Date.now) {}

  /**
   * Loads the round log once; later calls wait for the same load. The first call that does not
   * say otherwise also starts reading the manual list once the log is in: a preparation at start
   * leaves that read to the first use, so a list edited meanwhile is read as it is then.
   */
  loadRounds({ manual = true }: { manual?: boolean } = {}): Promise<void> {
    const loading = (this.loading ??= (async () => {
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
      this.records = [...loaded, ...this.records];
      this.nextRound = Math.max(this.nextRound, largest + 1);
    })());
    if (manual && !this.manualAsked) {
      this.manualAsked = true;
      void loading.then(() => this.loadManual());
    }
    return loading;
  }

  /** Appends one record to the log; returns its round number. */
  appendRound(conv: string, role: 'user' | 'assistant', text: string): number {
    const record: RoundRecord = { n: this.nextRound++, conv, role, text: text.slice(0, RECORD_TEXT_LIMIT), ts: this.now() };
    this.records.push(record);
    void memory.append(record);
    return record.n;
  }

  searchRounds(turnText: string, conv: string): RoundRecord[] {
    return searchRecords(this.records, turnText, conv, this.prepared);
  }

  /** The round number shown to the user. */
  currentRound(): number {
    return this.nextRound - 1;
  }

  buildRecallBlock(recalled: RoundRecord[]): string {
    return recallBlock(
      this.manual.map((e) => e.text),
      recalled,
    );
  }

  /**
   * Loads the manual list; later calls wait for the same load. A failed load is not an empty list:
   * nothing is saved until a load succeeds (the next call tries again), so a save never replaces
   * entries the Page has not seen.
   */
  loadManual(): Promise<void> {
    this.manualLoading ??= (async () => {
      this.manualStatus = 'loading';
      let text = '[]';
      try {
        const invoke = await getInvoke();
        if (invoke) text = String(await invoke('memory_manual_load'));
      } catch (e) {
        this.manualStatus = 'failed';
        this.manualError = e instanceof Error ? e.message : String(e);
        this.manualLoading = null;
        this.notifyManual();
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
      const manual = this.manual;
      this.manual = [...manual, ...loaded.filter((e) => !manual.some((m) => m.id === e.id) && !this.deletedEarly.has(e.id))];
      const changedEarly = this.unsaved;
      this.deletedEarly.clear();
      this.unsaved = false;
      this.manualStatus = 'ready';
      this.manualError = null;
      this.manualLoaded = true;
      if (changedEarly) await this.saveManual();
      this.notifyManual();
    })();
    return this.manualLoading;
  }

  manualEntries(): ManualEntry[] {
    return this.manual.map((e) => ({ ...e }));
  }

  isManualLoaded(): boolean {
    return this.manualLoaded;
  }

  /** Where the manual list stands; `error` is the Host's reason while the list could not be read. */
  manualState(): { status: ManualStatus; error: string | null; unsaved: boolean } {
    return { status: this.manualStatus, error: this.manualError, unsaved: this.unsaved };
  }

  subscribeManual(listener: () => void): () => void {
    this.manualListeners.add(listener);
    return () => this.manualListeners.delete(listener);
  }

  addManual(text: string): ManualEntry | null {
    const clean = cleanText(text);
    if (!clean) return null;
    const at = this.now();
    let id = `mm_${at.toString(36)}`;
    // Two entries added in the same millisecond must not share an id.
    for (let k = 2; this.manual.some((e) => e.id === id); k++) id = `mm_${at.toString(36)}_${k}`;
    const entry = { id, text: clean, at };
    this.manual = [entry, ...this.manual];
    this.changed();
    return { ...entry };
  }

  updateManual(id: string, text: string): void {
    const clean = cleanText(text);
    if (!clean) return;
    this.manual = this.manual.map((e) => (e.id === id ? { ...e, text: clean, at: this.now() } : e));
    this.changed();
  }

  deleteManual(id: string): void {
    this.manual = this.manual.filter((e) => e.id !== id);
    if (this.manualStatus !== 'ready') this.deletedEarly.add(id);
    this.changed();
  }

  private notifyManual(): void {
    for (const l of this.manualListeners) l();
  }

  private async saveManual(): Promise<void> {
    try {
      const invoke = await getInvoke();
      if (invoke) await invoke('memory_manual_save', { json: JSON.stringify(this.manual) });
    } catch {
      // A failed save is lost; the list in memory stays.
    }
  }

  /** Saves a change once the stored list is known; before that the change waits for the load. */
  private changed(): void {
    if (this.manualStatus === 'ready') {
      void this.saveManual();
      return;
    }
    this.unsaved = true;
    void this.loadManual();
  }
}
