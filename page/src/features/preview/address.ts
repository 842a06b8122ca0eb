// Addresses of files shown through the Host's preview server, and which produced file a
// conversation previews when it is opened.
import type { Artifact, Conversation } from '../../engine';

export function splitPath(path: string): { folder: string; name: string } {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return { folder: cut >= 0 ? path.slice(0, cut) : '', name: path.slice(cut + 1) };
}

/**
 * The origin of one preview site (a registered folder or a held page): its token becomes the
 * first host label of the preview base, so no two previews share an origin and none can name
 * another without its token. "http://preview.localhost:9/" + "t" → "http://t.preview.localhost:9/".
 */
export function previewSite(previewBase: string, token: string): string {
  const base = previewBase.endsWith('/') ? previewBase : `${previewBase}/`;
  const at = base.indexOf('://') + 3;
  return `${base.slice(0, at)}${token}.${base.slice(at)}`;
}

/** The address of a file of the folder registered under `token`. */
export function previewAddress(previewBase: string, token: string, path: string): string {
  return `${previewSite(previewBase, token)}${encodeURIComponent(splitPath(path).name)}`;
}

function ext(path: string): string {
  const { name } = splitPath(path);
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function isHtmlPath(path: string | null | undefined): boolean {
  return !!path && ['html', 'htm'].includes(ext(path));
}

const PREVIEWABLE = ['html', 'htm', 'md', 'txt'];

/** The newest artifact of the conversation that the preview zone can show. */
export function newestPreviewable(conv: Conversation | undefined): Artifact | null {
  if (!conv) return null;
  for (let i = conv.messages.length - 1; i >= 0; i--) {
    const list = conv.messages[i].artifacts ?? [];
    for (let k = list.length - 1; k >= 0; k--) {
      if (PREVIEWABLE.includes(ext(list[k].path))) return list[k];
    }
  }
  return null;
}

/** A page with a fixed background would not scroll inside the frame. */
export function unfixBackground(html: string): string {
  return html.replace(/background-attachment\s*:\s*fixed/gi, 'background-attachment: scroll');
}

/** What the built-in browser shows before an address is typed. */
export const BLANK_PAGE = 'about:blank';

/**
 * A typed address as the built-in browser opens it: "example.com" gains https://; only web
 * addresses are opened, never a local file or a script.
 */
export function webAddress(typed: string): string | null {
  const text = typed.trim();
  if (!text || /\s/.test(text)) return null;
  const withScheme = /^[a-z][a-z0-9+.-]*:/i.test(text) && !/^[^:/]+:\d+(\/|$)/.test(text) ? text : `https://${text}`;
  try {
    const url = new URL(withScheme);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    if (!url.hostname) return null;
    return url.href;
  } catch {
    return null;
  }
}
