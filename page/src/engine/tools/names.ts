// What a tool and its risk are called where a person decides about them away from the desk:
// the phone shows these, not the code names.
import type { Risk, TargetKind } from '../state/types';

export const TOOL_NAMES_ZH: Readonly<Record<string, string>> = {
  'filesystem.read': '读取文件',
  'filesystem.write': '写入文件',
  'filesystem.append': '追加写入文件',
  'filesystem.list': '列出目录',
  'filesystem.search': '搜索文件',
  'download.file': '下载文件',
  'software.search': '搜索软件',
  'software.install': '安装软件',
  'env.install': '安装语言环境',
  'workspace.preview': '预览页面',
  'backup.list': '列出备份',
  'backup.read': '读取备份',
  'backup.restore': '恢复备份',
  'mcp.list': '列出 MCP 工具',
  'mcp.call': '调用 MCP 工具',
  'shell.run': '执行命令',
  'system.time': '查看时间',
  'clipboard.read': '读取剪贴板',
  'clipboard.write': '写入剪贴板',
  'screen.capture': '截取屏幕',
  'screen.ocr': '识别屏幕文字',
  'screen.elements': '列出窗口元素',
  'system.windows': '列出窗口',
  'input.click': '点击鼠标',
  'input.keys': '模拟键盘输入',
  'input.click_element': '点击窗口元素',
  'input.type_element': '在窗口元素中输入',
  ask_user: '向你提问',
  'schedule.propose': '提议定时任务',
  'subagent.spawn': '派生子代理',
};

const RISK_WORDS_ZH: Readonly<Record<Risk, string>> = {
  low: '低风险',
  medium: '中风险',
  high: '高风险',
  critical: '极高风险',
};

export const TARGET_WORDS_ZH: Readonly<Record<TargetKind, string>> = {
  path: '路径',
  command: '命令',
  url: '网址',
  name: '名称',
};

/** A tool outside the catalogue (an MCP server's own) keeps its code name. */
export function toolNameZh(tool: string): string {
  return TOOL_NAMES_ZH[tool] ?? tool;
}

export function riskWordZh(risk: string): string {
  return (RISK_WORDS_ZH as Record<string, string>)[risk] ?? risk;
}
