// The tools that reach beyond files: shell, software, clock, clipboard, screen, input, downloads.
import { clipboard, computer, downloadFile, shellRun, systemTime, type ShellRunResult } from '../../host/hostBridge';
import { packageManagerName } from '../platformText';
import { modelSeesImages, pictureForModel } from '../providers/vision';
import { argFlag, argNumber, argString, type ToolArgs } from '../tools/catalog';
import type { ToolResult } from '../tools/executor';
import { trackArtifact, untilStopped, type Exec } from './context';
import { resolveToolPath } from './paths';
import { checkSandboxReal } from './sandbox';
import { hasControlCharacters, truncate } from './text';

const INSTALL_TIMEOUT_SECS = 1800;
const MAX_TIMEOUT_SECS = 86_400;

/** The shells a command may name; the system prompt tells the model the same list. */
export const SHELL_NAMES = ['cmd', 'powershell', 'bash', 'sh'] as const;

type ShellLaunch = { command: string; args?: string[]; shell?: 'cmd' | 'powershell' } | { refused: string };

/**
 * How the Host starts a command for the shell the model named: "cmd" is the system's own shell
 * (/bin/sh on Linux), "bash" and "sh" start that shell with the command line, so a POSIX command
 * runs as written wherever the shell exists.
 */
function shellLaunch(command: string, shell: string): ShellLaunch {
  const name = shell.trim().toLowerCase() || 'cmd';
  if (name === 'cmd') return { command, shell: 'cmd' };
  if (name === 'powershell' || name === 'pwsh') return { command, shell: 'powershell' };
  if (name === 'bash' || name === 'sh') return { command: name, args: ['-c', command] };
  return { refused: `不支持的 shell「${shell.slice(0, 40)}」：可用 ${SHELL_NAMES.join('、')}` };
}

/** The same folder the file tools place relative paths in, so commands find the files just written. */
export async function shellFolder(exec: Exec, args: ToolArgs): Promise<string> {
  const root = await exec.root().catch(() => '');
  const asked = argString(args, 'cwd').trim();
  const workspace = exec.ctx.workspace.trim();
  return asked ? resolveToolPath(asked, workspace, root, exec.platform) : workspace || root;
}

export async function shellTool(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const command = argString(args, 'command') || argString(args, 'cmd');
  if (!command.trim()) return { ok: false, summary: 'shell.run 缺少 command 参数' };
  const launch = shellLaunch(command, argString(args, 'shell'));
  if ('refused' in launch) return { ok: false, summary: launch.refused };
  const cwd = await shellFolder(exec, args);
  const requested = Math.floor(argNumber(args, 'timeout_secs', 120));
  const timeoutSecs = requested >= 1 ? Math.min(requested, MAX_TIMEOUT_SECS) : 120;
  let run: ShellRunResult;
  try {
    run = await shellRun({ ...launch, cwd: cwd || undefined, timeoutSecs, signal: exec.ctx.signal });
  } catch (e) {
    // A shell this machine does not have: say so in words the user reads, with what to use instead.
    if (launch.shell === undefined) return { ok: false, summary: `本机没有 ${launch.command}，请改用 ${SHELL_NAMES.filter((s) => s !== launch.command).join('、')} 中本机已有的 shell` };
    throw e;
  }
  let summary: string;
  if (run.stopped) summary = `${run.output}(已停止，进程已终止)`;
  else if (run.output) summary = run.output + (run.stillRunning ? '\n(进程仍在后台运行，以上为当前已捕获输出)' : '');
  else if (run.timedOut) summary = '(超时已终止)';
  else if (run.stillRunning) summary = '(命令仍在后台运行，尚未产生输出)';
  else summary = '(无输出)';
  return { ok: !run.timedOut && !run.stopped, summary: truncate(summary), data: { shellId: run.shellId } };
}

function onWindows(exec: Exec): boolean {
  return exec.platform === 'windows';
}

/**
 * A package name goes to the package manager as one argument without a shell, so shell
 * characters in it do nothing; a leading "-" would still be read as an option, and control
 * characters are never part of a name.
 */
function badPackageName(name: string): string | null {
  if (!name.trim()) return '缺少软件名称或 ID';
  if (hasControlCharacters(name) || /[\r\n\t]/.test(name)) return `软件名称含控制字符，已拒绝：${JSON.stringify(name).slice(0, 120)}`;
  if (name.trim().startsWith('-')) return `软件名称不能以 "-" 开头：${name.slice(0, 120)}`;
  return null;
}

export async function softwareSearch(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const name = argString(args, 'name') || argString(args, 'query');
  const bad = badPackageName(name);
  if (bad) return { ok: false, summary: bad };
  const { signal } = exec.ctx;
  const run = onWindows(exec)
    ? await shellRun({ command: 'winget', args: ['search', name, '--accept-source-agreements'], timeoutSecs: 120, signal })
    : await shellRun({ command: 'apt-cache', args: ['search', name.trim()], timeoutSecs: 120, signal });
  if (run.stopped) return { ok: false, summary: '（已停止）' };
  return { ok: true, summary: truncate(run.output || '（无结果）') };
}

