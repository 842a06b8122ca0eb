// Which trace items an answer shows: bookkeeping steps are hidden, and a live answer keeps only
// its newest steps so that a long run does not grow the page without bound.
import { statusLabel, TOOL_NAMES_ZH, type TraceItem, type TraceKind } from '../../engine';

const TRACE_LIVE_LIMIT = 40;

export const TRACE_KIND_LABELS: Record<TraceKind, string> = {
  thought: '思考',
  plan: '计划',
  tool: '工具',
  observation: '观察',
  verification: '验证',
};

const HIDDEN = [/^理解目标中$/, /^计划：? ?\d+ 个任务$/, /^任务 t\d+ → (?:running|completed)$/];

function isHiddenTrace(label: string): boolean {
  return HIDDEN.some((re) => re.test(label));
}

/**
 * A step as a person reads it: the planner's "任务 t2 → failed" becomes "任务 2 失败", and a tool's
 * code name its Chinese name (the code name stays in the stored trace and in the hover text).
 */
export function traceLabel(label: string): string {
  const task = /^任务 t(\d+) → (\w+)$/.exec(label);
  if (task) return `任务 ${task[1]} ${statusLabel(task[2])}`;
  return label.replace(/\b[a-z]+\.[a-z]+\b/g, (name) => TOOL_NAMES_ZH[name] ?? name);
}

export interface VisibleTrace {
  items: TraceItem[];
  folded: number;
}

export function visibleTrace(trace: readonly TraceItem[], streaming: boolean): VisibleTrace {
  const items = trace.filter((t) => !isHiddenTrace(t.label));
  if (streaming && items.length > TRACE_LIVE_LIMIT) {
    return { items: items.slice(-TRACE_LIVE_LIMIT), folded: items.length - TRACE_LIVE_LIMIT };
  }
  return { items, folded: 0 };
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** Minutes and seconds, two digits each. */
export function elapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

export function clockTime(at: number): string {
  const d = new Date(at);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function reasoningSummary(reasoning: string, thinking: boolean): string {
  return `${thinking ? '思考中' : '已深度思考'} · ${reasoning.length} 字`;
}
