// Per-model tally of models reached with the user's own key (not billed by the vendor).

export const EXTERNAL_USAGE_KEY = 'quvera.usage.ext';

export interface ExternalUsage {
  calls: number;
  inTok: number;
  outTok: number;
}

export function addExternalUsage(modelId: string, inputTokens: number, outputTokens: number): void {
  try {
    if (typeof localStorage === 'undefined') return;
    let tally: Record<string, ExternalUsage> = {};
    try {
      const parsed: unknown = JSON.parse(localStorage.getItem(EXTERNAL_USAGE_KEY) ?? '{}');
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
    localStorage.setItem(EXTERNAL_USAGE_KEY, JSON.stringify(tally));
  } catch {
    // A storage failure is ignored.
  }
}
