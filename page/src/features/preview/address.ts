// Addresses of files shown through the Host's preview server, and which produced file a
// conversation previews when it is opened.
import type { Artifact, Conversation } from '../../engine';

function base64Url(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function splitPath(path: string): { folder: string; name: string } {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return { folder: cut >= 0 ? path.slice(0, cut) : '', name: path.slice(cut + 1) };
}

/** The folder's token: its UTF-8 bytes in URL-safe Base64 without padding. */
export function folderToken(folder: string): string {
  return base64Url(new TextEncoder().encode(folder));
}

export function previewAddress(previewBase: string, path: string): string {
  const { folder, name } = splitPath(path);
  const base = previewBase.endsWith('/') ? previewBase : `${previewBase}/`;
  return `${base}${folderToken(folder)}/${encodeURIComponent(name)}`;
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
