// Runs a plan's tasks in dependency order, applying only the allowed state transitions.
import { ACTIVE_STATES, canTransition, type TaskStatus } from '../state/taskStatus';
import type { Plan, PlannedTask } from './planner';

export type TaskBody = (task: PlannedTask) => Promise<void>;
export type StateHook = (taskId: string, state: TaskStatus) => void;

function nextTick(): Promise<void> {
  return Promise.resolve();
}

export class TaskScheduler {
  private readonly tasks = new Map<string, PlannedTask>();
  private readonly running = new Set<string>();
  private readonly cancelRequests = new Set<string>();
  private halted = false;
  private waiter: (() => void) | null = null;
  private done: Promise<void> | null = null;

  constructor(
    private readonly limit: number,
    private readonly body: TaskBody,
    private readonly onState: StateHook = () => {},
  ) {}

  load(plan: Plan): void {
    this.tasks.clear();
    for (const t of plan.tasks) this.tasks.set(t.id, { ...t, dependsOn: [...t.dependsOn] });
  }

  list(): PlannedTask[] {
    return [...this.tasks.values()];
  }

  get(id: string): PlannedTask | undefined {
    return this.tasks.get(id);
  }

  /** Applies a change only when the transition table allows it. */
  setState(id: string, state: TaskStatus): boolean {
    const task = this.tasks.get(id);
    if (!task || !canTransition(task.state, state)) return false;
    task.state = state;
    try {
      this.onState(id, state);
    } catch {
      // A failing observer never stalls the plan.
    }
    return true;
  }

  cancel(id: string): void {
    this.cancelRequests.add(id);
  }

  isCancelRequested(id: string): boolean {
    return this.cancelRequests.has(id);
  }

  /** Starts no further task: the waiting ones are cancelled, running ones end on their own. */
  halt(): void {
    this.halted = true;
  }

  finish(id: string, ok: boolean): void {
    this.setState(id, ok ? 'completed' : 'failed');
    void nextTick().then(() => this.pump());
  }

  run(): Promise<void> {
    if (!this.done) {
      this.done = new Promise<void>((resolve) => {
        this.waiter = resolve;
      });
    }
    const done = this.done;
    this.pump();
    return done;
  }

  async runSolo(id: string, body: () => Promise<void>): Promise<boolean> {
    if (!this.tasks.has(id)) this.tasks.set(id, { id, title: id, state: 'queued', dependsOn: [] });
    this.running.add(id);
    this.setState(id, 'running');
    let ok = true;
    try {
      await body();
    } catch {
      ok = false;
    }
    this.setState(id, ok ? 'completed' : 'failed');
    this.running.delete(id);
    this.checkCompletion();
    return this.tasks.get(id)?.state === 'completed';
  }

  private pump(): void {
    const stateOf = (id: string) => this.tasks.get(id)?.state;
    if (this.halted) {
      for (const task of this.tasks.values()) if (task.state === 'queued') this.setState(task.id, 'cancelled');
    }
    for (const task of this.tasks.values()) {
      if (task.state !== 'queued') continue;
      if (task.dependsOn.some((d) => stateOf(d) === 'failed' || stateOf(d) === 'cancelled')) this.setState(task.id, 'failed');
    }
    let started = 0;
    for (const task of this.tasks.values()) {
      if (this.running.size >= this.limit) break;
      if (task.state !== 'queued') continue;
      if (task.dependsOn.every((d) => stateOf(d) === 'completed')) {
        this.start(task);
        started++;
      }
    }
    // Tasks waiting on an unknown id or on each other could never start: fail them, so the run ends.
    if (started === 0 && this.running.size === 0) {
      for (const task of this.tasks.values()) if (task.state === 'queued') this.setState(task.id, 'failed');
    }
    this.checkCompletion();
  }

  private start(task: PlannedTask): void {
    this.running.add(task.id);
    this.setState(task.id, 'running');
    void (async () => {
      let ok = true;
      try {
        await this.body(task);
      } catch {
        ok = false;
      }
      if (this.tasks.get(task.id)?.state === 'running') this.setState(task.id, ok ? 'completed' : 'failed');
      this.running.delete(task.id);
      await nextTick();
      this.pump();
    })();
  }

  private checkCompletion(): void {
    if (!this.waiter) return;
    if ([...this.tasks.values()].some((t) => (ACTIVE_STATES as readonly string[]).includes(t.state))) return;
    const fire = this.waiter;
    this.waiter = null;
    this.done = null;
    fire();
  }
}
