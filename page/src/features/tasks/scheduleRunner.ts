// Runs the schedules. The clock lives in the Host: the Page's timers slow down or stop while its
// window is hidden in the tray, so after every change the Page hands the Host the next due time
// and the Host wakes it with "schedule-due" then. Start-up looks once too: a schedule that was
// due while the program was closed or the machine slept runs once, marked late.
//
// Each run goes in a conversation of its own, as a phone task does, and is written down in the
// Host's schedules file before its turn starts: a run cut short by a crash or a kill is found
// there on the next start and resumes from its journal of side effects.
import { dbg, getInvoke } from '../../host/hostBridge';
import { listenHost, type Invoke } from '../../host/shell';
import { localInbox } from '../../ui/localInbox';
import {
  dueRun,
  nextDue,
  RunJournal,
  ruleText,
  selectHistory,
  slotText,
  type AppState,
  type Dispatch,
  type Engine,
  type JournalStore,
  type Schedule,
  type ScheduleRun,
  type Settings,
  type TaskSpending,
} from '../../engine';

export interface RunnerStore {
  getState(): AppState;
  dispatch: Dispatch;
}

/** A report of a finished run, for the phone when one is paired. */
export type ReportSink = (schedule: Schedule, text: string, ok: boolean) => void;

function journalStore(invoke: Invoke, runId: string): JournalStore {
  return {
    append: (line) => invoke('run_events_append', { runId, event: line }).then(() => undefined),
    load: () => invoke('run_events_load', { runId }),
  };
}

function parseSchedules(text: string): Schedule[] {
  try {
    const raw: unknown = JSON.parse(text);
    return Array.isArray(raw)
      ? raw.filter((s): s is Schedule => !!s && typeof s.id === 'string' && typeof s.goal === 'string' && !!s.rule)
      : [];
  } catch {
    return [];
  }
}

function runSettings(base: Settings, s: Schedule): Settings {
  const next: Settings = { ...base };
  if (s.modelId) next.modelId = s.modelId;
  if (s.executionMode) next.executionMode = s.executionMode;
  if (s.workspacePath) next.workspacePath = s.workspacePath;
  if (s.feeLimitYuan !== undefined) next.taskFeeLimitYuan = s.feeLimitYuan;
  return next;
}

export class ScheduleRunner {
  private loaded = false;
  private saving: Promise<unknown> = Promise.resolve();
  private running = new Set<string>();

  constructor(
    private readonly store: RunnerStore,
    private readonly engine: Engine,
    private readonly invoke: Invoke,
    private readonly report: ReportSink = () => {},
    private readonly now: () => number = Date.now,
  ) {}

  /** Loads the schedules, resumes runs cut short, runs what is due and arms the Host's alarm. */
  async start(): Promise<() => void> {
    const book = this.engine.schedules;
    const text = await this.invoke('schedules_load').catch((e) => {
      dbg(`schedules: load failed ${String(e)}`);
      return null;
    });
    // An unreadable file is never replaced by an empty list.
    if (text === null) return () => {};
    book.replace(parseSchedules(text));
    this.loaded = true;
    const off = book.subscribe(() => void this.changed());
    const offDue = listenHost('schedule-due', () => void this.tick());
    for (const s of book.list()) if (s.current) void this.run(s.id, s.current, true);
    await this.tick();
    return () => {
      off();
      offDue();
    };
  }

  /** Runs every schedule now due, then arms the alarm for the next. */
  async tick(): Promise<void> {
    const now = this.now();
    for (const s of this.engine.schedules.list()) {
      const due = dueRun(s, now);
      if (!due || this.running.has(s.id)) continue;
      const run: ScheduleRun = {
        runId: `schedule-${s.id}-${due.slot.toString(36)}`,
        conversationId: `c_sched_${s.id}_${due.slot.toString(36)}`,
        slot: due.slot,
        late: due.late,
      };
      void this.run(s.id, run, false);
    }
    await this.arm();
  }

  private async changed(): Promise<void> {
    if (!this.loaded) return;
    const json = JSON.stringify(this.engine.schedules.list());
    this.saving = this.saving.then(() => this.invoke('schedules_save', { json })).catch((e) => dbg(`schedules: save failed ${String(e)}`));
    await this.saving;
    await this.arm();
  }

  private async arm(): Promise<void> {
    const now = this.now();
    let next = 0;
    for (const s of this.engine.schedules.list()) {
      const at = nextDue(s, now);
      if (at !== null && (next === 0 || at < next)) next = at;
    }
    await this.invoke('schedule_wake', { atMs: next }).catch(() => {});
  }

