// Chooses what the preview frame loads: the Host's preview server when it can serve the file's
// folder (so relative references resolve), else an in-memory copy of the HTML.
import { getInvoke, inHost } from '../bridge/hostBridge';
import { getShell } from '../bridge/shell';
import type { Preview } from '../engine/state/types';
import { isHtmlPath, previewAddress } from './address';

export interface FrameChoice {
  src: string;
  /** Whether src is our own object address, which must be released and must not get same-origin. */
  objectUrl: boolean;
}

const PROBE_MS = 4000;

async function probe(url: string): Promise<boolean> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), PROBE_MS);
  try {
    await fetch(url, { cache: 'no-store', mode: 'no-cors', signal: ctl.signal });
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

async function viaPreviewServer(path: string): Promise<string | null> {
  const shell = getShell();
  const invoke = await getInvoke();
  if (!inHost || !shell || !invoke) return null;
  try {
    await invoke('preview_register', { path });
    const url = previewAddress(shell.previewBase, path);
    return (await probe(url)) ? url : null;
  } catch {
    return null;
  }
}

export async function chooseFrame(preview: Preview | null): Promise<FrameChoice> {
  if (!preview) return { src: 'about:blank', objectUrl: false };
  if (preview.url) return { src: preview.url, objectUrl: false };
  if (preview.html != null && isHtmlPath(preview.path)) {
    const url = await viaPreviewServer(preview.path!);
    if (url) return { src: url, objectUrl: false };
  }
  const blob = new Blob([preview.html ?? ''], { type: 'text/html' });
  return { src: URL.createObjectURL(blob), objectUrl: true };
}
