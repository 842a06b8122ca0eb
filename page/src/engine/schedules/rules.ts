// Schedules and their time rules. Times are the machine's local wall clock ("每天 9:00" means nine
// on the clock the user sees); a slot is the due time of one run, in ms since the epoch.
import type { ExecutionMode } from '../state/types';

export type TimeRule =
  | { kind: 'once'; at: number }
  | { kind: 'daily'; time: string }
  /** `days`: 0 = Sunday … 6 = Saturday, as Date.getDay counts them. */
  | { kind: 'weekly'; time: string; days: number[] }
  /** Every `hours` hours, counted from `from`. */
  | { kind: 'hourly'; hours: number; from: number };

export interface ScheduleRun {
  runId: string;
  conversationId: string;
  slot: number;
  late: boolean;
}

export interface Schedule {
  id: string;
  goal: string;
  rule: TimeRule;
  /** No slot after this time (ms); none runs for ever. */
  endAt?: number;
  modelId?: string;
  executionMode?: ExecutionMode;
  workspacePath?: string;
  /** The spending limit of one run, in yuan. */
  feeLimitYuan?: number;
  enabled: boolean;
  /** Put forward by the agent: nothing runs until the user confirms it. */
  proposed?: boolean;
  createdAt: number;
  /** The slot of the latest run started; slots up to it are spent. */
  lastSlot?: number;
  /** A run started and not yet ended (after a crash, it resumes). */
  current?: ScheduleRun;
  lastResult?: { at: number; ok: boolean; late: boolean; answer: string };
}

/** A run this long after its slot says it was late. */
const LATE_AFTER_MS = 60_000;
const HOUR_MS = 3_600_000;
const MAX_DAYS_AHEAD = 8;

/** "9:00" / "09:30" → [hours, minutes], or null. */
export function parseClock(text: string): [number, number] | null {
  const m = /^\s*(\d{1,2})[:：](\d{2})\s*$/.exec(text);
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h < 24 && min < 60 ? [h, min] : null;
}

function atClock(day: Date, clock: [number, number]): number {
  const d = new Date(day.getFullYear(), day.getMonth(), day.getDate(), clock[0], clock[1], 0, 0);
  return d.getTime();
}

/** The first slot of the rule strictly after `after`, or null when it has none. */
export function nextSlot(rule: TimeRule, after: number): number | null {
  switch (rule.kind) {
    case 'once':
      return rule.at > after ? rule.at : null;
    case 'hourly': {
      const step = Math.max(1, Math.floor(rule.hours)) * HOUR_MS;
      if (rule.from > after) return rule.from;
      return rule.from + (Math.floor((after - rule.from) / step) + 1) * step;
    }
    case 'daily':
    case 'weekly': {
      const clock = parseClock(rule.time);
      if (!clock) return null;
      const days = rule.kind === 'weekly' ? rule.days : [0, 1, 2, 3, 4, 5, 6];
      if (days.length === 0) return null;
      const start = new Date(after);
      for (let k = 0; k <= MAX_DAYS_AHEAD; k++) {
        const day = new Date(start.getFullYear(), start.getMonth(), start.getDate() + k);
        if (!days.includes(day.getDay())) continue;
        const at = atClock(day, clock);
        if (at > after) return at;
      }
      return null;
    }
  }
}

/** The latest slot in (after, now], or null: however many were missed, one run stands for them. */
export function latestSlot(rule: TimeRule, after: number, now: number): number | null {
  let slot = nextSlot(rule, after);
  if (slot === null || slot > now) return null;
  if (rule.kind === 'hourly') {
    const step = Math.max(1, Math.floor(rule.hours)) * HOUR_MS;
    return slot + Math.floor((now - slot) / step) * step;
  }
  // Daily and weekly rules have at most a few slots a week; a long absence skips by days.
  for (;;) {
    const later = nextSlot(rule, Math.max(slot, now - MAX_DAYS_AHEAD * 24 * HOUR_MS));
    if (later === null || later > now) return slot;
    slot = later;
  }
}

/** What is spent: slots up to the last run, and those before the schedule was made. */
function spentUntil(s: Schedule): number {
  return Math.max(s.lastSlot ?? -Infinity, s.createdAt - 1);
}

/** The slot a schedule should run for now, with whether it is late; null when none is due. */
export function dueRun(s: Schedule, now: number): { slot: number; late: boolean } | null {
  if (!s.enabled || s.proposed || s.current) return null;
  const slot = latestSlot(s.rule, spentUntil(s), now);
  if (slot === null || (s.endAt !== undefined && slot > s.endAt)) return null;
  return { slot, late: now - slot > LATE_AFTER_MS };
}

/** When the schedule next wants to run, or null. */
export function nextDue(s: Schedule, now: number): number | null {
  if (!s.enabled || s.proposed) return null;
  const slot = nextSlot(s.rule, Math.max(spentUntil(s), now));
  if (slot === null || (s.endAt !== undefined && slot > s.endAt)) return null;
  return slot;
}

const WEEKDAYS = ['日', '一', '二', '三', '四', '五', '六'];

function clockText(at: number): string {
  const d = new Date(at);
  return `${d.getMonth() + 1}月${d.getDate()}日 ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

export function ruleText(rule: TimeRule): string {
  switch (rule.kind) {
    case 'once':
      return `${clockText(rule.at)} 执行一次`;
    case 'daily':
      return `每天 ${rule.time}`;
    case 'weekly':
      return `每周${[...rule.days]
        .sort()
        .map((d) => WEEKDAYS[d] ?? '?')
        .join('、')} ${rule.time}`;
    case 'hourly':
      return `每 ${rule.hours} 小时`;
  }
}

export function slotText(at: number): string {
  return clockText(at);
}

/** A rule read from the agent's or a dialog's loose input; null when it makes no rule. */
export function readRule(raw: unknown, now: number): TimeRule | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  const time = typeof r.time === 'string' && parseClock(r.time) ? r.time.trim() : null;
  switch (r.kind) {
    case 'once': {
      const at = typeof r.at === 'number' ? r.at : typeof r.at === 'string' ? Date.parse(r.at) : NaN;
      return Number.isFinite(at) ? { kind: 'once', at } : null;
    }
    case 'daily':
      return time ? { kind: 'daily', time } : null;
    case 'weekly': {
      const days = Array.isArray(r.days) ? [...new Set(r.days.filter((d): d is number => Number.isInteger(d) && d >= 0 && d <= 6))] : [];
      return time && days.length ? { kind: 'weekly', time, days } : null;
    }
    case 'hourly': {
      const hours = typeof r.hours === 'number' ? Math.floor(r.hours) : NaN;
      return hours >= 1 && hours <= 24 * 30 ? { kind: 'hourly', hours, from: typeof r.from === 'number' ? r.from : now } : null;
    }
    default:
      return null;
  }
}
