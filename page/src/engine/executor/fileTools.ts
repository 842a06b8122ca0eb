// The file tools: read, write, append, list, search, and the preview zone.
import { fs } from '../../host/hostBridge';
import { argFlag, argString, type ToolArgs } from '../tools/catalog';
import type { ToolResult } from '../tools/executor';
import { autoBackup } from './backup';
import { previewWritten, showFilePreview, trackArtifact, type Exec } from './context';
import { extensionOf, numberedName, resolveToolPath } from './paths';
import { checkSandboxReal } from './sandbox';
import { isCompleteHtml, previewHtml, stripFence, truncate } from './text';

const HTML_GUARD_READ_LIMIT = 4_000_000;
const PREVIEW_READ_LIMIT = 4_194_304;
const PREVIEW_HTML_LIMIT = 2_000_000;
/**
 * Largest file text the tools write in one piece. An append rewrites the whole file, so it reads
 * up to this much (more than the Host's default read limit) and refuses beyond it rather than
 * silently cutting the file; the limit also keeps one write within the bridge's message size.
 */
export const WHOLE_FILE_LIMIT = 10_000_000;
const NUMBERED_EXTENSIONS = new Set(['html', 'htm', 'md', 'txt']);

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

function tooLarge(path: string, bytes: number): ToolResult {
  return {
    ok: false,
    summary: `文件过大：${path} 写入后约 ${bytes} 字节，超过单个文件 ${WHOLE_FILE_LIMIT} 字节的上限，请拆分为多个文件。`,
  };
}

async function exists(path: string): Promise<boolean> {
  try {
    return (await fs.read(path, 1)) !== '';
  } catch {
    return false;
  }
}

async function resolveAndCheck(exec: Exec, raw: string): Promise<string> {
  const path = resolveToolPath(raw, exec.ctx.workspace, await exec.root(), exec.platform);
  await checkSandboxReal(exec, path);
  return path;
}

/** Refuses a short unfinished page written over a complete one; null allows the write. */
async function htmlGuard(target: string, content: string): Promise<ToolResult | null> {
  const ext = extensionOf(target);
  if (ext !== 'html' && ext !== 'htm') return null;
  let existing: string;
  try {
    existing = await fs.read(target, HTML_GUARD_READ_LIMIT);
  } catch {
    return null;
  }
  if (!isCompleteHtml(existing) || content.length >= existing.length * 0.4 || isCompleteHtml(content)) return null;
  return {
    ok: false,
    summary: `拒绝覆盖：${target} 已是完整 HTML（${existing.length} 字符），而本次内容仅 ${content.length} 字符且未闭合。请改用 filesystem.append 续写，或先用 filesystem.read 读全文再整体重写。`,
  };
}

export async function fileRead(_exec: Exec, args: ToolArgs): Promise<ToolResult> {
  return { ok: true, summary: truncate(await fs.read(argString(args, 'path'))) };
}

export async function fileWrite(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const path = await resolveAndCheck(exec, argString(args, 'path'));
  const fence = stripFence(argString(args, 'content'), extensionOf(path));
  const content = fence.text;
  const overwrite = argFlag(args, 'overwrite');
  if (utf8Length(content) > WHOLE_FILE_LIMIT) return tooLarge(path, utf8Length(content));

  let target = path;
  if (!overwrite && NUMBERED_EXTENSIONS.has(extensionOf(path)) && (await exists(path))) {
    let free = '';
    for (let n = 2; n <= 98 && !free; n++) {
      const candidate = numberedName(path, n);
      if (!(await exists(candidate))) free = candidate;
    }
    if (!free) {
      return {
        ok: false,
        summary: `${path} 及其编号副本（-2 到 -98）都已存在，未写入。请换一个文件名，或传 "overwrite":true 覆盖原文件。`,
      };
    }
    target = free;
    // The numbered name is a path of its own: a link there would lead the write elsewhere.
    await checkSandboxReal(exec, target);
  }

  const refused = await htmlGuard(target, content);
  if (refused) return refused;
  const backedUp = await autoBackup(exec, target);
  await fs.write(target, content);
  trackArtifact(exec, target, utf8Length(content));
  previewWritten(exec, target, content);
  return {
    ok: true,
    summary:
      `已写入 ${target}（${content.length} 字符` +
      (overwrite ? '，按 overwrite 指令覆盖原文件' : '') +
      (backedUp ? '，覆盖前已自动备份' : '') +
      (fence.stripped ? '；已剥离首尾 markdown 围栏' : '') +
      '）',
  };
}

/** The whole current text; a missing file is empty, but an unreadable one is never taken as empty. */
async function readForAppend(path: string): Promise<string> {
  try {
    return await fs.read(path, WHOLE_FILE_LIMIT + 1);
  } catch (e) {
    const status = await fs.stat(path).catch(() => null);
    if (status?.exists) throw e;
    return '';
  }
}

export async function fileAppend(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const path = await resolveAndCheck(exec, argString(args, 'path'));
  await autoBackup(exec, path);
  // Read past the Host's default limit so that a long file is never rewritten cut short.
  const current = await readForAppend(path);
  const content = stripFence(argString(args, 'content'), extensionOf(path)).text;
  const total = current + content;
  const bytes = utf8Length(total);
  if (bytes > WHOLE_FILE_LIMIT) return tooLarge(path, bytes);
  await fs.write(path, total);
  previewWritten(exec, path, total);
  trackArtifact(exec, path, bytes);
  return { ok: true, summary: `已追加 ${content.length} 字符到 ${path}（全文现 ${total.length} 字符）` };
}

function folderArg(exec: Exec, args: ToolArgs): string {
  return argString(args, 'dir') || argString(args, 'path') || argString(args, 'folder') || exec.ctx.workspace;
}

export async function fileList(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const entries = await fs.list(folderArg(exec, args));
  const lines = entries.map((e) => `${e.is_dir === true ? '[目录]' : '[文件]'} ${e.name} (${e.size}B)`);
  return { ok: true, summary: truncate(lines.join('\n')) };
}

export async function fileSearch(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const found = await fs.search(folderArg(exec, args), argString(args, 'query'));
  return { ok: true, summary: found.length ? found.join('\n') : '（无匹配文件）' };
}

const ZONE = '"任务展区"';

export async function workspacePreview(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const title = argString(args, 'title') || 'AI 工作展区';
  const path = argString(args, 'path');
  const html = argString(args, 'html');
  const url = argString(args, 'url');
  const { dispatch } = exec.ctx;
  if (path) {
    showFilePreview(exec, path, await fs.read(path, PREVIEW_READ_LIMIT));
    return {
      ok: true,
      summary: `已在右侧${ZONE}展示 ${path}（读取磁盘完整文件；HTML 可交互，文档可点"编辑"直接改）。`,
    };
  }
  if (html) {
    dispatch({ type: 'task_preview_set', title, html: previewHtml(html.slice(0, PREVIEW_HTML_LIMIT)), text: null, path: null, url: null });
    return { ok: true, summary: `已在右侧${ZONE}渲染 HTML 预览。` };
  }
  if (url) {
    // Only web addresses: a "javascript:" or "file:" address must not reach the preview frame.
    if (!/^https?:\/\//i.test(url.trim())) return { ok: false, summary: 'workspace.preview 的 url 只支持 http/https 网址。' };
    dispatch({ type: 'task_preview_set', title, html: null, text: null, path: null, url: url.trim() });
    return { ok: true, summary: `已在右侧${ZONE}打开网页。` };
  }
  return { ok: false, summary: 'workspace.preview 需要 path/html/url 之一。' };
}
