// The schedules of this program, kept in memory for the views and the runner. The runner loads
// them from the Host's data folder and saves every change back there.
import { makeId } from '../state/ids';
import type { Schedule, TimeRule } from './rules';

/** One more would be refused: each schedule costs a model run at every slot. */
const MAX_SCHEDULES = 50;

type Listener = () => void;

export interface NewSchedule {
  goal: string;
  rule: TimeRule;
  endAt?: number;
  modelId?: string;
  executionMode?: Schedule['executionMode'];
  workspacePath?: string;
  feeLimitYuan?: number;
}

export class ScheduleBook {
  private items: readonly Schedule[] = [];
  private listeners = new Set<Listener>();

  constructor(private readonly now: () => number) {}

  list = (): readonly Schedule[] => this.items;

  subscribe = (fn: Listener): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  /** Replaces the whole list (loaded from the Host). */
  replace(items: readonly Schedule[]): void {
    this.items = items;
    this.changed();
  }

  /** Adds a schedule; one the agent proposes waits for the user. Null when the book is full. */
  add(input: NewSchedule, proposed = false): Schedule | null {
    if (!input.goal.trim() || this.items.length >= MAX_SCHEDULES) return null;
    const s: Schedule = { ...input, goal: input.goal.trim(), id: makeId('s_', this.now()), enabled: !proposed, createdAt: this.now() };
    if (proposed) s.proposed = true;
    this.items = [...this.items, s];
    this.changed();
    return s;
  }

  /** What the agent may do: a schedule that runs nothing until the user confirms it. */
  propose(goal: string, rule: TimeRule, from: Omit<NewSchedule, 'goal' | 'rule'>): Schedule | null {
    return this.add({ ...from, goal, rule }, true);
  }

  update(id: string, patch: Partial<Schedule>): void {
    let hit = false;
    this.items = this.items.map((s) => {
      if (s.id !== id) return s;
      hit = true;
      const next: Schedule = { ...s, ...patch };
      for (const key of Object.keys(patch) as (keyof Schedule)[]) if (patch[key] === undefined) delete next[key];
      return next;
    });
    if (hit) this.changed();
  }

  /** The user accepts a proposal: it runs from now on (slots before are not made up). */
  confirm(id: string): void {
    this.update(id, { proposed: undefined, enabled: true, createdAt: this.now() });
  }

  remove(id: string): void {
    const before = this.items.length;
    this.items = this.items.filter((s) => s.id !== id);
    if (this.items.length !== before) this.changed();
  }

  private changed(): void {
    for (const fn of this.listeners) {
      try {
        fn();
      } catch {
        // One listener's failure is its own.
      }
    }
  }
}
