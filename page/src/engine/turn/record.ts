// The turn's own record as the model reads it in every round, and the context budget that decides
// how much of it, and of the conversation before it, goes with a request.
import type { ChatMessage, NativeCall } from '../providers/types';
import type { ToolResult } from '../tools/executor';

/** What one call of a round gave; `callId` names the native call it answers. */
export interface StepResult {
  callId?: string;
  text: string;
}

/** One round of the task: the model's reply (its calls included) and what the calls gave. */
export interface RecordStep {
  reply: string;
  /** The reply's native calls; absent when it called by text tag. */
  calls?: NativeCall[];
  results: StepResult[];
}

export interface TurnRecord {
  /** The user's message as the task's first round sent it. */
  opening: string;
  /** Every round so far, oldest first; the newest is never shortened. */
  steps: RecordStep[];
  /** The newest round's prompt in text form: the goal in front of the newest result. */
  prompt: string;
  /** What follows native results of the newest round: the goal line alone. */
  goalNote: string;
}

/** What a round answered: its text and the native calls it made, if any. */
export interface RoundReply {
  text: string;
  calls?: NativeCall[];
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

function stepMessages(step: RecordStep, native: boolean): ChatMessage[] {
  if (native && step.calls?.length) {
    return [
      { role: 'assistant', content: step.reply, toolCalls: step.calls },
      ...step.results.map((r): ChatMessage => ({ role: 'tool', content: r.text, toolCallId: r.callId ?? '' })),
    ];
  }
  // Native calls read back as text tags once a model is asked by text tag (after a refusal).
  const tags = (step.calls ?? []).map((c) => `[TOOL:${c.name}]${c.arguments || '{}'}`).join('\n');
  return [
    { role: 'assistant', content: tags ? `${step.reply}${step.reply ? '\n' : ''}${tags}` : step.reply },
    { role: 'user', content: step.results.map((r) => r.text).join('\n') },
  ];
}

/**
 * The record as messages: each earlier round as the reply and its results, in the protocol's
 * form when `native`; the newest result is followed (or, as text, led) by the goal line.
 */
function recordMessages(record: TurnRecord, native = false): ChatMessage[] {
  const out: ChatMessage[] = [{ role: 'user', content: record.opening }];
  const { steps } = record;
  if (steps.length === 0) return out;
  for (const step of steps.slice(0, -1)) out.push(...stepMessages(step, native));
  const newest = steps[steps.length - 1];
  if (native && newest.calls?.length) out.push(...stepMessages(newest, true), { role: 'user', content: record.goalNote });
  else out.push({ ...stepMessages(newest, false)[0] }, { role: 'user', content: record.prompt });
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
export function fitToBudget(
  record: TurnRecord,
  history: readonly ChatMessage[],
  fixedTokens: number,
  budget: number,
  native = false,
): Fitted {
  const room = Math.max(0, budget - fixedTokens);
  const sizes = history.map(messageTokens);
  let keptFrom = history.length;
  let historyTokens = 0;
  while (keptFrom > 0 && historyTokens + sizes[keptFrom - 1] <= room / 2) historyTokens += sizes[--keptFrom];

  const newest = record.steps[record.steps.length - 1];
  const older = record.steps.slice(0, -1).map((s) => ({ ...s, results: s.results.map((r) => ({ ...r })) }));
  const build = () => recordMessages({ ...record, steps: newest ? [...older, newest] : [] }, native);
  const cost = (list: ChatMessage[]) => list.reduce((sum, m) => sum + messageTokens(m), 0);
  let turnTokens = cost(build());
  const fits = () => historyTokens + turnTokens <= room;
  // Older history may use what the turn leaves over.
  while (keptFrom > 0 && historyTokens + sizes[keptFrom - 1] + turnTokens <= room) historyTokens += sizes[--keptFrom];
  for (const step of older) {
    for (const r of step.results) {
      if (fits()) break;
      const short = shortened(r.text);
      turnTokens -= estimateTokens(r.text) - estimateTokens(short);
      r.text = short;
    }
  }
  // Each old round costs exactly its own messages: the opening and the newest stay as they are.
  let dropped = 0;
  while (dropped < older.length && !fits()) turnTokens -= cost(stepMessages(older[dropped++], native));
  older.splice(0, dropped);
  let turn = build();
  if (!fits() && newest) {
    // The compact form: the text prompt already names the goal and the newest result.
    turn = [{ role: 'user', content: record.prompt }];
    turnTokens = cost(turn);
  }
  while (keptFrom < history.length && !fits()) historyTokens -= sizes[keptFrom++];
  return { history: history.slice(keptFrom), turn, droppedHistory: keptFrom };
}
