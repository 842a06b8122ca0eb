// Automatic backups before a file changes, the manifest that records them, and the backup tools.
import { copyFile, fs } from '../../host/hostBridge';
import { argString, type ToolArgs } from '../tools/catalog';
import type { ToolResult } from '../tools/executor';
import type { Exec } from './context';
import { baseName, checkSandbox, joinPath, separator } from './paths';
import { checkSandboxReal } from './sandbox';
import { truncate } from './text';

const BACKUP_READ_LIMIT = 1024 * 1024;
const MANIFEST_READ_LIMIT = 4 * 1024 * 1024;

interface ManifestEntry {
  ts: number;
  runId: string;
  goal: string;
  path: string;
  backup: string;
  size: number;
}

function manifestPath(root: string): string {
  return joinPath(root, `backups${separator()}manifest.jsonl`);
}

// Turns running side by side must not read the manifest while another is rewriting it.
let manifestQueue: Promise<unknown> = Promise.resolve();

function serialised<T>(work: () => Promise<T>): Promise<T> {
  const next = manifestQueue.then(work, work);
  manifestQueue = next.catch(() => {});
  return next;
}

async function appendManifest(root: string, entry: ManifestEntry): Promise<void> {
  const path = manifestPath(root);
  const status = await fs.stat(path);
  let current = '';
  if (status.exists && status.size >= MANIFEST_READ_LIMIT) {
    // Rewriting a manifest we can only read in part would drop its tail: start a new one instead.
    await copyFile(path, joinPath(root, `backups${separator()}manifest-${entry.ts}.jsonl`));
  } else if (status.exists) {
    current = await fs.read(path, MANIFEST_READ_LIMIT);
  }
  if (current && !current.endsWith('\n')) current += '\n';
  await fs.write(path, `${current}${JSON.stringify(entry)}\n`);
}

/**
 * Copies a file about to change into the backup store. Never fails; answers whether a copy was
 * really kept, so that no summary claims a backup of a file that did not exist.
 */
export async function autoBackup(exec: Exec, path: string): Promise<boolean> {
  try {
    const before = await fs.read(path, BACKUP_READ_LIMIT).catch(() => '');
    if (!before) return false;
    const root = await exec.root();
    if (!root) return false;
    const sep = separator(exec.platform);
    const n = ++exec.state.backups;
    const day = new Date().toISOString().slice(0, 10);
    const copy = joinPath(root, ['backups', day, exec.ctx.runId, `${n}_${baseName(path)}`].join(sep), exec.platform);
    await copyFile(path, copy);
    await serialised(() =>
      appendManifest(root, {
        ts: Date.now(),
        runId: exec.ctx.runId,
        goal: (exec.ctx.goal ?? '').slice(0, 200),
        path,
        backup: copy,
        size: before.length,
      }),
    );
    return true;
  } catch {
    // A backup that cannot be made never stops the change itself.
    return false;
  }
}

/** The manifest's readable entries, each with its line as stored. */
async function readManifest(root: string): Promise<{ entry: ManifestEntry; line: string }[]> {
  if (!root) return [];
  const text = await fs.read(manifestPath(root), MANIFEST_READ_LIMIT).catch(() => '');
  const entries: { entry: ManifestEntry; line: string }[] = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line) continue;
    try {
      const value = JSON.parse(line);
      if (value && typeof value === 'object' && !Array.isArray(value)) entries.push({ entry: value as ManifestEntry, line });
    } catch {
      // A damaged line is skipped.
    }
  }
  return entries;
}

function when(ts: unknown): string {
  return new Date(typeof ts === 'number' ? ts : Number(ts)).toLocaleString('zh-CN', { hour12: false });
}

export async function backupList(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const query = argString(args, 'query').toLowerCase();
  const entries = (await readManifest(await exec.root()))
    .filter((e) => !query || e.line.includes(query))
    .slice(-30)
    .reverse();
  if (entries.length === 0) return { ok: true, summary: '（暂无备份记录）' };
  return { ok: true, summary: entries.map(({ entry: e }) => `[${when(e.ts)}] ${e.path} → ${e.backup}`).join('\n') };
}

export async function backupRead(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const backup = argString(args, 'backup');
  const { settings, workspace } = exec.ctx;
  checkSandbox(backup, settings.sandbox, workspace, await exec.root(), exec.platform);
  return { ok: true, summary: truncate(await fs.read(backup)) };
}

export async function backupRestore(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const backup = argString(args, 'backup');
  const to = argString(args, 'to');
  if (!to) return { ok: false, summary: '请提供恢复目标路径 to' };
  const { settings, workspace } = exec.ctx;
  checkSandbox(backup, settings.sandbox, workspace, await exec.root(), exec.platform);
  await checkSandboxReal(exec, to);
  await autoBackup(exec, to);
  await copyFile(backup, to);
  return { ok: true, summary: `已恢复 ${backup} → ${to}` };
}
