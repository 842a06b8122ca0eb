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

const EXECUTION_MODES: readonly ModeInfo[] = [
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

export function modeInfo(mode: string | undefined): ModeInfo {
  return EXECUTION_MODES.find((m) => m.mode === mode) ?? EXECUTION_MODES[1];
}

/** Whether a request of this risk is allowed at once in this mode, without asking. */
export function autoAllowed(mode: string | undefined, risk: string): boolean {
  return mode === 'full_access' && risk !== 'high' && risk !== 'critical';
}
