// The command palette's commands and its filter.
import { fuzzyMatch, type Action, type AppState, type Conversation } from '../engine';
import { BLANK_PAGE } from '../features/preview/address';
import { exportConversations } from '../features/chat/export/exportConversations';
import { revealMessage } from '../features/chat/revealMessage';
import type { HistorySearchHit } from '../host/records';

export interface PaletteCommand {
  id: string;
  label: string;
  hint?: string;
  group: string;
  /** The actions to dispatch, in order; absent for commands that only change the query. */
  action?: Action | readonly Action[];
  /** A command that replaces the query instead of closing the palette. */
  query?: string;
  /** Where the words searched for were found in the conversation. */
  excerpt?: string;
  /** Work beyond the state, run after the actions (an export through the save dialog). */
  run?: () => void;
}

export function paletteCommands(state: Pick<AppState, 'settings' | 'conversations'>): PaletteCommand[] {
  const full = state.settings.executionMode === 'full_access';
  return [
    { id: 'new', label: '新建任务', hint: 'Ctrl N', group: '操作', action: { type: 'new_conversation' } },
    { id: 'settings', label: '打开设置', group: '操作', action: { type: 'set_settings', open: true } },
    { id: 'inspector', label: '切换检查器', hint: 'Ctrl I', group: '操作', action: { type: 'toggle_inspector' } },
    {
      id: 'mode',
      label: full ? '关闭完全访问模式' : '开启完全访问模式',
      group: '模式',
      action: { type: 'patch_settings', patch: { executionMode: full ? 'request' : 'full_access' } },
    },
    { id: 'search', label: '搜索对话内容…', group: '搜索', query: '对话：' },
    { id: 'projects', label: '打开项目视图', group: '导航', action: { type: 'set_view', view: 'projects' } },
    {
      id: 'browser',
      label: '打开内置浏览器',
      group: '导航',
      // The preview zone beside the chat shows web pages; a blank one asks for the address.
      action: [
        { type: 'set_view', view: 'chat' },
        { type: 'task_preview_set', title: '内置浏览器', url: BLANK_PAGE, html: null, text: null, path: null },
      ],
    },
    { id: 'chat', label: '转到对话', group: '导航', action: { type: 'set_view', view: 'chat' } },
    ...state.conversations.map((c) => ({
      id: `conv:${c.id}`,
      label: `对话：${c.title}`,
      group: '对话',
      action: { type: 'open_conversation', id: c.id } as Action,
    })),
    // Last, so that the short list of an empty query keeps the everyday commands and recent chats.
    ...(['md', 'html'] as const).map((format) => ({
      id: `export:${format}`,
      label: `导出全部对话为 ${format === 'md' ? 'Markdown' : 'HTML'}`,
      group: '操作',
      run: () => void exportConversations(state.conversations, format),
    })),
  ];
}

const MAX_SHOWN = 12;
const SEARCH_PREFIX = '对话：';
const SNIPPET_AROUND = 12;

/** Where a conversation's messages hold `needle` (compared case-insensitively): the message and a short excerpt. */
function excerptOf(conversation: Pick<Conversation, 'messages'>, needle: string): { excerpt: string; messageId: string } | null {
  const lower = needle.toLowerCase();
  for (const m of conversation.messages) {
    const text = m.text ?? '';
    const at = text.toLowerCase().indexOf(lower);
    if (at < 0) continue;
    const start = Math.max(0, at - SNIPPET_AROUND);
    const end = Math.min(text.length, at + needle.length + SNIPPET_AROUND);
    const excerpt = `${start > 0 ? '…' : ''}${text.slice(start, end).replace(/\s+/g, ' ')}${end < text.length ? '…' : ''}`;
    return { excerpt, messageId: m.id };
  }
  return null;
}

/** The words searched for in the conversations' text: what follows "对话：", or the whole query. */
export function searchNeedle(query: string): string {
  return (query.startsWith(SEARCH_PREFIX) ? query.slice(SEARCH_PREFIX.length) : query).trim();
}

/**
 * The commands whose label matches, then the conversations whose messages contain the words
 * typed (after "对话：" when the search command put it there), each with the place it was found.
 * `found` is what the program's own search over the whole history answered for these words;
 * without it the conversations in memory are looked through.
 */
export function filterCommands(
  commands: readonly PaletteCommand[],
  query: string,
  conversations: readonly Pick<Conversation, 'id' | 'title' | 'messages'>[] = [],
  found: readonly HistorySearchHit[] | null = null,
): PaletteCommand[] {
  if (query.trim() === '') return commands.slice(0, 9);
  const matched = commands.filter((c) => fuzzyMatch(query, c.label)).slice(0, MAX_SHOWN);
  const needle = searchNeedle(query);
  if (!needle) return matched;
  const hits: PaletteCommand[] = [];
  const hit = (c: Pick<Conversation, 'id' | 'title'>, excerpt: string, messageId: string) =>
    hits.push({
      id: `hit:${c.id}`,
      label: `${SEARCH_PREFIX}${c.title}`,
      excerpt: excerpt.replace(/\s+/g, ' '),
      group: '对话内容',
      action: { type: 'open_conversation', id: c.id },
      // The conversation opens at the message found, not at its end.
      run: () => revealMessage(c.id, messageId, needle),
    });
  if (found) {
    const byId = new Map(conversations.map((c) => [c.id, c]));
    const seen = new Set<string>();
    for (const f of found) {
      if (matched.length + hits.length >= MAX_SHOWN) break;
      const c = byId.get(f.conversationId);
      if (!c || seen.has(c.id)) continue;
      seen.add(c.id);
      hit(c, f.snippet, f.messageId);
    }
    return [...matched, ...hits];
  }
  for (const c of conversations) {
    if (matched.length + hits.length >= MAX_SHOWN) break;
    const excerpt = excerptOf(c, needle);
    if (excerpt !== null) hit(c, excerpt.excerpt, excerpt.messageId);
  }
  return [...matched, ...hits];
}
