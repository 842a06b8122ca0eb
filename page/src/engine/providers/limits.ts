// What model families accept: their own output limit and the form of thinking they take. A
// model not listed here gets the plain request; a refusal that names a limit or a form is read
// (readRefusal) and the request is sent once more, corrected.
import type { RequestAdjust } from './types';

export type ThinkingForm = 'adaptive' | 'budget' | 'none';

export interface ModelLimits {
  maxOutput?: number;
  thinking: ThinkingForm;
}

/** The smallest thinking budget the Anthropic messages API takes. */
export const MIN_THINKING_BUDGET = 1024;

// Matched in order against the id as typed (routers put "anthropic/" before it and write
// "4.6" for "4-6"); the first match wins.
const FAMILIES: readonly [RegExp, ModelLimits][] = [
  [/claude-(opus|sonnet|haiku)-([5-9]|\d\d)(?!\d)|claude-(mythos|fable)|claude-opus-4[-.]([7-9]|1\d)(?!\d)/i, { maxOutput: 128000, thinking: 'adaptive' }],
  [/claude-opus-4[-.]6(?!\d)/i, { maxOutput: 128000, thinking: 'adaptive' }],
  [/claude-sonnet-4[-.]6(?!\d)/i, { maxOutput: 64000, thinking: 'adaptive' }],
  [/claude-(opus|sonnet|haiku)-4[-.]5(?!\d)/i, { maxOutput: 64000, thinking: 'budget' }],
  [/claude-opus-4/i, { maxOutput: 32000, thinking: 'budget' }],
  [/claude-sonnet-4/i, { maxOutput: 64000, thinking: 'budget' }],
  [/claude-3[-.]7/i, { maxOutput: 64000, thinking: 'budget' }],
  [/claude-3[-.]5/i, { maxOutput: 8192, thinking: 'none' }],
  [/claude-3/i, { maxOutput: 4096, thinking: 'none' }],
  [/deepseek-chat/i, { maxOutput: 8192, thinking: 'budget' }],
  [/deepseek-reasoner/i, { maxOutput: 65536, thinking: 'budget' }],
];

export function modelLimits(modelId: string): ModelLimits {
  return FAMILIES.find(([pattern]) => pattern.test(modelId))?.[1] ?? { thinking: 'budget' };
}

const LIMIT_SAYINGS: readonly RegExp[] = [
  // Anthropic: "max_tokens: 64000 > 32000, which is the maximum allowed number of output tokens"
  /max_tokens:?\s*\d+\s*>\s*(\d+),?\s*which is the maximum/i,
  // OpenAI: "This model supports at most 16384 completion tokens"
  /supports at most (\d+) (?:completion|output) tokens/i,
  // DeepSeek and others: "the valid range of max_tokens is [1, 8192]"
  /range of max_tokens is \[\s*\d+\s*,\s*(\d+)\s*\]/i,
  /max_tokens[^\d]{0,60}(?:less than or equal to|at most|<=|not exceed|maximum(?: value)? (?:is|of))\s*(\d+)/i,
];

/**
 * The correction a 400's text asks for, or null when it names nothing this client can change.
 * `current` is what the refused request used, so a correction that changes nothing is not one.
 */
export function readRefusal(text: string | undefined, current: RequestAdjust): RequestAdjust | null {
  if (!text) return null;
  for (const pattern of LIMIT_SAYINGS) {
    const limit = Number(pattern.exec(text)?.[1]);
    if (limit > 0 && limit !== current.maxOutput) return { ...current, maxOutput: limit };
  }
  if (/adaptive/i.test(text) && /thinking/i.test(text) && current.thinking !== 'adaptive') return { ...current, thinking: 'adaptive' };
  if (/budget_tokens/i.test(text) && /max_tokens/i.test(text) && current.thinking !== 'none') return { ...current, thinking: 'none' };
  if (/thinking/i.test(text) && /not supported|unsupported|does not support|not permitted|unknown|invalid/i.test(text) && current.thinking !== 'none') {
    return { ...current, thinking: 'none' };
  }
  return null;
}
