// What is known of each model endpoint from real calls this run: the composer's status reads
// it instead of assuming a model is reachable.
import { useSyncExternalStore } from 'react';
import { MODEL_CALL_EVENT, type ProviderKind } from '../engine';

export interface CallRecord {
  ok: boolean;
  reason: string;
  at: number;
}

interface CallReport extends CallRecord {
  kind: ProviderKind;
  endpoint: string;
  modelId: string;
}

/** Official models are one service whatever base address reached them. */
export function modelHealthKey(kind: string, endpoint: string, modelId: string): string {
  return kind === 'quvera' ? `quvera|${modelId}` : `${kind}|${endpoint.trim()}|${modelId.trim()}`;
}

// Bounded: one entry per model the user has actually called, and never more than this.
const MAX_ENTRIES = 64;
const records = new Map<string, CallRecord>();
const listeners = new Set<() => void>();

export function recordCall(report: CallReport): void {
  const key = modelHealthKey(report.kind, report.endpoint, report.modelId);
  records.delete(key);
  records.set(key, { ok: report.ok, reason: report.reason, at: report.at });
  while (records.size > MAX_ENTRIES) records.delete(records.keys().next().value as string);
  for (const l of [...listeners]) l();
}

function isReport(v: unknown): v is CallReport {
  const r = v as CallReport | null;
  return !!r && typeof r.kind === 'string' && typeof r.endpoint === 'string' && typeof r.modelId === 'string' && typeof r.ok === 'boolean';
}

if (typeof window !== 'undefined') {
  window.addEventListener(MODEL_CALL_EVENT, (e) => {
    const detail = (e as CustomEvent).detail;
    if (isReport(detail)) recordCall({ ...detail, reason: String(detail.reason ?? ''), at: Number(detail.at) || Date.now() });
  });
}

function subscribe(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

export function useCallRecord(key: string): CallRecord | undefined {
  return useSyncExternalStore(subscribe, () => records.get(key));
}
