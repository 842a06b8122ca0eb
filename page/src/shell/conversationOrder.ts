// Which conversations the sidebar lists, and in what order.
import type { Conversation } from '../engine';

const LISTED_CONVERSATIONS = 12;

function sortKey(c: Conversation): number {
  return c.pinned ? (c.pinnedAt ?? c.updatedAt) : c.updatedAt;
}

export function listedConversations(conversations: readonly Conversation[]): Conversation[] {
  return conversations
    .filter((c) => !c.archived)
    .sort((a, b) => {
      if (!!a.pinned !== !!b.pinned) return a.pinned ? -1 : 1;
      return sortKey(b) - sortKey(a) || b.updatedAt - a.updatedAt;
    })
    .slice(0, LISTED_CONVERSATIONS);
}
