// Small pure helpers that views share with the engine.

/** Tokens a text of n characters is estimated to take. */
export function estimateTokens(text: string | null | undefined): number {
  return Math.ceil((text ?? '').length / 3);
}

export type FillLevel = 'ok' | 'warn' | 'high';

export function contextFill(tokens: number, limitTokens: number): { percent: number; level: FillLevel } {
  const ratio = limitTokens > 0 ? tokens / limitTokens : tokens > 0 ? 1 : 0;
  const percent = Math.min(100, Math.round(ratio * 100));
  const level: FillLevel = percent >= 85 ? 'high' : percent >= 60 ? 'warn' : 'ok';
  return { percent, level };
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

function two(n: number): string {
  return String(n).padStart(2, '0');
}

export function relativeTime(past: number, now: number = Date.now()): string {
  const diff = now - past;
  if (diff < MINUTE) return '刚刚';
  if (diff < HOUR) return `${Math.floor(diff / MINUTE)} 分钟前`;
  if (diff < DAY) return `${Math.floor(diff / HOUR)} 小时前`;
  if (diff < 30 * DAY) return `${Math.floor(diff / DAY)} 天前`;
  const then = new Date(past);
  const today = new Date(now);
  const time = `${two(then.getHours())}:${two(then.getMinutes())}`;
  if (then.toDateString() === today.toDateString()) return time;
  const monthDay = `${then.getMonth() + 1}月${then.getDate()}日 ${time}`;
  if (then.getFullYear() === today.getFullYear()) return monthDay;
  return `${then.getFullYear()}/${monthDay}`;
}

export function byteSize(bytes: number): string {
  const n = Number.isFinite(bytes) ? bytes : 0;
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

/** Case-insensitive subsequence test; an empty query matches everything. */
export function fuzzyMatch(query: string, text: string): boolean {
  const q = query.toLowerCase();
  const t = text.toLowerCase();
  let at = 0;
  for (const ch of q) {
    const found = t.indexOf(ch, at);
    if (found < 0) return false;
    at = found + ch.length;
  }
  return true;
}
