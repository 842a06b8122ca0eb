// Chart data: the official usage in five-minute buckets or per day, and the local log chart.
import type { UsageLogEntry } from '../../engine';
import type { UsageSummary } from './summary';

const SERIES_COLORS = ['#4a72f5', '#8b5cf6', '#0ea5e9', '#f59e0b', '#10b981', '#ef4444'];
export const BUCKET_MS = 300_000;
export const MAX_BUCKETS = 576; // 48 hours
const MAX_DAYS = 30;
const UNKNOWN_MODEL = '未知模型';

interface Series {
  model: string;
  color: string;
  values: number[];
}

export interface OfficialChart {
  mode: 'five' | 'daily';
  labels: string[];
  series: Series[];
  cost: number[];
}

const pad = (n: number) => String(n).padStart(2, '0');

/** "YYYY-MM-DD HH:MM[:SS]" or with "T", local time; NaN when unparsable. */
export function parseAt(at: string): number {
  let s = at.replace(' ', 'T');
  if (s.length === 16) s += ':00';
  const t = new Date(s).getTime();
  return Number.isFinite(t) ? t : NaN;
}

function bucketLabel(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

function colour(series: Map<string, number[]>): Series[] {
  const out: Series[] = [];
  for (const [model, values] of series) {
    if (values.some((v) => v !== 0)) out.push({ model, color: SERIES_COLORS[out.length % SERIES_COLORS.length], values });
  }
  return out;
}

function fiveMinute(summary: UsageSummary, now: number): OfficialChart {
  const parsed = summary.recent.map((r) => ({ ...r, time: parseAt(r.at) })).filter((r) => Number.isFinite(r.time));
  const earliest = parsed.length ? parsed.reduce((m, r) => Math.min(m, r.time), Infinity) : now - BUCKET_MS;
  let start = earliest - (((earliest % BUCKET_MS) + BUCKET_MS) % BUCKET_MS);
  let count = Math.ceil((now - start) / BUCKET_MS);
  if (count > MAX_BUCKETS) {
    // Older calls than the window all fall into its first bucket; the last bucket holds now.
    count = MAX_BUCKETS;
    start = now - (((now % BUCKET_MS) + BUCKET_MS) % BUCKET_MS) - (MAX_BUCKETS - 1) * BUCKET_MS;
  }
  count = Math.max(1, count);
  const series = new Map<string, number[]>();
  const cost = new Array<number>(count).fill(0);
  for (const r of parsed) {
    const k = Math.min(count - 1, Math.max(0, Math.floor((r.time - start) / BUCKET_MS)));
    const model = r.model || UNKNOWN_MODEL;
    if (!series.has(model)) series.set(model, new Array<number>(count).fill(0));
    series.get(model)![k] += r.tokens;
    cost[k] += r.cost;
  }
  const labels = Array.from({ length: count }, (_, k) => bucketLabel(start + k * BUCKET_MS));
  return { mode: 'five', labels, series: colour(series), cost };
}

function daily(summary: UsageSummary): OfficialChart {
  const keys = new Set<string>();
  for (const m of summary.models) for (const d of m.days) keys.add(d.t);
  const labels = [...keys].sort().slice(-MAX_DAYS);
  const at = new Map(labels.map((l, k) => [l, k]));
  const series = new Map<string, number[]>();
  const cost = new Array<number>(labels.length).fill(0);
  for (const m of summary.models) {
    const name = m.model || UNKNOWN_MODEL;
    if (!series.has(name)) series.set(name, new Array<number>(labels.length).fill(0));
    const values = series.get(name)!;
    for (const d of m.days) {
      const k = at.get(d.t);
      if (k === undefined) continue;
      values[k] += d.tokens;
      cost[k] += d.cost;
    }
  }
  return { mode: 'daily', labels, series: colour(series), cost };
}

/** Five-minute mode with recent calls, daily mode with models, else null (no official data). */
export function officialChart(summary: UsageSummary | null, now: number): OfficialChart | null {
  if (!summary) return null;
  if (summary.recent.length > 0) return fiveMinute(summary, now);
  if (summary.models.length > 0) return daily(summary);
  return null;
}

export interface Point {
  x: number;
  y: number;
}

/** Three or more points: a smooth curve with control points a sixth of the neighbouring differences. */
export function smoothPath(points: Point[]): string {
  if (points.length === 0) return '';
  const f = (n: number) => Math.round(n * 100) / 100;
  let d = `M${f(points[0].x)},${f(points[0].y)}`;
  if (points.length < 3) {
    for (const p of points.slice(1)) d += ` L${f(p.x)},${f(p.y)}`;
    return d;
  }
  for (let i = 0; i < points.length - 1; i++) {
    const p0 = points[Math.max(0, i - 1)];
    const p1 = points[i];
    const p2 = points[i + 1];
    const p3 = points[Math.min(points.length - 1, i + 2)];
    const c1 = { x: p1.x + (p2.x - p0.x) / 6, y: p1.y + (p2.y - p0.y) / 6 };
    const c2 = { x: p2.x - (p3.x - p1.x) / 6, y: p2.y - (p3.y - p1.y) / 6 };
    d += ` C${f(c1.x)},${f(c1.y)} ${f(c2.x)},${f(c2.y)} ${f(p2.x)},${f(p2.y)}`;
  }
  return d;
}

/** Axis labels: first, middle and last above 8 labels, otherwise all. */
export function axisIndexes(count: number): number[] {
  if (count <= 8) return Array.from({ length: count }, (_, k) => k);
  return [0, Math.floor((count - 1) / 2), count - 1];
}

export function chartX(index: number, count: number): number {
  return 8 + (index * 544) / Math.max(1, count - 1);
}

export interface LocalLine {
  model: string;
  color: string;
  points: { x: number; y: number; index: number }[];
}

/** The local log chart: null with fewer than two entries. */
export function localChart(log: readonly UsageLogEntry[]): { lines: LocalLine[]; largest: number } | null {
  if (log.length < 2) return null;
  const largest = log.reduce((m, e) => Math.max(m, e.tokens), 1);
  const byModel = new Map<string, LocalLine>();
  log.forEach((e, index) => {
    let line = byModel.get(e.model);
    if (!line) {
      line = { model: e.model, color: SERIES_COLORS[byModel.size % SERIES_COLORS.length], points: [] };
      byModel.set(e.model, line);
    }
    line.points.push({ x: Math.round((index / (log.length - 1)) * 552) + 4, y: Math.round(124 - (e.tokens / largest) * 108), index });
  });
  return { lines: [...byModel.values()], largest };
}
