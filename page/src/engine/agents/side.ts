// The one-shot model call that sub-agents and roundtable speakers use.
import { completeWithSystem } from '../providers/build';
import type { Usage } from '../providers/types';
import type { Settings } from '../state/types';

interface SideAnswer {
  ok: boolean;
  text: string;
  /** What the call used and was billed, when known (see Completion). */
  usage?: Usage;
  feeCents?: number;
  billedTokens?: number;
}

/** `outputCap`: the most tokens the answer may take (what the task has left to spend). */
export type SideCompletion = (settings: Settings, system: string, user: string, signal?: AbortSignal, outputCap?: number) => Promise<SideAnswer>;

/** Effort "fast", a 120-second limit that ends with what arrived so far, deltas ignored. */
export const sideCompletion: SideCompletion = (settings, system, user, signal, outputCap) => completeWithSystem(settings, system, user, signal, outputCap);

export function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === 'string' ? e : String(e ?? '');
}
