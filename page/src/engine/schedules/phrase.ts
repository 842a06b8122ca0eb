// A schedule asked for in words in the conversation: "把这个设为每天 9:00 执行". "这个" is the
// conversation's previous goal; the rule is read from the words here.
import type { TimeRule } from './rules';

const ASK = /(设为|设成|设置为|定为|改为|安排在|安排为)/;
const DAY_WORDS: Record<string, number> = { 日: 0, 天: 0, 一: 1, 二: 2, 三: 3, 四: 4, 五: 5, 六: 6 };
const DIGITS: Record<string, number> = { 一: 1, 二: 2, 两: 2, 三: 3, 四: 4, 五: 5, 六: 6, 七: 7, 八: 8, 九: 9, 十: 10, 十二: 12 };

/** "9:00", "9点", "9点半", "下午3点15分" → "H:MM"; null when the text names no clock time. */
function clockOf(text: string): string | null {
  let m = /(上午|早上|中午|下午|晚上)?\s*(\d{1,2})[:：](\d{2})/.exec(text);
  let hours: number;
  let minutes: number;
  if (m) {
    hours = Number(m[2]);
    minutes = Number(m[3]);
  } else {
    m = /(上午|早上|中午|下午|晚上)?\s*(\d{1,2})\s*点\s*(半|(\d{1,2})\s*分?)?/.exec(text);
    if (!m) return null;
    hours = Number(m[2]);
    minutes = m[3] === '半' ? 30 : m[4] ? Number(m[4]) : 0;
  }
  if ((m[1] === '下午' || m[1] === '晚上') && hours < 12) hours += 12;
  if (hours > 23 || minutes > 59) return null;
  return `${hours}:${String(minutes).padStart(2, '0')}`;
}

function dayAt(now: number, offset: number, clock: string): number {
  const [h, m] = clock.split(':').map(Number);
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + offset, h, m).getTime();
}

/** The rule the words ask for, or null when they ask for no schedule. */
export function scheduleRequest(text: string, now: number): TimeRule | null {
  const t = text.trim();
  if (t.length > 80 || !ASK.test(t)) return null;
  const hourly = /每(?:隔)?\s*(\d{1,3}|[一二两三四五六七八九十]|十二)?\s*(?:个)?\s*小时/.exec(t);
  if (hourly) {
    const n = hourly[1] ? ((Number(hourly[1]) || DIGITS[hourly[1]]) ?? 1) : 1;
    return n >= 1 ? { kind: 'hourly', hours: n, from: now } : null;
  }
  const clock = clockOf(t);
  if (!clock) return null;
  if (/工作日/.test(t)) return { kind: 'weekly', time: clock, days: [1, 2, 3, 4, 5] };
  const weekly = /每(?:周|星期|礼拜)([一二三四五六日天、，,和及\s]+)/.exec(t);
  if (weekly) {
    const days = [...new Set([...weekly[1]].flatMap((c) => (c in DAY_WORDS ? [DAY_WORDS[c]] : [])))];
    return days.length ? { kind: 'weekly', time: clock, days } : null;
  }
  if (/每天|每日/.test(t)) return { kind: 'daily', time: clock };
  const once = /(今天|明天|后天)/.exec(t);
  if (once) return { kind: 'once', at: dayAt(now, { 今天: 0, 明天: 1, 后天: 2 }[once[1] as '今天' | '明天' | '后天'], clock) };
  return null;
}
