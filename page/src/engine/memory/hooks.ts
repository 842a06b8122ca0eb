// Memory as the turn loop uses it: recall before the first model call, record both sides.
import type { MemoryHooks } from '../turn/hooks';
import { conversationKey, type MemoryStore } from './store';

export function memoryHooksOf(store: MemoryStore): MemoryHooks {
  return {
    async recall(turnText, conversationId) {
      await store.loadRounds();
      const found = store.searchRounds(turnText, conversationKey(conversationId));
      return { numbers: found.map((r) => r.n), block: store.buildRecallBlock(found) };
    },
    recordUser(turnText, conversationId) {
      store.appendRound(conversationKey(conversationId), 'user', turnText);
    },
    recordAssistant(answer, conversationId) {
      store.appendRound(conversationKey(conversationId), 'assistant', answer ?? '');
    },
  };
}
