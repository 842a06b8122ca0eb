// Which earlier messages go with a turn: newest first. How many of them a request carries is
// decided per request by the model's context budget (record.ts); the bounds here only keep a
// very long conversation from being copied whole into every turn.
import type { ChatMessage } from '../providers/types';
import type { Message } from '../state/types';

const HISTORY_MAX_MESSAGES = 400;
const HISTORY_MAX_CHARS = 1_200_000;
const HISTORY_MAX_PER_MESSAGE = 60_000;

export function selectHistory(messages: readonly Message[] | null | undefined): ChatMessage[] {
  const picked: ChatMessage[] = [];
  let total = 0;
  const list = messages ?? [];
  for (let i = list.length - 1; i >= 0 && picked.length < HISTORY_MAX_MESSAGES; i--) {
    const m = list[i];
    if (!m || m.streaming || typeof m.text !== 'string' || !m.text.trim()) continue;
    const content = m.text.slice(0, HISTORY_MAX_PER_MESSAGE);
    if (total + content.length > HISTORY_MAX_CHARS) break;
    total += content.length;
    picked.push({ role: m.role === 'user' ? 'user' : 'assistant', content });
  }
  return picked.reverse();
}
