// The tool executor: one table from tool name to its implementation.
import { sideCompletion, type SideCompletion } from '../agents/side';
import { runSubAgent } from '../agents/subagent';
import { metered } from '../spending';
import { argString, type ToolArgs } from '../tools/catalog';
import type { ToolContext, ToolExecutor, ToolResult } from '../tools/executor';
import { backupList, backupRead, backupRestore } from './backup';
import { makeExec, type Exec } from './context';
import { fileAppend, fileList, fileRead, fileSearch, fileWrite, WHOLE_FILE_LIMIT, workspacePreview } from './fileTools';
import { mcpCallTool, mcpList, mcpNativeTools } from './mcpTools';
import { resolveToolPath } from './paths';
import * as screen from './screenTools';
import * as sys from './systemTools';
import { truncate } from './text';
import { proposeSchedule } from './scheduleTool';

type Tool = (exec: Exec, args: ToolArgs) => Promise<ToolResult>;

// Every argument travels to the Host in one bridge message, which has a size limit of its own.
const ARGS_BYTE_LIMIT = WHOLE_FILE_LIMIT + 1_000_000;

function argsBytes(args: ToolArgs): number {
  let json: string;
  try {
    json = JSON.stringify(args) ?? '';
  } catch {
    return 0;
  }
  // A UTF-8 character takes at most three bytes per UTF-16 unit: only long texts need counting.
  return json.length * 3 <= ARGS_BYTE_LIMIT ? json.length : new TextEncoder().encode(json).length;
}

async function spawnSubAgent(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const task = argString(args, 'task');
  if (!task) return { ok: false, summary: 'subagent.spawn 缺少 task 参数' };
  const meter = exec.ctx.spending;
  const complete: SideCompletion = (settings, system, user, signal) =>
    metered(meter, system + user, (cap) => sideCompletion(settings, system, user, signal, cap));
  const result = await runSubAgent(
    exec.ctx.group,
    exec.ctx.settings,
    argString(args, 'style') || '通用执行者',
    task,
    exec.ctx.signal,
    complete,
  );
  const summary = result.output || (result.ok ? '（子智能体无输出）' : '子智能体执行失败');
  return { ok: result.ok, summary: truncate(summary) };
}

const TOOLS: Record<string, Tool> = {
  'filesystem.read': fileRead,
  'filesystem.write': fileWrite,
  'filesystem.append': fileAppend,
  'filesystem.list': fileList,
  'filesystem.search': fileSearch,
  'workspace.preview': workspacePreview,
  'backup.list': backupList,
  'backup.read': backupRead,
  'backup.restore': backupRestore,
  'shell.run': sys.shellTool,
  'software.search': sys.softwareSearch,
  'software.install': sys.softwareInstall,
  'env.install': sys.envInstall,
  'system.time': sys.timeTool,
  'clipboard.read': sys.clipboardRead,
  'clipboard.write': sys.clipboardWrite,
  'screen.capture': sys.screenCapture,
  'screen.ocr': screen.screenOcr,
  'screen.elements': screen.screenElements,
  'system.windows': sys.windowsTool,
  'input.click': sys.inputClick,
  'input.keys': sys.inputKeys,
  'input.click_element': screen.inputClickElement,
  'input.type_element': screen.inputTypeElement,
  'download.file': sys.download,
  'mcp.list': mcpList,
  'mcp.call': mcpCallTool,
  'subagent.spawn': spawnSubAgent,
  'schedule.propose': proposeSchedule,
};

/**
 * The executor the turn loop calls. The loop counts the call before it gets here; a tool's
 * failure is thrown and fed back to the model by the loop.
 */
export const toolExecutor: ToolExecutor = {
  async execute(name: string, args: ToolArgs, ctx: ToolContext): Promise<ToolResult> {
    const tool = Object.hasOwn(TOOLS, name) ? TOOLS[name] : undefined;
    if (!tool) return { ok: false, summary: `未实现工具 ${name}` };
    const safeArgs = args && typeof args === 'object' && !Array.isArray(args) ? args : {};
    const bytes = argsBytes(safeArgs);
    if (bytes > ARGS_BYTE_LIMIT) return { ok: false, summary: `${name} 的参数过大（约 ${bytes} 字节），请拆分后分多次调用。` };
    return tool(makeExec(ctx), safeArgs);
  },
  async resolvePath(path: string, ctx: ToolContext): Promise<string> {
    const exec = makeExec(ctx);
    return resolveToolPath(path, ctx.workspace, await exec.root(), exec.platform);
  },
  async commandFolder(args: ToolArgs, ctx: ToolContext): Promise<string> {
    return sys.shellFolder(makeExec(ctx), args);
  },
  async externalTools(ctx: ToolContext) {
    return mcpNativeTools(makeExec(ctx));
  },
};
