// Where a tool's path lands on disk, and whether it stays inside the places the sandbox allows.
// Windows paths use "\" and compare without case; Linux paths use "/" and compare exactly.
import { platform } from '../../host/shell';

export type Platform = 'linux' | 'windows';

export const NO_BASE_TEXT = '未设置工作区且无可用存储位：请在设置中选择工作区，或让模型使用绝对路径保存。';
export const SANDBOX_TEXT = '沙箱模式：路径在工作区与 Quvera 存储位之外，已拦截（可在设置→扩展 关闭沙箱）';

export function currentPlatform(): Platform {
  return platform();
}

export function separator(p: Platform = currentPlatform()): string {
  return p === 'windows' ? '\\' : '/';
}

const DRIVE_PATH = /^[A-Za-z]:[\\/]/;
const DRIVE_SEGMENT = /^[A-Za-z]:$/;

/** A path that is used as given rather than placed under the workspace. */
export function isAbsolutePath(path: string, p: Platform = currentPlatform()): boolean {
  if (p === 'windows') return DRIVE_PATH.test(path) || path.startsWith('\\\\') || path.startsWith('//');
  return path.startsWith('/');
}

/** Joins a folder and a relative part with the platform's separator. */
export function joinPath(base: string, rest: string, p: Platform = currentPlatform()): string {
  if (!base) return rest;
  return /[\\/]$/.test(base) ? base + rest : base + separator(p) + rest;
}

/**
 * Places a relative path under the workspace (or the working root when no workspace is set),
 * with the characters Windows forbids in names turned into "-". Throws when there is no base.
 */
export function resolveToolPath(path: string, workspace: string, workingRoot: string, p: Platform = currentPlatform()): string {
  if (path === '' || isAbsolutePath(path, p)) return path;
  const base = workspace || workingRoot;
  if (!base) throw new Error(NO_BASE_TEXT);
  const segments = path
    .replace(/^[\\/]+/, '')
    .split(/[\\/]/)
    .map((s) => (s === '' || DRIVE_SEGMENT.test(s) ? s : s.replace(/[<>:"|?*]/g, '-')));
  return joinPath(base, segments.join(separator(p)), p);
}

/**
 * The path with "." and ".." segments applied and separators unified, lower-cased on Windows.
 * Comparing raw text would let "ws\..\elsewhere" pass as lying under "ws".
 */
export function normalizePath(path: string, p: Platform = currentPlatform()): string {
  const sep = separator(p);
  let text = p === 'windows' ? path.replace(/\//g, '\\').toLowerCase() : path;
  let prefix = '';
  if (p === 'windows') {
    if (text.startsWith('\\\\')) {
      prefix = '\\\\';
      text = text.slice(2);
    } else if (/^[a-z]:/.test(text)) {
      prefix = `${text.slice(0, 2)}\\`;
      text = text.slice(2);
    }
  } else if (text.startsWith('/')) {
    prefix = '/';
  }
  const absolute = prefix !== '';
  const out: string[] = [];
  for (const segment of text.split(sep)) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') {
      if (out.length > 0 && out[out.length - 1] !== '..') out.pop();
      else if (!absolute) out.push('..');
      continue;
    }
    out.push(segment);
  }
  return prefix + out.join(sep);
}

function liesWithin(path: string, root: string, p: Platform): boolean {
  if (!root) return false;
  const sep = separator(p);
  const r = normalizePath(root, p);
  if (path === r) return true;
  return path.startsWith(r.endsWith(sep) ? r : r + sep);
}

/** Throws the sandbox text when the sandbox is on and the path leaves both allowed folders. */
export function checkSandbox(path: string, sandbox: boolean, workspace: string, workingRoot: string, p: Platform = currentPlatform()): void {
  if (!sandbox) return;
  const target = normalizePath(path, p);
  // A relative path is resolved by the Host against its own folder: never inside the sandbox.
  if (!isAbsolutePath(target, p)) throw new Error(SANDBOX_TEXT);
  if (liesWithin(target, workspace, p) || liesWithin(target, workingRoot, p)) return;
  throw new Error(SANDBOX_TEXT);
}

/** The last path component. */
export function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}

/** The lower-cased extension of the last component, without the dot ("" when none). */
export function extensionOf(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

/** stem + "-" + n + extension, splitting at the last "." unless it begins the name. */
export function numberedName(path: string, n: number): string {
  const name = baseName(path);
  const folder = path.slice(0, path.length - name.length);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return `${folder}${name}-${n}`;
  return `${folder}${name.slice(0, dot)}-${n}${name.slice(dot)}`;
}