  private async run(id: string, run: ScheduleRun, resumed: boolean): Promise<void> {
    const book = this.engine.schedules;
    const s = book.list().find((x) => x.id === id);
    if (!s || this.running.has(id)) return;
    this.running.add(id);
    try {
      // Written down before anything runs: a kill from here on resumes this run, never starts it anew.
      book.update(id, { lastSlot: run.slot, current: run });
      await this.saving;
      const journal = await RunJournal.open(journalStore(this.invoke, run.runId));
      if (journal.ended) {
        book.update(id, { current: undefined });
        return;
      }
      if (!journal.started) await journal.mark('start', { schedule: id, slot: run.slot, late: run.late });
      // The task's spending leaves the state when its turn ends: the report keeps the last figure.
      let spent: TaskSpending | undefined;
      const dispatch: Dispatch = (action) => {
        if (action.type === 'task_spending' && action.cid === run.conversationId) spent = action.spending;
        this.store.dispatch(action);
      };
      const title = `⏰ ${s.goal}`;
      dispatch({ type: 'add_conversation', id: run.conversationId, title });
      const conv = this.store.getState().conversations.find((c) => c.id === run.conversationId);
      const history = conv ? selectHistory(conv.messages) : [];
      const text = s.goal + journal.resumeNote();
      dbg(`schedules: run ${run.runId} late=${run.late} resumed=${resumed} done=${journal.steps().length}`);
      dispatch({ type: 'send_message', text, cid: run.conversationId });
      let ok = false;
      let answer = '';
      await this.engine.send(text, {
        dispatch,
        currentSettings: () => runSettings(this.store.getState().settings, s),
        history,
        conversationId: run.conversationId,
        fromPhone: true,
        executor: journal.wrap(this.engine.hooks.executor),
        onEvent: (event) => {
          if (event.type === 'done') {
            ok = event.ok;
            answer = event.text;
          }
        },
      });
      await journal.mark('end', { ok });
      const at = this.now();
      const result = { at, ok, late: run.late, answer: answer.slice(0, 2000) };
      const once = s.rule.kind === 'once';
      book.update(id, { current: undefined, lastResult: result, ...(once ? { enabled: false } : {}) });
      this.leaveReport(s, run, ok, answer, at, spent);
    } catch (e) {
      dbg(`schedules: run ${run.runId} failed ${String(e)}`);
    } finally {
      this.running.delete(id);
    }
  }

  private leaveReport(s: Schedule, run: ScheduleRun, ok: boolean, answer: string, at: number, spent?: TaskSpending): void {
    const late = run.late ? `（迟到：应于 ${slotText(run.slot)} 执行）` : '';
    const status = ok ? '已完成' : '未完成';
    const cost = spent ? ` · 花费 ${spent.tokens} tokens${spent.priced ? ` / ¥${(spent.feeCents / 100).toFixed(2)}` : ''}` : '';
    const body = `${ruleText(s.rule)} · ${status}${late}${cost}\n${answer}`.slice(0, 1200);
    localInbox.add({
      id: `inbox-${run.runId}`,
      type: 'task',
      title: `定时任务${status}：${s.goal.slice(0, 30)}`,
      body,
      created_at: new Date(at).toISOString(),
      state: 'unseen',
    });
    try {
      this.report(s, `定时任务${status}${late}：${s.goal}\n${answer}`.slice(0, 1500), ok);
    } catch {
      // The phone's channel failing is no failure of the run.
    }
  }
}

const RUNNER_LOCK = 'quvera.schedules.runner';

/**
 * Starts the schedules inside the Host; returns the teardown. Two tabs of the browser mode would
 * each run every due schedule, so one holds a Web Lock for it and the next takes over when that
 * tab goes.
 */
export function startSchedules(store: RunnerStore, engine: Engine, report?: ReportSink): () => void {
  let stop = () => {};
  let ended = false;
  let release = () => {};
  const run = async () => {
    const invoke = await getInvoke();
    if (!invoke || ended) return;
    const off = await new ScheduleRunner(store, engine, invoke, report).start();
    if (ended) off();
    else stop = off;
  };
  const locks = typeof navigator !== 'undefined' ? navigator.locks : undefined;
  if (locks) {
    const held = new Promise<void>((resolve) => (release = resolve));
    locks
      .request(RUNNER_LOCK, async () => {
        if (ended) return;
        await run();
        await held;
      })
      .catch(() => {});
  } else {
    void run();
  }
  return () => {
    ended = true;
    stop();
    release();
  };
}
