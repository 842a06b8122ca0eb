// "前情提要": when a conversation's older messages no longer fit the model's window, one model
// call sums them up, and the turn's requests carry that summary in their place.
import type { ChatMessage } from '../providers/types';
import { estimateTokens, fitToBudget } from './record';

export const RECAP_LABEL = '前情提要';
/** What the summary call reads of the left-out messages: their newest part. */
const RECAP_INPUT_CHARS = 60_000;

/** The messages of `history` the budget leaves out of a turn's first request (oldest first). */
export function leftOut(history: readonly ChatMessage[], goal: string, fixedTokens: number, budget: number): number {
  return fitToBudget({ opening: goal, steps: [], prompt: goal, goalNote: '' }, history, fixedTokens, budget).droppedHistory;
}

export function recapPrompt(dropped: readonly ChatMessage[]): string {
  const text = dropped.map((m) => `${m.role === 'user' ? '用户' : '助手'}：${m.content}`).join('\n\n');
  const read = text.length > RECAP_INPUT_CHARS ? text.slice(text.length - RECAP_INPUT_CHARS) : text;
  return (
    `请把下面这段较早的对话写成一段简明的"${RECAP_LABEL}"（不超过 600 字）：保留用户的目标、已确定的事实与决定、` +
    `做过的操作及其结果、尚未完成的事项；只陈述，不评论。\n\n${read}`
  );
}

/** The summary as it leads the history of every request of the turn. */
export function recapMessages(recap: string): ChatMessage[] {
  return [
    { role: 'user', content: `【${RECAP_LABEL}】${recap}` },
    { role: 'assistant', content: '好的，我已了解以上前情。' },
  ];
}

export function recapTokens(messages: readonly ChatMessage[]): number {
  return messages.reduce((n, m) => n + estimateTokens(m.content) + 4, 0);
}
