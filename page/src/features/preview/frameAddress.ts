// Chooses what a preview frame loads. Inside the Host every agent-written page comes from the
// preview server on an origin of its own, which is never the Page's nor another preview's: its
// scripts run under a policy of its own and it cannot reach the Page, its storage, its shell or
// another previewed folder. A file is served from its folder (so its
// relative references resolve); a page that exists only in memory is held by the preview server
// while its frame lives. Only a plain browser, which has no preview server, gets a local copy.
import { getInvoke, inHost } from '../../host/hostBridge';
import { getShell } from '../../host/shell';
import type { Preview } from '../../engine';
import { isHtmlPath, previewAddress, previewSite } from './address';

export interface FrameChoice {
  src: string;
  /** Whether src is our own object address, which shares the Page's origin: no same-origin for it. */
  objectUrl: boolean;
  /** Gives back what the choice holds (an object address, a page held by the preview server). */
  release: () => void;
}

const PROBE_MS = 4000;
const nothing = () => {};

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

interface Served {
  url: string;
  release: () => void;
}

/** Registers the file's folder for as long as its frame shows it; the Host forgets it on release. */
async function viaPreviewServer(path: string): Promise<Served | null> {
  const shell = getShell();
  const invoke = await getInvoke();
  if (!inHost || !shell || !invoke) return null;
  let token: string;
  try {
    token = await invoke('preview_register', { path });
  } catch {
    return null;
  }
  let held = true;
  const release = () => {
    if (!held) return;
    held = false;
    void invoke('preview_unregister', { token }).catch(() => {});
  };
  const url = previewAddress(shell.previewBase, token, path);
  if (await probe(url)) return { url, release };
  release();
  return null;
}

export interface HeldPage {
  src: string;
  release: () => void;
}

/** Lets the preview server hold `html` until released; null outside the Host or when it refuses. */
export async function holdPage(html: string): Promise<HeldPage | null> {
  const shell = getShell();
  const invoke = await getInvoke();
  if (!shell || !invoke) return null;
  try {
    const id = await invoke('preview_page_put', { html });
    let held = true;
    return {
      src: `${previewSite(shell.previewBase, id)}index.html`,
      release: () => {
        if (!held) return;
        held = false;
        void invoke('preview_page_drop', { id }).catch(() => {});
      },
    };
  } catch {
    return null;
  }
}

function objectAddress(html: string): FrameChoice {
  const src = URL.createObjectURL(new Blob([html], { type: 'text/html' }));
  return { src, objectUrl: true, release: () => URL.revokeObjectURL(src) };
}

export async function chooseFrame(preview: Preview | null): Promise<FrameChoice> {
  if (!preview) return { src: 'about:blank', objectUrl: false, release: nothing };
  if (preview.url) return { src: preview.url, objectUrl: false, release: nothing };
  const html = preview.html ?? '';
  if (preview.html != null && isHtmlPath(preview.path)) {
    const served = await viaPreviewServer(preview.path!);
    if (served) return { src: served.url, objectUrl: false, release: served.release };
  }
  const held = await holdPage(html);
  if (held) return { ...held, objectUrl: false };
  return objectAddress(html);
}
