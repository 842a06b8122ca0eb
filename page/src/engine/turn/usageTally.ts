// Per-model tally of models reached with the user's own key (not billed by the vendor).
import type { KeyValueStorage } from '../permissions/gate';

export const EXTERNAL_USAGE_KEY = 'quvera.usage.ext';

interface ExternalUsage {
  calls: number;
  inTok: number;
  outTok: number;
}

export function addExternalUsage(storage: KeyValueStorage | null, modelId: string, inputTokens: number, outputTokens: number): void {
  try {
    if (!storage) return;
    let tally: Record<string, ExternalUsage> = {};
    try {
      const parsed: unknown = JSON.parse(storage.getItem(EXTERNAL_USAGE_KEY) ?? '{}');
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) tally = parsed as Record<string, ExternalUsage>;
    } catch {
      tally = {};
    }
    const entry = tally[modelId] ?? { calls: 0, inTok: 0, outTok: 0 };
    tally[modelId] = {
      calls: (Number(entry.calls) || 0) + 1,
      inTok: (Number(entry.inTok) || 0) + inputTokens,
      outTok: (Number(entry.outTok) || 0) + outputTokens,
    };
    storage.setItem(EXTERNAL_USAGE_KEY, JSON.stringify(tally));
  } catch {
    // A storage failure is ignored.
  }
}
