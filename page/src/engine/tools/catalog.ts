// The fixed list of tools the model may call, and how their arguments are read.
import { packageManagerName } from '../platformText';
import type { Risk, TargetKind } from '../state/types';

export type Scope =
  'fs.read' | 'fs.write' | 'network.http' | 'shell.execute' | 'clipboard.read' | 'clipboard.write' | 'computer.view' | 'computer.input';

/** One argument that names what a call acts on. */
interface ToolTarget {
  arg: string;
  kind: TargetKind;
  /** The executor places a relative path under the workspace before using it. */
  resolved?: boolean;
}

export interface ToolEntry {
  name: string;
  scopes: Scope[];
  risk: Exclude<Risk, 'critical'>;
  sideEffectFree: boolean;
  description: string;
  /** In the order the executor tries them; the first one given is the call's target. */
  targets: readonly ToolTarget[];
}

function tool(
  name: string,
  scopes: Scope[],
  risk: ToolEntry['risk'],
  sideEffectFree: boolean,
  description: string,
  targets: readonly ToolTarget[] = [],
): ToolEntry {
  return { name, scopes, risk, sideEffectFree, description, targets };
}

const path = (...args: string[]): ToolTarget[] => args.map((arg) => ({ arg, kind: 'path' }));
const written = (arg: string): ToolTarget[] => [{ arg, kind: 'path', resolved: true }];
const of = (kind: TargetKind, ...args: string[]): ToolTarget[] => args.map((arg) => ({ arg, kind }));

export const TOOL_CATALOGUE: readonly ToolEntry[] = [
  tool('filesystem.read', ['fs.read'], 'low', true, '读取文件内容', path('path')),
  tool('filesystem.write', ['fs.write'], 'medium', false, '写入/创建文件', written('path')),
  tool('filesystem.append', ['fs.write'], 'medium', false, '向文件末尾追加内容（长文分片续写；文件不存在则创建）', written('path')),
  tool(
    'download.file',
    ['network.http', 'fs.write'],
    'medium',
    false,
    '下载文件到最大空闲盘的 Quvera\\downloads（辅助下载通道，支持大文件）',
    of('url', 'url'),
  ),
  tool(
    'software.search',
    ['network.http', 'shell.execute'],
    'low',
    true,
    `${packageManagerName()} 搜索可安装的软件/运行时（返回 ID）`,
    of('name', 'name', 'query'),
  ),
  tool(
    'software.install',
    ['shell.execute', 'fs.write'],
    'high',
    false,
    `${packageManagerName()} 静默安装软件（传软件 ID）`,
    of('name', 'id', 'name'),
  ),
  tool('env.install', ['shell.execute', 'fs.write'], 'high', false, '一键安装语言环境：java/python/node/go/git', of('name', 'runtime')),
  tool('workspace.preview', ['fs.read'], 'low', true, '在右侧"任务展区"实时预览：传 path（本地 html/md/txt）、url（网页）或 html 内容', [
    ...path('path'),
    ...of('url', 'url'),
  ]),
  tool('backup.list', ['fs.read'], 'low', true, '列出历史备份（可按关键词过滤：文件名/目标/日期）'),
  tool('backup.read', ['fs.read'], 'low', true, '读取某份备份的内容', path('backup')),
  tool('backup.restore', ['fs.write'], 'medium', false, '把备份恢复到指定路径（传 backup 与 to）', path('to')),
  tool('mcp.list', ['network.http'], 'low', true, '列出已配置 MCP 服务器的可用工具'),
  tool('mcp.call', ['network.http'], 'high', false, '调用 MCP 服务器工具（server + tool + args）', of('name', 'server')),
  tool('filesystem.list', ['fs.read'], 'low', true, '列出目录', path('dir', 'path', 'folder')),
  tool('filesystem.search', ['fs.read'], 'low', true, '按名搜索文件', path('dir', 'path', 'folder')),
  tool('shell.run', ['shell.execute'], 'high', false, '执行命令（流式输出）', of('command', 'command', 'cmd')),
  tool('system.time', [], 'low', true, '当前本地时间/时区'),
  tool('clipboard.read', ['clipboard.read'], 'low', true, '读取剪贴板'),
  tool('clipboard.write', ['clipboard.write'], 'low', false, '写入剪贴板'),
  tool('screen.capture', ['computer.view'], 'medium', true, '截取全屏并保存 PNG（识图前第一步）'),
  tool(
    'screen.ocr',
    ['computer.view'],
    'medium',
    true,
    '识别屏幕或截屏图片中的文字及其位置（系统 OCR；不传 path 时先截屏，可传 x/y/w/h 只识别一块区域）',
    path('path'),
  ),
  tool(
    'screen.elements',
    ['computer.view'],
    'medium',
    true,
    '列出前台窗口（或 window 指定标题的窗口）中可操作的元素：id、角色、名称、状态、位置',
    of('name', 'window'),
  ),
  tool('system.windows', ['computer.view'], 'low', true, '列出当前打开的窗口标题'),
  tool('input.click', ['computer.input'], 'high', false, '移动鼠标并点击指定坐标'),
  tool('input.keys', ['computer.input'], 'high', false, '向焦点窗口发送按键/文本'),
  tool(
    'input.click_element',
    ['computer.input'],
    'high',
    false,
    '点击 screen.elements 列出的元素的中心（传 id，可加 double）',
    of('name', 'id'),
  ),
  tool(
    'input.type_element',
    ['computer.input'],
    'high',
    false,
    '点击 screen.elements 列出的输入框并输入文字（传 id 与 text）',
    of('name', 'id'),
  ),
  // Only proposes: the schedule waits on the task board until the user confirms it there.
  tool(
    'schedule.propose',
    [],
    'low',
    false,
    '提议一个定时任务（goal 目标 + rule：{kind:"daily",time:"9:00"} / {kind:"weekly",time,days:[1..5]} / {kind:"once",at:"2027-01-05T08:00"} / {kind:"hourly",hours}），需用户在任务页确认后才会执行',
  ),
  tool('ask_user', [], 'low', true, '遇到不确定时向用户提问（≤5 题×≤5 选项，可自由输入）'),
  // A sub-agent works through the model endpoint and its own tool calls, each gated again.
  tool('subagent.spawn', ['network.http'], 'medium', false, '派生子代理独立完成一项子任务（style 角色 + task 任务描述）'),
];

const BY_NAME = new Map(TOOL_CATALOGUE.map((t) => [t.name, t]));

export function lookupTool(name: string): ToolEntry | undefined {
  return BY_NAME.get(name);
}

export type ToolArgs = Record<string, unknown>;

/** A string from whatever value is given under the first present name; missing gives "". */
export function argString(args: ToolArgs | null | undefined, ...names: string[]): string {
  for (const name of names) {
    const value = args?.[name];
    if (value === undefined || value === null) continue;
    if (typeof value === 'string') return value;
    if (typeof value === 'object') {
      try {
        return JSON.stringify(value);
      } catch {
        return String(value);
      }
    }
    return String(value);
  }
  return '';
}

/** A number from a number or a numeric string; anything else gives the fallback. */
export function argNumber(args: ToolArgs | null | undefined, name: string, fallback: number): number {
  const value = args?.[name];
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value);
    if (Number.isFinite(n)) return n;
  }
  return fallback;
}

/** A flag is set only by the value true. */
export function argFlag(args: ToolArgs | null | undefined, name: string): boolean {
  return args?.[name] === true;
}
