// The background updater: checks through the shell's signed updater after the gate passes, every
// 30 minutes and on request, downloads quietly and then offers to install.
import { useEffect, useRef, useState } from 'react';
import { dbg } from '../host/hostBridge';
import { getShell } from '../host/shell';
import { emit, on } from './windowEvents';

const FIRST_CHECK_MS = 5000;
const INTERVAL_MS = 30 * 60 * 1000;
const PROGRESS_EVERY_MS = 300;

export interface UpdaterView {
  /** Percent while downloading, else null. */
  progress: number | null;
  /** Version of a downloaded update waiting for the user, or "预览" for the preview dialog. */
  ready: string | null;
  preview: boolean;
  /** True while the install runs; the dialog's button waits for it. */
  installing: boolean;
  /** Why the last install failed and what the user can do, in the user's words. */
  installError: string | null;
  dismiss(): void;
  install(): void;
}

/** The shell's answer when this build cannot verify updates (no signing key built in). */
interface Unsupported {
  unsupported: true;
  message?: string;
}

// What the shell's updater said about itself: null until it has answered a check.
let selfUpdating: { ok: boolean; message: string } | null = null;

/** Whether this build updates itself, once the updater has answered; null before that. */
export function selfUpdateState(): { ok: boolean; message: string } | null {
  return selfUpdating;
}

function installFailureText(e: unknown): string {
  const reason = e instanceof Error ? e.message : String(e);
  return `安装更新失败：${reason || '未知原因'}。请确认当前用户可以写入程序所在的文件夹（或把程序移到自己的文件夹后重试），也可以点击「前往官网下载 ↗」手动安装新版本。`;
}

export function useUpdater(active: boolean): UpdaterView {
  const [progress, setProgress] = useState<number | null>(null);
  const [ready, setReady] = useState<string | null>(null);
  const [preview, setPreview] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  const running = useRef(false);

  useEffect(() => on('quv-preview-update-modal', () => {
    setPreview(true);
    setReady('预览');
  }), []);

  useEffect(() => {
    const shell = getShell();
    if (!active || !shell) return;
    const run = async (trigger: string) => {
      if (running.current) return;
      running.current = true;
      try {
        const found = (await shell.updater.check()) as { version?: string } | Unsupported | null | undefined;
        if (found && 'unsupported' in found && found.unsupported) {
          const message = found.message || '此版本不会自动更新，请前往官网下载新版本';
          if (!selfUpdating) dbg(`updater(${trigger}): ${message}`);
          selfUpdating = { ok: false, message };
          emit('quv-check-update-result', { status: 'unsupported', message });
          return;
        }
        selfUpdating = { ok: true, message: '' };
        if (!found) {
          emit('quv-check-update-result', { status: 'latest' });
          return;
        }
        const version = String((found as { version?: string }).version ?? '');
        dbg(`updater(${trigger}): found ${version}, background download`);
        emit('quv-update-status', { status: 'downloading', version, progress: 0 });
        setProgress(0);
        let total = 0;
        let done = 0;
        let shownAt = 0;
        await shell.updater.download((event) => {
          const e = event as { event?: string; data?: { contentLength?: number; chunkLength?: number } };
          if (e.event === 'Started') total = e.data?.contentLength ?? 0;
          if (e.event === 'Progress') done += e.data?.chunkLength ?? 0;
          const percent = total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0;
          const now = Date.now();
          if (now - shownAt >= PROGRESS_EVERY_MS || percent === 100) {
            shownAt = now;
            setProgress(percent);
            emit('quv-update-status', { status: 'downloading', version, progress: percent });
          }
        });
        dbg('updater: downloaded, ready to install');
        setProgress(null);
        setPreview(false);
        setInstallError(null);
        setReady(version);
        emit('quv-check-update-result', { status: 'downloaded', version });
      } catch (e) {
        const message = e instanceof Error ? e.message : String(e);
        dbg(`updater: ${message}`);
        setProgress(null);
        emit('quv-check-update-result', { status: 'error', message });
      } finally {
        running.current = false;
      }
    };
    const first = setTimeout(() => void run('boot'), FIRST_CHECK_MS);
    const every = setInterval(() => void run('interval'), INTERVAL_MS);
    const off = on('quv-check-update', () => void run('manual'));
    return () => {
      clearTimeout(first);
      clearInterval(every);
      off();
    };
  }, [active]);

  return {
    progress,
    ready,
    preview,
    installing,
    installError,
    dismiss: () => {
      setReady(null);
      setInstallError(null);
    },
    install: () => {
      const shell = getShell();
      if (preview || !shell) {
        setReady(null);
        return;
      }
      if (installing) return;
      setInstalling(true);
      setInstallError(null);
      void shell.updater.install().then(
        // A relaunch that fails leaves the new program installed for the next start.
        () => shell.process.relaunch().catch(() => {}),
        (e: unknown) => {
          const text = installFailureText(e);
          dbg(`updater: ${text}`);
          setInstallError(text);
          setInstalling(false);
        },
      );
    },
  };
}
