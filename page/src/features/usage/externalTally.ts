// Reading the per-model tally of own-key models (written by the turn loop after each call).
import { readKey } from '../../ui/storage';

const EXTERNAL_USAGE_KEY = 'quvera.usage.ext';

export interface ExternalRow {
  model: string;
  calls: number;
  inTok: number;
  outTok: number;
}

const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** A corrupt tally reads as empty (the next increment rewrites it). */
export function readExternalTally(): ExternalRow[] {
  try {
    const parsed: unknown = JSON.parse(readKey(EXTERNAL_USAGE_KEY) ?? '{}');
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return [];
    return Object.entries(parsed as Record<string, unknown>)
      .filter(([, v]) => v && typeof v === 'object')
      .map(([model, v]) => {
        const o = v as Record<string, unknown>;
        return { model, calls: n(o.calls), inTok: n(o.inTok), outTok: n(o.outTok) };
      });
  } catch {
    return [];
  }
}
