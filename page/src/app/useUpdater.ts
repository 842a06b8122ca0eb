// The background updater: checks through the shell's signed updater after the gate passes, every
// 30 minutes and on request, downloads quietly and then offers to install.
import { useEffect, useRef, useState } from 'react';
import { dbg } from '../bridge/hostBridge';
import { getShell } from '../bridge/shell';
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
  dismiss(): void;
  install(): void;
}

export function useUpdater(active: boolean): UpdaterView {
  const [progress, setProgress] = useState<number | null>(null);
  const [ready, setReady] = useState<string | null>(null);
  const [preview, setPreview] = useState(false);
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
        const found = (await shell.updater.check()) as { version?: string } | null | undefined;
        if (!found) {
          emit('quv-check-update-result', { status: 'latest' });
          return;
        }
        const version = String(found.version ?? '');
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
    dismiss: () => setReady(null),
    install: () => {
      const shell = getShell();
      if (preview || !shell) {
        setReady(null);
        return;
      }
      void shell.updater
        .install()
        .then(() => shell.process.relaunch())
        .catch(() => {});
    },
  };
}
