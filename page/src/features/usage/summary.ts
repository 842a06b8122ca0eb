// The vendor's usage summary, normalised: every number defaults to 0 and every text to ""
// when missing or of the wrong type; a day list may come as an array or keyed by day.

interface DayUsage {
  t: string;
  calls: number;
  input_tokens: number;
  output_tokens: number;
  tokens: number;
  cost: number;
}

interface ModelUsage {
  model: string;
  calls: number;
  tokens: number;
  cost: number;
  days: DayUsage[];
}

interface RecentCall {
  at: string;
  model: string;
  tokens: number;
  cost: number;
}

export interface UsageSummary {
  totalCalls: number;
  totalTokens: number;
  totalCost: number;
  models: ModelUsage[];
  days: DayUsage[];
  recent: RecentCall[];
}

type Obj = Record<string, unknown>;

function isObj(v: unknown): v is Obj {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}

function num(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function day(v: unknown, key?: string): DayUsage {
  const o = isObj(v) ? v : {};
  return {
    t: key ?? text(o.t),
    calls: num(o.calls),
    input_tokens: num(o.input_tokens),
    output_tokens: num(o.output_tokens),
    tokens: num(o.tokens),
    cost: num(o.cost),
  };
}

function normalizeDays(v: unknown): DayUsage[] {
  if (Array.isArray(v)) return v.map((d) => day(d));
  if (isObj(v)) return Object.entries(v).map(([k, d]) => day(d, k));
  return [];
}

function list(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

/** Null unless the answer is a JSON object. */
export function normalizeSummary(raw: unknown): UsageSummary | null {
  if (!isObj(raw)) return null;
  return {
    totalCalls: num(raw.totalCalls),
    totalTokens: num(raw.totalTokens),
    totalCost: num(raw.totalCost),
    models: list(raw.models).map((m) => {
      const o = isObj(m) ? m : {};
      return {
        model: typeof o.model === 'string' ? o.model : '?',
        calls: num(o.calls),
        tokens: num(o.tokens),
        cost: num(o.cost),
        days: normalizeDays(o.days),
      };
    }),
    days: normalizeDays(raw.days),
    recent: list(raw.recent).map((r) => {
      const o = isObj(r) ? r : {};
      return { at: text(o.at), model: text(o.model), tokens: num(o.tokens), cost: num(o.cost) };
    }),
  };
}

/** Sums of input and output tokens over every model's days. */
export function tokenSums(s: UsageSummary): { input: number; output: number } {
  let input = 0;
  let output = 0;
  for (const m of s.models) {
    for (const d of m.days) {
      input += d.input_tokens;
      output += d.output_tokens;
    }
  }
  return { input, output };
}
