// The turn's own record as the model reads it in every round, and the context budget that decides
// how much of it, and of the conversation before it, goes with a request.
import type { ChatMessage } from '../providers/types';
import type { ToolResult } from '../tools/executor';

/** One earlier round of the task: the model's reply (its call included) and what the call gave. */
export interface RecordStep {
  reply: string;
  result: string;
}

export interface TurnRecord {
  /** The user's message as the task's first round sent it. */
  opening: string;
  /** Earlier rounds, oldest first, except the newest. */
  steps: RecordStep[];
  /** The newest round's reply and the prompt that carries the goal and the newest result. */
  newest?: { reply: string; prompt: string };
}

export const OMITTED_NOTE = '…（已省略，需要时可重新调用工具获取）';
/** What a picture costs in the estimate: services bill a full-detail screenshot at about this. */
const IMAGE_TOKENS = 1600;

export function resultText(name: string, result: ToolResult): string {
  return `工具结果——${name}（ok=${result.ok}）：${result.summary}`;
}

/** The estimate every budget here is counted in: one token per three characters, begun counted. */
export function estimateTokens(text: string): number {
  return Math.ceil(text.length / 3);
}

function messageTokens(m: ChatMessage): number {
  return estimateTokens(m.content) + (m.images?.length ?? 0) * IMAGE_TOKENS + 4;
}

/** The record as plain messages: each earlier round as the reply followed by its result. */
export function recordMessages(record: TurnRecord): ChatMessage[] {
  if (!record.newest) return [{ role: 'user', content: record.opening }];
  const out: ChatMessage[] = [{ role: 'user', content: record.opening }];
  for (const step of record.steps) out.push({ role: 'assistant', content: step.reply }, { role: 'user', content: step.result });
  out.push({ role: 'assistant', content: record.newest.reply }, { role: 'user', content: record.newest.prompt });
  return out;
}

/** A result cut to its first and last lines, with a note that the tool can be called again. */
export function shortened(text: string): string {
  const lines = text.split('\n');
  const first = lines[0].slice(0, 200);
  const last = lines.length > 1 ? lines[lines.length - 1].slice(-200) : '';
  const kept = last ? `${first}\n${OMITTED_NOTE}\n${last}` : `${first}${OMITTED_NOTE}`;
  return kept.length < text.length ? kept : text;
}

export interface Fitted {
  history: ChatMessage[];
  turn: ChatMessage[];
  /** Older messages of the conversation that did not fit. */
  droppedHistory: number;
}

/**
 * What fits in `budget` tokens beside `fixedTokens` (system prompt, recall): history is given at
 * most half the budget, newest first; the turn's record then shrinks its oldest results, then
 * gives up whole old rounds down to its compact form (goal and newest result); only then does
 * history give up the rest of its room. The goal, the newest result and the user's message stay.
 */
export function fitToBudget(record: TurnRecord, history: readonly ChatMessage[], fixedTokens: number, budget: number): Fitted {
  const room = Math.max(0, budget - fixedTokens);
  const sizes = history.map(messageTokens);
  let keptFrom = history.length;
  let historyTokens = 0;
  while (keptFrom > 0 && historyTokens + sizes[keptFrom - 1] <= room / 2) historyTokens += sizes[--keptFrom];

  const steps = record.steps.map((s) => ({ ...s }));
  const cost = (list: RecordStep[]) => recordMessages({ ...record, steps: list }).reduce((sum, m) => sum + messageTokens(m), 0);
  let turnTokens = cost(steps);
  const fits = () => historyTokens + turnTokens <= room;
  // Older history may use what the turn leaves over.
  const growHistory = () => {
    while (keptFrom > 0 && historyTokens + sizes[keptFrom - 1] + turnTokens <= room) historyTokens += sizes[--keptFrom];
  };
  growHistory();
  for (let i = 0; i < steps.length && !fits(); i++) {
    const short = shortened(steps[i].result);
    if (short === steps[i].result) continue;
    turnTokens -= estimateTokens(steps[i].result) - estimateTokens(short);
    steps[i].result = short;
  }
  while (steps.length > 0 && !fits()) {
    const gone = steps.shift()!;
    turnTokens -= estimateTokens(gone.reply) + estimateTokens(gone.result) + 8;
  }
  let turn = recordMessages({ ...record, steps });
  if (!fits() && record.newest) {
    // The compact form: the newest prompt already names the goal and the newest result.
    turn = [{ role: 'user', content: record.newest.prompt }];
    turnTokens = messageTokens(turn[0]);
  }
  while (keptFrom < history.length && !fits()) historyTokens -= sizes[keptFrom++];
  return { history: history.slice(keptFrom), turn, droppedHistory: keptFrom };
}
