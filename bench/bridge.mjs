// Bridge round trips in browser mode, measured in Chromium. Each figure is printed
// beside anchors measured in the same page and run: an HTTP GET of a tiny embedded file from
// the same Host over a kept-alive connection, and Chromium's own floor for the same traffic
// with a bare local peer (a minimal WebSocket echo; an HTTP answer of the same 2 MiB reply).
import { createHash } from 'node:crypto';
import { writeFileSync, mkdtempSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServe } from '../e2e/lib/serve.mjs';
import { launchChromium } from '../e2e/lib/browser.mjs';
import { row } from './lib/rows.mjs';

const N = Number(process.env.BENCH_CALLS || 10_000);
const TWO_MIB_REPLY = JSON.stringify({ k: 'reply', id: 1, ok: true, value: 'x'.repeat(2 * 1024 * 1024) });

/** The least a local peer can do: echo small WebSocket text frames, serve one JSON body. */
function bareServer() {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
    res.end(TWO_MIB_REPLY);
  });
  server.on('upgrade', (req, socket) => {
    const accept = createHash('sha1').update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.setNoDelay(true);
    socket.write(
      `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    let buf = Buffer.alloc(0);
    socket.on('data', (d) => {
      buf = Buffer.concat([buf, d]);
      // Client frames here are small, masked text frames (payload under 126 bytes).
      while (buf.length >= 6 && buf.length >= 6 + (buf[1] & 0x7f)) {
        const len = buf[1] & 0x7f;
        const mask = buf.subarray(2, 6);
        const payload = Buffer.from(buf.subarray(6, 6 + len).map((b, i) => b ^ mask[i % 4]));
        buf = buf.subarray(6 + len);
        socket.write(Buffer.concat([Buffer.from([0x81, len]), payload]));
      }
    });
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r(server)));
}

const bare = await bareServer();
const barePort = bare.address().port;
const host = await startServe();
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(host.url);
  await page.waitForFunction(() => !!window.__QUVERA__);
  await page.evaluate(() => window.__QUVERA__.invoke('system_time'));

  const dir = mkdtempSync(join(tmpdir(), 'quvera-bench-'));
  const big = join(dir, 'two-mib.txt');
  writeFileSync(big, 'x'.repeat(2 * 1024 * 1024));

  const result = await page.evaluate(
    async ({ n, big }) => {
      const median = (xs) => {
        const s = [...xs].sort((a, b) => a - b);
        return s[Math.floor(s.length / 2)];
      };
      const q = window.__QUVERA__;
      const time = async (fn, count) => {
        for (let i = 0; i < Math.min(200, count); i++) await fn();
        const xs = new Float64Array(count);
        for (let i = 0; i < count; i++) {
          const t0 = performance.now();
          await fn();
          xs[i] = performance.now() - t0;
        }
        return median(xs);
      };
      // The page clock is coarse (0.1 ms), so time batches of 100 calls and take the
      // median batch: the median per call over n sequential calls without clock noise.
      const batches = [];
      for (let b = 0; b < n / 100; b++) {
        const t0 = performance.now();
        for (let i = 0; i < 100; i++) await q.invoke('system_time');
        batches.push((performance.now() - t0) / 100);
      }
      const invoke = median(batches);
      const anchor = await time(() => fetch('/favicon.ico', { cache: 'no-store' }).then((r) => r.arrayBuffer()), Math.min(n, 2000));
      let fsRead = null;
      try {
        await q.invoke('fs_read', { path: big });
        fsRead = await time(() => q.invoke('fs_read', { path: big }), 30);
      } catch (e) {
        fsRead = String(e);
      }
      return { invoke, anchor, fsRead };
    },
    { n: N, big },
  );

  // The floor, from a page of the bare peer (the Page's content policy admits no other peer).
  const barePage = await browser.newPage();
  await barePage.goto(`http://127.0.0.1:${barePort}/`);
  const floor = await barePage.evaluate(
    async ({ n, barePort }) => {
      const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      const time = async (fn, count) => {
        for (let i = 0; i < Math.min(200, count); i++) await fn();
        const xs = [];
        for (let i = 0; i < count; i++) {
          const t0 = performance.now();
          await fn();
          xs.push(performance.now() - t0);
        }
        return median(xs);
      };
      const echo = new WebSocket(`ws://127.0.0.1:${barePort}/`);
      await new Promise((r, fail) => {
        echo.onopen = r;
        echo.onerror = () => fail(new Error('the bare WebSocket peer refused the connection'));
      });
      const echoBatches = [];
      for (let b = 0; b < n / 100; b++) {
        const t0 = performance.now();
        for (let i = 0; i < 100; i++) {
          await new Promise((r) => {
            echo.onmessage = () => r();
            echo.send('{"k":"invoke","id":1,"cmd":"system_time"}');
          });
        }
        echoBatches.push((performance.now() - t0) / 100);
      }
      echo.close();
      const bareEcho = median(echoBatches);
      const bareTwoMib = await time(() => fetch('/reply', { cache: 'no-store' }).then((r) => r.json()), 30);
      return { bareEcho, bareTwoMib };
    },
    { n: N, barePort },
  );
  Object.assign(result, floor);
  const fmt = (ms) => `${ms.toFixed(3)} ms`;
  console.log(
    `bridge: system_time round trip, median over ${N} sequential calls: ${fmt(result.invoke)} ` +
      `(target ≤ 0.150 ms, goal 0.100 ms) — anchor HTTP GET of a tiny file: ${fmt(result.anchor)}, ` +
      `ratio ${(result.invoke / result.anchor).toFixed(2)}; Chromium's floor, a bare WebSocket echo: ` +
      `${fmt(result.bareEcho)}, ratio ${(result.invoke / result.bareEcho).toFixed(2)}`,
  );
  row({
    figure: 'bridge round trip, browser mode, vs a bare WebSocket echo in Chromium',
    value: result.invoke,
    anchor: result.bareEcho,
    ratio: result.invoke / result.bareEcho,
    target: 1.05,
  });
  if (typeof result.fsRead === 'number') {
    console.log(
      `bridge: fs_read of 2 MiB, median of 30: ${fmt(result.fsRead)} (target ≤ 25 ms) — ` +
        `Chromium's floor, the same reply over HTTP from a bare server: ${fmt(result.bareTwoMib)}, ` +
        `ratio ${(result.fsRead / result.bareTwoMib).toFixed(2)}`,
    );
  } else {
    console.log(`bridge: fs_read of 2 MiB not measured: ${result.fsRead}`);
  }
} finally {
  await browser.close();
  await host.stop();
  bare.close();
}
