// Keyword recall over the round log: ASCII words and Chinese character pairs, fixed thresholds.

export interface RoundRecord {
  n: number;
  conv: string;
  role: 'user' | 'assistant';
  text: string;
  ts: number;
}

const RECENT_RECORDS_SKIPPED = 24;
const MAX_RECALLED = 3;
const MIN_SCORE = 3;
const MAX_COUNTED = 3;

/** The distinct terms of a text, in order of first appearance. */
export function termsOf(text: string): string[] {
  const lower = text.toLowerCase();
  const terms = new Set<string>();
  for (const m of lower.matchAll(/[a-z0-9_]{2,}/g)) terms.add(m[0]);
  for (const m of lower.matchAll(/[\u4e00-\u9fff]{2,}/g)) {
    const run = m[0];
    for (let i = 0; i + 1 < run.length; i++) terms.add(run.slice(i, i + 2));
  }
  return Array.from(terms);
}

/** Non-overlapping occurrences of a term, counting stops at three. */
function occurrences(text: string, term: string): number {
  let count = 0;
  let from = 0;
  while (count < MAX_COUNTED) {
    const at = text.indexOf(term, from);
    if (at < 0) break;
    count++;
    from = at + term.length;
  }
  return count;
}


// Every search scans one conversation's records for every term of the turn. Most terms are in
// few records, so each record keeps a bitmap of the character pairs its text holds: a term whose
// pairs are not all marked cannot occur, and only the rest are counted in the text itself.
const PAIR_BITS = 4096;

function pairBit(a: number, b: number): number {
  return (Math.imul(a * 65599 + b, 0x9e3779b1) >>> 0) >>> 20;
}

export interface PreparedRecord {
  lower: string;
  pairs: Uint32Array;
}

function prepareText(text: string): PreparedRecord {
  const lower = text.toLowerCase();
  const pairs = new Uint32Array(PAIR_BITS / 32);
  for (let i = 0; i + 1 < lower.length; i++) {
    const bit = pairBit(lower.charCodeAt(i), lower.charCodeAt(i + 1));
    pairs[bit >>> 5] |= 1 << (bit & 31);
  }
  return { lower, pairs };
}

interface PreparedTerm {
  text: string;
  weight: number;
  bits: number[];
}

function prepareTerm(term: string): PreparedTerm {
  const bits: number[] = [];
  for (let i = 0; i + 1 < term.length; i++) bits.push(pairBit(term.charCodeAt(i), term.charCodeAt(i + 1)));
  return { text: term, weight: term.length >= 3 ? 1.5 : 1, bits };
}

function mayHold(record: PreparedRecord, term: PreparedTerm): boolean {
  for (const bit of term.bits) if ((record.pairs[bit >>> 5] & (1 << (bit & 31))) === 0) return false;
  return true;
}

function scorePrepared(record: PreparedRecord, terms: PreparedTerm[]): number {
  let score = 0;
  for (const term of terms) {
    if (!mayHold(record, term)) continue;
    const w = occurrences(record.lower, term.text);
    if (w) score += w * term.weight;
  }
  return score;
}

/**
 * The best old records of one conversation for a turn text: at most three, scoring at least 3.
 * `cache` keeps each record's prepared text across searches.
 */
export function searchRecords(
  records: readonly RoundRecord[],
  turnText: string,
  conv: string,
  cache?: WeakMap<RoundRecord, PreparedRecord>,
): RoundRecord[] {
  const terms = termsOf(turnText);
  if (terms.length < 2) return [];
  const prepared = terms.map(prepareTerm);
  const mine = records.filter((r) => r.conv === conv);
  const candidates = mine.slice(0, Math.max(0, mine.length - RECENT_RECORDS_SKIPPED));
  const scored: { record: RoundRecord; score: number; order: number }[] = [];
  candidates.forEach((record, order) => {
    let ready = cache?.get(record);
    if (ready === undefined) {
      ready = prepareText(record.text);
      cache?.set(record, ready);
    }
    const score = scorePrepared(ready, prepared);
    if (score >= MIN_SCORE) scored.push({ record, score, order });
  });
  scored.sort((a, b) => b.score - a.score || a.order - b.order);
  return scored.slice(0, MAX_RECALLED).map((s) => s.record);
}

/** The text put before the turn's prompts: the manual list, then the recalled rounds. */
export function recallBlock(manual: readonly string[], recalled: readonly RoundRecord[]): string {
  const manualPart = manual.length
    ? `【全局记忆 · 用户手动维护，始终有效】\n${manual.map((t) => `· ${t}`).join('\n')}\n`
    : '';
  if (recalled.length === 0) return manualPart.trim();
  const rounds = recalled.map((r) => `#${r.n}（${r.role === 'user' ? '用户' : 'AI'}）：${r.text.slice(0, 800)}`).join('\n---\n');
  return `${manualPart}【自动回忆 · 与本请求相关的更早对话，可直接引用】\n${rounds}`;
}

/** A stored line's record, or null when it lacks what a record must have. */
export function validRecord(value: unknown): RoundRecord | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.n !== 'number' || !Number.isFinite(v.n)) return null;
  if (typeof v.conv !== 'string' || typeof v.text !== 'string') return null;
  if (v.role !== 'user' && v.role !== 'assistant') return null;
  return { n: v.n, conv: v.conv, role: v.role, text: v.text, ts: typeof v.ts === 'number' ? v.ts : 0 };
}
