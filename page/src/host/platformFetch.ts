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

function log(line: string): void {
  dbg(line);
}

export async function platformFetch(url: string, init?: RequestInit): Promise<Response> {
  const cls = requestClass(url);
  const method = init?.method ?? 'GET';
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
