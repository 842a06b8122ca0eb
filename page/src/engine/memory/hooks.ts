// Memory as the turn loop uses it: recall before the first model call, record both sides.
import type { MemoryHooks } from '../turn/hooks';
import { appendRound, buildRecallBlock, conversationKey, loadRounds, searchRounds } from './store';

export const memoryHooks: MemoryHooks = {
  async recall(turnText, conversationId) {
    await loadRounds();
    const found = searchRounds(turnText, conversationKey(conversationId));
    return { numbers: found.map((r) => r.n), block: buildRecallBlock(found) };
  },
  recordUser(turnText, conversationId) {
    appendRound(conversationKey(conversationId), 'user', turnText);
  },
  recordAssistant(answer, conversationId) {
    appendRound(conversationKey(conversationId), 'assistant', answer ?? '');
  },
};
