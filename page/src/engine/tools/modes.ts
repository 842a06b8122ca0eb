// The three execution modes: how much the agent may do without asking.
import type { ExecutionMode } from '../state/types';

export interface ModeInfo {
  mode: ExecutionMode;
  label: string;
  shortLabel: string;
  description: string;
  composerHint: string;
  promptRule: string;
}

export const EXECUTION_MODES: readonly ModeInfo[] = [
  {
    mode: 'chat',
    label: '对话模式',
    shortLabel: '对话',
    description: '不操作电脑 · 仅聊天与搜索',
    composerHint: '对话模式：不操作电脑',
    promptRule: '对话模式：不得请求任何本地工具。',
  },
  {
    mode: 'request',
    label: '请求确认',
    shortLabel: '请求确认',
    description: '可规划操作 · 工具调用前征求同意',
    composerHint: '请求确认：工具调用前会征求同意',
    promptRule: '请求确认模式：调用工具前会征求用户同意。',
  },
  {
    mode: 'full_access',
    label: '完全访问',
    shortLabel: '完全访问',
    description: '在授权工作区内自主执行 · 高风险仍需确认',
    composerHint: '完全访问：Agent 将在授权范围内自主执行',
    promptRule: '完全访问模式：授权范围内自主执行，高风险操作仍需确认。',
  },
];

export const MODE_SETTINGS_TITLE = '执行模式';
export const MODE_SETTINGS_NOTE = '控制 Agent 对本机的操作权限';
export const CHAT_MODE_PLACEHOLDER = '对话…（当前为对话模式，不操作电脑）';
export const DEFAULT_PLACEHOLDER = '描述目标，Enter 发送，Shift+Enter 换行';

export function modeInfo(mode: string | undefined): ModeInfo {
  return EXECUTION_MODES.find((m) => m.mode === mode) ?? EXECUTION_MODES[1];
}

/** The command palette's switch between full access and asking first. */
export function fullAccessToggle(mode: ExecutionMode): { id: string; group: string; label: string; next: ExecutionMode } {
  const on = mode === 'full_access';
  return {
    id: 'toggle-full-access',
    group: '模式',
    label: on ? '关闭完全访问模式' : '开启完全访问模式',
    next: on ? 'request' : 'full_access',
  };
}

/** Whether a request of this risk is allowed at once in this mode, without asking. */
export function autoAllowed(mode: string | undefined, risk: string): boolean {
  return mode === 'full_access' && risk !== 'high' && risk !== 'critical';
}
