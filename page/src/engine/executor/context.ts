// What every tool call can reach: the turn's context and its counters.
import { smartRoot } from '../../host/hostBridge';
import type { ToolContext, TurnCounters } from '../tools/executor';
import { recordArtifact } from '../tools/executor';
import { baseName, currentPlatform, extensionOf, type Platform } from './paths';
import { previewHtml } from './text';

export interface Exec {
  ctx: ToolContext;
  /** The turn's own counters (its backups so far). */
  state: TurnCounters;
  platform: Platform;
  /** The working root, "" when the Host has none. */
  root(): Promise<string>;
}

export function makeExec(ctx: ToolContext): Exec {
  let cached: Promise<string> | null = null;
  return {
    ctx,
    state: ctx.counters,
    platform: currentPlatform(),
    root() {
      cached ??= smartRoot().then(
        (r) => (typeof r === 'string' ? r : ''),
        () => '',
      );
      return cached;
    },
  };
}

/** Adds a written file to the turn's artifacts and tells the conversation. */
export function trackArtifact(exec: Exec, path: string, size: number): void {
  recordArtifact(exec.ctx.artifacts, path, size);
  if (exec.ctx.conversationId) {
    exec.ctx.dispatch({
      type: 'message_artifacts',
      artifacts: exec.ctx.artifacts.artifacts.map((a) => ({ ...a })),
      cid: exec.ctx.conversationId,
    });
  }
}

/** Shows a written HTML, Markdown or text file in the preview zone. */
export function previewWritten(exec: Exec, path: string, content: string): void {
  if (!['html', 'htm', 'md', 'txt'].includes(extensionOf(path))) return;
  showFilePreview(exec, path, content);
}

/** Shows a file in the preview zone: HTML as a page, anything else as text. */
export function showFilePreview(exec: Exec, path: string, content: string): void {
  const isHtml = ['html', 'htm'].includes(extensionOf(path));
  exec.ctx.dispatch({
    type: 'task_preview_set',
    title: baseName(path) || '预览',
    html: isHtml ? previewHtml(content) : null,
    text: isHtml ? null : content,
    path,
    url: null,
  });
}

/**
 * Waits for a Host command that cannot be cancelled, but no longer than the turn runs: a stop
 * ends the wait at once and the command's answer, when it comes, is dropped.
 */
export function untilStopped<T>(pending: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) {
    pending.catch(() => {});
    return Promise.reject(new Error('已停止'));
  }
  return new Promise<T>((resolve, reject) => {
    const stopped = () => reject(new Error('已停止'));
    signal.addEventListener('abort', stopped, { once: true });
    pending.then(
      (value) => {
        signal.removeEventListener('abort', stopped);
        resolve(value);
      },
      (e: unknown) => {
        signal.removeEventListener('abort', stopped);
        reject(e);
      },
    );
  });
}
