// What one task may spend: the user's limits in yuan and in tokens, and the meter that counts
// every model call the task makes (rounds, continuations, retries, the planner, sub-agents).
import type { Usage } from './providers/types';
import type { Settings } from './state/types';

export type SpendLimitKind = 'fee' | 'tokens';

export interface Spent {
  tokens: number;
  /** Cents of the local currency, as the vendor bills them. */
  feeCents: number;
  /** Some of the tokens are our own estimate: a call did not say what it used. */
  estimated: boolean;
}

export interface SpendLimits {
  tokens: number | null;
  feeCents: number | null;
}

export const FEE_LIMIT_TEXT = '已达到本任务花费上限，已停止。';
export const TOKEN_LIMIT_TEXT = '已达到本任务 Token 上限，已停止。';
export const RAISE_AND_CONTINUE = '提高上限并继续';

export function limitText(kind: SpendLimitKind): string {
  return kind === 'fee' ? FEE_LIMIT_TEXT : TOKEN_LIMIT_TEXT;
}

function noSpending(): Spent {
  return { tokens: 0, feeCents: 0, estimated: false };
}

function positive(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null;
}

/** The limits in force; a stored value that is not a positive number means no limit. */
export function limitsOf(settings: Pick<Settings, 'taskFeeLimitYuan' | 'taskTokenLimit'>): SpendLimits {
  const yuan = positive(settings.taskFeeLimitYuan);
  const tokens = positive(settings.taskTokenLimit);
  return { tokens: tokens === null ? null : Math.floor(tokens), feeCents: yuan === null ? null : Math.round(yuan * 100) };
}

export type LimitInput = { ok: true; value: number | null } | { ok: false; error: string };

/** Reads what the user typed into a limit field; empty means no limit. */
export function parseLimit(text: string, kind: SpendLimitKind): LimitInput {
  const t = text.trim();
  if (t === '') return { ok: true, value: null };
  if (kind === 'tokens') {
    if (!/^\d+$/.test(t) || Number(t) <= 0 || !Number.isSafeInteger(Number(t))) {
      return { ok: false, error: '请输入大于 0 的整数（Token 数）；留空表示不限制' };
    }
    return { ok: true, value: Number(t) };
  }
  if (!/^\d+(\.\d{0,2})?$/.test(t) || Number(t) <= 0 || Number(t) > 1e9) {
    return { ok: false, error: '请输入大于 0 的金额（元，最多两位小数）；留空表示不限制' };
  }
  return { ok: true, value: Number(t) };
}

/**
 * Tokens for text whose use a call did not report. Counted high on purpose, so an unreported call
 * never lets a task slip past its limit: a CJK character is one token or more in common
 * tokenizers, other text about one per three characters, and every part counts as begun.
 */
export function conservativeTokens(text: string): number {
  let wide = 0;
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) > 0x7f) wide++;
  return wide + Math.ceil((text.length - wide) / 3);
}

/** The same estimate as conservativeTokens, kept up piece by piece for a reply still streaming. */
export class StreamingEstimate {
  private wide = 0;
  private narrow = 0;

  add(text: string): number {
    for (let i = 0; i < text.length; i++) {
      if (text.charCodeAt(i) > 0x7f) this.wide++;
      else this.narrow++;
    }
    return this.tokens;
  }

  get tokens(): number {
    return this.wide + Math.ceil(this.narrow / 3);
  }
}

export class SpendLimitReached extends Error {
  constructor(
    readonly kind: SpendLimitKind,
    readonly spent: Spent,
  ) {
    super(limitText(kind));
    this.name = 'SpendLimitReached';
  }
}

/** One model call's use as it ended: what the service reported, else what we sent and got. */
export interface CallUse {
  usage?: Usage;
  /** Tokens the vendor's billing events named for this call. */
  billedTokens?: number;
  sentText: string;
  receivedText: string;
}

export interface MeterOptions {
  limits(): SpendLimits;
  /** Whether the task's model has a price; without one only the token limit applies. */
  priced: boolean;
  /** What the task had spent before this turn picked it up again. */
  start?: Spent;
  onChange?(spent: Spent): void;
}

export class SpendMeter {
  private current: Spent;

  constructor(private readonly opts: MeterOptions) {
    this.current = { ...noSpending(), ...opts.start };
  }

  get spent(): Spent {
    return { ...this.current };
  }

  get priced(): boolean {
    return this.opts.priced;
  }

  /** The limit the task has reached, if any: the next call would start past it. */
  reached(): SpendLimitKind | null {
    const { tokens, feeCents } = this.opts.limits();
    if (this.opts.priced && feeCents !== null && this.current.feeCents >= feeCents) return 'fee';
    if (tokens !== null && this.current.tokens >= tokens) return 'tokens';
    return null;
  }

  /** Tokens the task may still spend, or null without a token limit. */
  remainingTokens(): number | null {
    const { tokens } = this.opts.limits();
    return tokens === null ? null : Math.max(0, tokens - this.current.tokens);
  }

  /** Before a model call: throws when the task may not make it. */
  check(): void {
    const kind = this.reached();
    if (kind) throw new SpendLimitReached(kind, this.spent);
  }

  addCall(use: CallUse): void {
    const u = use.usage;
    const reported = u ? u.inputTokens + u.outputTokens : use.billedTokens ?? 0;
    if (reported > 0) {
      this.current.tokens += reported;
    } else {
      this.current.tokens += conservativeTokens(use.sentText) + conservativeTokens(use.receivedText);
      this.current.estimated = true;
    }
    this.changed();
  }

  addFee(cents: number): void {
    if (!Number.isFinite(cents) || cents <= 0) return;
    this.current.feeCents += cents;
    this.changed();
  }

  private changed(): void {
    try {
      this.opts.onChange?.(this.spent);
    } catch {
      // The display of the spending never stops the task.
    }
  }
}

/** A one-shot answer and what it used, as the planner and sub-agents get it. */
export interface MeteredAnswer {
  text: string;
  usage?: Usage;
  feeCents?: number;
  billedTokens?: number;
}

/**
 * One side call of the task (the planner, a sub-agent) counted like a round: refused once a limit
 * is reached, its answer bounded by the tokens left (`call` gets them, undefined without a token
 * limit), and its use added when it ends, whether or not it succeeded.
 */
export async function metered<T extends MeteredAnswer>(
  meter: SpendMeter | undefined,
  sentText: string,
  call: (outputCap?: number) => Promise<T>,
): Promise<T> {
  if (!meter) return call();
  meter.check();
  let answer: T;
  try {
    answer = await call(meter.remainingTokens() ?? undefined);
  } catch (e) {
    meter.addCall({ sentText, receivedText: '' });
    throw e;
  }
  if (answer.feeCents) meter.addFee(answer.feeCents);
  meter.addCall({ ...(answer.usage ? { usage: answer.usage } : {}), billedTokens: answer.billedTokens ?? 0, sentText, receivedText: answer.text });
  return answer;
}