function installRun(exec: Exec, id: string, exact: boolean) {
  if (onWindows(exec)) {
    const args = ['install', '--id', id, ...(exact ? ['-e'] : []), '--silent', '--accept-package-agreements', '--accept-source-agreements'];
    return shellRun({ command: 'winget', args, timeoutSecs: INSTALL_TIMEOUT_SECS, signal: exec.ctx.signal });
  }
  return shellRun({ command: 'pkexec', args: ['apt-get', 'install', '-y', id.trim()], timeoutSecs: INSTALL_TIMEOUT_SECS, signal: exec.ctx.signal });
}

function installResult(run: ShellRunResult): ToolResult {
  if (run.stopped) return { ok: false, summary: truncate(`${run.output}（已停止，安装已终止）`) };
  return { ok: !run.timedOut, summary: truncate(run.output || '（无输出）') };
}

export async function softwareInstall(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const id = argString(args, 'id') || argString(args, 'name');
  const bad = badPackageName(id);
  if (bad) return { ok: false, summary: bad };
  return installResult(await installRun(exec, id, false));
}

const WINGET_RUNTIMES: Record<string, string> = {
  java: 'Microsoft.OpenJDK.21',
  python: 'Python.Python.3.12',
  node: 'OpenJS.NodeJS.LTS',
  nodejs: 'OpenJS.NodeJS.LTS',
  go: 'GoLang.Go',
  git: 'Git.Git',
};

const APT_RUNTIMES: Record<string, string> = {
  java: 'default-jdk',
  python: 'python3',
  node: 'nodejs',
  nodejs: 'nodejs',
  go: 'golang-go',
  git: 'git',
};

function runtimePackage(runtime: string, windows: boolean): string | undefined {
  const table = windows ? WINGET_RUNTIMES : APT_RUNTIMES;
  const key = runtime.toLowerCase();
  return Object.hasOwn(table, key) ? table[key] : undefined;
}

export async function envInstall(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const runtime = argString(args, 'runtime');
  const id = runtimePackage(runtime, onWindows(exec));
  if (!id) {
    return {
      ok: false,
      summary: `不支持的一键环境：${runtime}（可用 java/python/node/go/git；其他环境用 software.install 传 ${packageManagerName()} ID）`,
    };
  }
  return installResult(await installRun(exec, id, true));
}

export async function timeTool(): Promise<ToolResult> {
  const t = await systemTime();
  return { ok: true, summary: `本地时间：${t.local}（UTC ${t.utc}）` };
}

export async function clipboardRead(): Promise<ToolResult> {
  return { ok: true, summary: truncate(await clipboard.read(), 1000) };
}

export async function clipboardWrite(_exec: Exec, args: ToolArgs): Promise<ToolResult> {
  await clipboard.write(argString(args, 'text'));
  return { ok: true, summary: '已写入剪贴板' };
}

export async function screenCapture(exec: Exec): Promise<ToolResult> {
  const shot = await computer.capture();
  const summary = `已截屏：${shot.path}（屏幕 ${shot.screen}，${Math.round(shot.size / 1024)}KB）。需要识别图中文字时调用 screen.ocr 并传此路径。`;
  if (!modelSeesImages(exec.ctx.settings)) return { ok: true, summary };
  // A model that sees gets the picture itself with its next request.
  const image = await pictureForModel(await computer.readBase64(shot.path)).catch(() => null);
  if (!image) return { ok: true, summary: `${summary}（截图超出模型的图片限制，未附上图片）` };
  return { ok: true, summary: `${summary}截图已附在本条消息中，可直接查看。`, image };
}

export async function windowsTool(): Promise<ToolResult> {
  const list = await computer.windows();
  return { ok: true, summary: list.length ? truncate(list.join('\n')) : '（没有带标题的窗口）' };
}

export async function inputClick(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const x = argNumber(args, 'x', 0);
  const y = argNumber(args, 'y', 0);
  const double = argFlag(args, 'double');
  await computer.click(x, y, double);
  exec.ctx.signalComputerControl?.();
  return { ok: true, summary: `已在 (${x}, ${y})${double ? ' 双击' : ' 单击'}` };
}

export async function inputKeys(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  await computer.keys(argString(args, 'keys'));
  exec.ctx.signalComputerControl?.();
  return { ok: true, summary: '已发送按键/文本' };
}

export async function download(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const path = argString(args, 'path');
  if (path) await checkSandboxReal(exec, path);
  const url = argString(args, 'url').trim();
  // The downloader also understands file and other schemes; the tool is for the web only.
  if (!/^(https?|ftp):\/\//i.test(url)) return { ok: false, summary: `download.file 需要 http/https 下载地址：${url.slice(0, 200)}` };
  const record = await untilStopped(downloadFile(url, argString(args, 'filename') || undefined), exec.ctx.signal);
  trackArtifact(exec, record.path, record.size);
  const folder = onWindows(exec) ? 'Quvera\\downloads' : 'Quvera/downloads';
  return { ok: true, summary: `已下载：${record.path}（${(record.size / 1048576).toFixed(2)} MB，已存到最大空闲盘 ${folder}）` };
}
