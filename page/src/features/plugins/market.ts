// The vendor's plugin market: search, and submitting a package for review as multipart form data.
import { platformFetch } from '../../host/hostBridge';

export interface MarketPlugin {
  id: string;
  title: string;
  intro: string;
  file_name: string;
  file_size: number;
  cover?: string;
  publisher_name: string;
  publisher_avatar?: string;
  downloads: number;
}

// A market answer larger than this is not read.
const MAX_MARKET_CHARS = 4_000_000;

function entry(v: unknown): MarketPlugin | null {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const s = (x: unknown) => (typeof x === 'string' ? x : '');
  const n = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
  const id = typeof o.id === 'number' ? String(o.id) : s(o.id);
  if (!id) return null;
  return {
    id,
    title: s(o.title),
    intro: s(o.intro),
    file_name: s(o.file_name),
    file_size: n(o.file_size),
    cover: s(o.cover) || undefined,
    publisher_name: s(o.publisher_name),
    publisher_avatar: s(o.publisher_avatar) || undefined,
    downloads: n(o.downloads),
  };
}

/** The answer's `plugins`, or an empty list on any failure. */
export async function searchMarket(base: string, query: string): Promise<MarketPlugin[]> {
  try {
    const res = await platformFetch(`${base}/api/agent/plugins/market?q=${encodeURIComponent(query)}`);
    if (!res.ok) return [];
    const text = await res.text();
    if (text.length > MAX_MARKET_CHARS) return [];
    const answer = JSON.parse(text) as { plugins?: unknown };
    if (!Array.isArray(answer?.plugins)) return [];
    return answer.plugins.map(entry).filter((p): p is MarketPlugin => p !== null);
  } catch {
    return [];
  }
}

export interface FilePart {
  name: string;
  bytes: Uint8Array;
}

export interface Submission {
  title: string;
  intro: string;
  file: FilePart;
  cover?: FilePart | null;
}

function makeBoundary(now: number = Date.now()): string {
  const rnd = new Uint8Array(6);
  crypto.getRandomValues(rnd);
  return `----QuveraPlug${now.toString(36)}${Array.from(rnd, (b) => (b % 36).toString(36)).join('')}`;
}

// A file name goes inside a quoted header value: quotes and line breaks are escaped as the
// browsers do, so no name can end the header or start a part of its own.
function quoted(name: string): string {
  return name.replace(/"/g, '%22').replace(/\r/g, '%0D').replace(/\n/g, '%0A');
}

function coverType(name: string): string {
  return name.toLowerCase().endsWith('.png') ? 'image/png' : 'image/jpeg';
}

/** The multipart/form-data body (CRLF line ends): title, intro, file, and the cover when it has bytes. */
export function multipartBody(sub: Submission, boundary: string): Uint8Array {
  const enc = new TextEncoder();
  const chunks: Uint8Array[] = [];
  const text = (s: string) => chunks.push(enc.encode(s));
  const field = (name: string, value: string) =>
    text(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`);
  const file = (name: string, part: FilePart, type: string) => {
    text(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"; filename="${quoted(part.name)}"\r\nContent-Type: ${type}\r\n\r\n`);
    chunks.push(part.bytes);
    text('\r\n');
  };
  field('title', sub.title.trim());
  field('intro', sub.intro.trim());
  file('file', sub.file, 'application/octet-stream');
  if (sub.cover && sub.cover.bytes.length > 0) {
    const name = sub.cover.name || 'cover.png';
    file('cover', { name, bytes: sub.cover.bytes }, coverType(name));
  }
  text(`--${boundary}--\r\n`);
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

export type SubmitResult = { ok: true; id: string; message: string } | { ok: false; message: string };

export async function submitPlugin(base: string, token: string | null, sub: Submission): Promise<SubmitResult> {
  if (!token) return { ok: false, message: '请先登录平台账号（设置 → 数据与统计 → 账号）' };
  const boundary = makeBoundary();
  let res: Response;
  try {
    res = await platformFetch(`${base}/api/agent/plugins/submit`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': `multipart/form-data; boundary=${boundary}` },
      body: multipartBody(sub, boundary) as BodyInit,
    });
  } catch (e) {
    return { ok: false, message: e instanceof Error ? e.message : String(e) };
  }
  let answer: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(await res.text());
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) answer = parsed as Record<string, unknown>;
  } catch {
    answer = {};
  }
  const msg = (v: unknown) => (typeof v === 'string' && v ? v : '');
  if (res.ok && answer.ok === true) return { ok: true, id: String(answer.id ?? ''), message: msg(answer.message) };
  return { ok: false, message: msg(answer.message) || msg(answer.error) || `提交失败(${res.status})` };
}
