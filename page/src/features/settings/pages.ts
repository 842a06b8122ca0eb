// The settings pages in side-list order, and the page shown, kept while the Page runs.

export type SettingsPageId =
  | 'general'
  | 'models'
  | 'browser'
  | 'computer'
  | 'shortcuts'
  | 'memory'
  | 'subagents'
  | 'plugins'
  | 'mcp'
  | 'skills'
  | 'commands'
  | 'hooks'
  | 'usage'
  | 'account'
  | 'privacy'
  | 'about'
  | 'plans';

export const PAGE_GROUPS: { title: string; pages: { id: SettingsPageId; label: string }[] }[] = [
  {
    title: '基础设置',
    pages: [
      { id: 'general', label: '常规外观' },
      { id: 'models', label: '模型设置' },
      { id: 'browser', label: '浏览器控制' },
      { id: 'computer', label: '电脑控制' },
      { id: 'shortcuts', label: '键盘快捷键' },
    ],
  },
  {
    title: 'Agent能力',
    pages: [
      { id: 'memory', label: '记忆' },
      { id: 'subagents', label: '子智能体' },
      { id: 'plugins', label: '插件' },
      { id: 'mcp', label: 'MCP 服务器' },
      { id: 'skills', label: '技能' },
      { id: 'commands', label: '命令' },
      { id: 'hooks', label: '钩子' },
    ],
  },
  {
    title: '数据与统计',
    pages: [
      { id: 'usage', label: '使用统计' },
      { id: 'account', label: '账号' },
      { id: 'privacy', label: '隐私' },
      { id: 'about', label: '关于Agent' },
      { id: 'plans', label: '套餐与订阅' },
    ],
  },
];

export function pageLabel(id: string): string {
  for (const g of PAGE_GROUPS) for (const p of g.pages) if (p.id === id) return p.label;
  return '设置';
}

// Module-level so that closing and reopening the settings returns to the same page.
let current: string = 'general';
const listeners = new Set<() => void>();

export function currentSettingsPage(): string {
  return current;
}

export function showSettingsPage(id: string): void {
  if (!id || id === current) return;
  current = id;
  for (const l of listeners) l();
}

export function subscribeSettingsPage(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
