// HTTP for every vendor-service call: the Host's client inside the Host (free of the web
// view's cross-origin rules), the browser's fetch otherwise.
import { dbg } from './log';
import { getShell } from './shell';

function requestClass(url: string): 'poll' | 'chat' | 'req' {
  if (url.includes('/device/poll')) return 'poll';
  if (url.includes('/ai/chat')) return 'chat';
  return 'req';
}

function withoutQuery(url: string): string {
  const cut = url.search(/[?#]/);
  return cut < 0 ? url : url.slice(0, cut);
}

let clientLoaded = false;

/** What a call to the vendor service answers while "仅本地对话" is on. */
export const LOCAL_ONLY_REFUSAL = '仅本地对话已开启：不连接云端服务';

let lockedBase: () => string | null = () => null;

/**
 * While `blocked` answers an address, no request goes to that origin. Every vendor call passes
 * here, so "仅本地对话" is kept in one place rather than by each caller remembering it.
 */
export function lockVendor(blocked: () => string | null): void {
  lockedBase = blocked;
}

function originOf(url: string): string | null {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

function locked(url: string): boolean {
  const base = lockedBase();
  if (!base) return false;
  const origin = originOf(base);
  return origin !== null && originOf(url) === origin;
}

function log(line: string): void {
  dbg(line);
}

export async function platformFetch(url: string, init?: RequestInit): Promise<Response> {
  const cls = requestClass(url);
  const method = init?.method ?? 'GET';
  if (locked(url)) {
    void log(`pfetch[${cls}] refused while local only: ${withoutQuery(url)}`);
    throw new Error(LOCAL_ONLY_REFUSAL);
  }
  void log(`pfetch[${cls}] ${method} ${withoutQuery(url)}`);
  const shell = getShell();
  if (!shell) return fetch(url, init);
  if (!clientLoaded) {
    clientLoaded = true;
    void log('pfetch: host http client ready');
  }
  const res = await shell.http.fetch(url, init);
  void log(`pfetch[${cls}] resolved ${res.status}`);
  return res;
}
