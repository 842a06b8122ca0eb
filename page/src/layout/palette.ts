// The command palette's commands and its filter.
import { fuzzyMatch, type Action, type AppState } from '../engine';

export interface PaletteCommand {
  id: string;
  label: string;
  hint?: string;
  group: string;
  /** The action to dispatch; absent for commands that only change the query. */
  action?: Action;
  /** A command that replaces the query instead of closing the palette. */
  query?: string;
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
    { id: 'browser', label: '打开内置浏览器', group: '导航', action: { type: 'set_view', view: 'plugins' } },
    { id: 'chat', label: '转到对话', group: '导航', action: { type: 'set_view', view: 'chat' } },
    ...state.conversations.map((c) => ({
      id: `conv:${c.id}`,
      label: `对话：${c.title}`,
      group: '对话',
      action: { type: 'open_conversation', id: c.id } as Action,
    })),
  ];
}

export function filterCommands(commands: readonly PaletteCommand[], query: string): PaletteCommand[] {
  if (query.trim() === '') return commands.slice(0, 9);
  return commands.filter((c) => fuzzyMatch(query, c.label)).slice(0, 12);
}
