// "前情提要": when a conversation's older messages no longer fit the model's window, one model
// call sums them up, and the turn's requests carry that summary in their place.
import type { ChatMessage } from '../providers/types';
import type { KeyValueStorage } from '../state/types';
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

const KEPT_KEY = 'quv.recaps';
/** Conversations whose summary is kept for their next turn; the least recent is forgotten. */
const MAX_KEPT = 50;

/** A summary kept for a conversation: it covers the first `covers` messages of its history. */
interface KeptRecap {
  cid: string;
  covers: number;
  /** The start of the first covered message, so a different history is not taken for it. */
  first: string;
  text: string;
}

function keptList(storage: KeyValueStorage | null): KeptRecap[] {
  try {
    const list: unknown = JSON.parse(storage?.getItem(KEPT_KEY) ?? '[]');
    return Array.isArray(list) ? (list as KeptRecap[]).filter((r) => r && typeof r.cid === 'string' && typeof r.text === 'string') : [];
  } catch {
    return [];
  }
}

/**
 * What the summary call is asked: the kept summary of the same conversation, when there is
 * one, stands for the messages it covers, so a turn only sums up what newly fell out.
 */
export function recapRequest(
  storage: KeyValueStorage | null,
  cid: string | undefined,
  dropped: readonly ChatMessage[],
): { prompt: string | null; reuse: string | null } {
  const kept = cid ? keptList(storage).find((r) => r.cid === cid) : undefined;
  const same = kept && kept.covers <= dropped.length && dropped[0]?.content.slice(0, 200) === kept.first;
  if (kept && same && kept.covers === dropped.length) return { prompt: null, reuse: kept.text };
  const rest = same ? dropped.slice(kept.covers) : dropped;
  const before: ChatMessage[] = same ? [{ role: 'assistant', content: `（此前的${RECAP_LABEL}）${kept.text}` }] : [];
  return { prompt: recapPrompt([...before, ...rest]), reuse: null };
}

export function keepRecap(storage: KeyValueStorage | null, cid: string | undefined, dropped: readonly ChatMessage[], text: string): void {
  if (!storage || !cid) return;
  const list = keptList(storage).filter((r) => r.cid !== cid);
  list.push({ cid, covers: dropped.length, first: dropped[0]?.content.slice(0, 200) ?? '', text });
  try {
    storage.setItem(KEPT_KEY, JSON.stringify(list.slice(-MAX_KEPT)));
  } catch {
    // Not kept, the next turn sums the messages up again.
  }
}
