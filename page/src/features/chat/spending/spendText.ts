// How a task's spending reads on screen: the same figures in the composer's footer and under a
// reply stopped at a limit.
import type { SpendLimits, TaskSpending } from '../../../engine';
import { grouped } from '../../../ui/numbers';

export function tokensText(n: number): string {
  return grouped(n);
}

export function yuanText(cents: number): string {
  return `¥${(cents / 100).toFixed(2)}`;
}

/**
 * The footer's line for a running task, e.g. "本任务 约 1,234 / 50,000 tokens · ¥0.12 / ¥1.00".
 * The fee shows only for a model with a price; "约" marks counts that include our own estimate.
 */
export function spendingLine(s: TaskSpending, limits: SpendLimits): string {
  const about = s.estimated ? '约 ' : '';
  const tokens = `${about}${tokensText(s.tokens)}${limits.tokens !== null ? ` / ${tokensText(limits.tokens)}` : ''} tokens`;
  if (!s.priced) return `本任务 ${tokens}`;
  const fee = `${yuanText(s.feeCents)}${limits.feeCents !== null ? ` / ${yuanText(limits.feeCents)}` : ''}`;
  return `本任务 ${tokens} · ${fee}`;
}

/** What a raised limit is first offered as: twice the old limit or the spending, whichever is more. */
export function suggestedLimit(kind: 'fee' | 'tokens', spent: { tokens: number; feeCents: number }, limits: SpendLimits): string {
  if (kind === 'tokens') return String(Math.max(limits.tokens ?? 0, spent.tokens, 1) * 2);
  const cents = Math.max(limits.feeCents ?? 0, spent.feeCents, 50) * 2;
  return (Math.ceil(cents) / 100).toFixed(2);
}
