// A stand-in for the vendor service's relay on loopback: real HTTP, scripted answers.
import http from 'node:http';
import type { AddressInfo } from 'node:net';

export interface VendorRelay {
  base: string;
  registrations: { sid: string; key: string; name: string; ver: string }[];
  polls: { sid: string; key: string; wait_ms: number }[];
  pushes: { sid: string; k: string; msgs: string[] }[];
  downloads: string[];
  /** Status answered to the next registrations (200 when empty). */
  registerStatus: number[];
  /** Messages handed to the next poll of that session. */
  queue(sid: string, ...msgs: string[]): void;
  files: Map<string, Uint8Array>;
  close(): Promise<void>;
}

export async function startVendorRelay(): Promise<VendorRelay> {
  const waiting = new Map<string, string[]>();
  const held: (() => void)[] = [];
  const state: Omit<VendorRelay, 'base' | 'close' | 'queue'> = {
    registrations: [],
    polls: [],
    pushes: [],
    downloads: [],
    registerStatus: [],
    files: new Map(),
  };
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (d) => (raw += d));
    req.on('end', () => {
      const url = new URL(req.url ?? '/', 'http://x');
      const body = raw ? JSON.parse(raw) : {};
      const answer = (status: number, value: unknown) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      if (url.pathname === '/api/agent/relay/register') {
        state.registrations.push(body);
        const status = state.registerStatus.shift() ?? 200;
        return answer(status, { ok: status === 200 });
      }
      if (url.pathname === '/api/agent/relay/poll') {
        state.polls.push(body);
        let answered = false;
        const deliver = () => {
          if (answered) return;
          answered = true;
          const msgs = waiting.get(body.sid) ?? [];
          waiting.delete(body.sid);
          answer(200, { ok: true, msgs });
        };
        if (waiting.get(body.sid)?.length) return deliver();
        const timer = setTimeout(deliver, Math.min(body.wait_ms ?? 0, 200));
        held.push(() => {
          clearTimeout(timer);
          deliver();
        });
        return;
      }
      if (url.pathname === '/api/agent/relay/push') {
        state.pushes.push(body);
        return answer(200, { ok: true });
      }
      if (url.pathname === '/api/agent/relay/dl') {
        const id = url.searchParams.get('id') ?? '';
        state.downloads.push(id);
        const bytes = state.files.get(id);
        if (!bytes) return answer(404, { message: '文件不存在' });
        res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
        return res.end(Buffer.from(bytes));
      }
      answer(404, {});
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const port = (server.address() as AddressInfo).port;
  return Object.assign(state, {
    base: `http://127.0.0.1:${port}`,
    queue(sid: string, ...msgs: string[]) {
      waiting.set(sid, [...(waiting.get(sid) ?? []), ...msgs]);
      for (const release of held.splice(0)) release();
    },
    async close() {
      for (const release of held.splice(0)) release();
      server.closeAllConnections();
      await new Promise<void>((r) => server.close(() => r()));
    },
  });
}
