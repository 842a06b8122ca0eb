// LAN relay throughput and its behaviour under many idle sockets. Each figure is printed
// beside an anchor measured in the same run: a bare Node.js TCP server on loopback that
// answers the same bytes and closes, driven by the same client.
import net from 'node:net';
import { performance } from 'node:perf_hooks';
import { startServe } from '../e2e/lib/serve.mjs';
import { freePort } from '../e2e/lib/relayHarness.mjs';

const REQUESTS = Number(process.env.BENCH_RELAY_REQUESTS || 20_000);
const CLIENTS = 50;
const IDLE = 1000;
const HEALTH = 'GET /api/agent/v1/health HTTP/1.1\r\nHost: bench\r\n\r\n';
const ANSWER =
  'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 42\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n{"ok":true,"service":"quve-desktop-relay"}';

function once(port) {
  return new Promise((resolve, reject) => {
    const s = net.connect(port, '127.0.0.1');
    let got = '';
    s.setEncoding('latin1');
    s.on('connect', () => s.write(HEALTH));
    s.on('data', (d) => (got += d));
    s.on('end', () => (got.endsWith('"quve-desktop-relay"}') ? resolve() : reject(new Error(`bad answer: ${got}`))));
    s.on('error', reject);
  });
}

async function throughput(port) {
  let left = REQUESTS;
  const t0 = performance.now();
  await Promise.all(
    Array.from({ length: CLIENTS }, async () => {
      while (left-- > 0) await once(port);
    }),
  );
  return REQUESTS / ((performance.now() - t0) / 1000);
}

async function healthLatency(port, rounds = 21) {
  const xs = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    await once(port);
    xs.push(performance.now() - t0);
  }
  xs.sort((a, b) => a - b);
  return { median: xs[Math.floor(xs.length / 2)], worst: xs[xs.length - 1] };
}

async function holdIdle(port, count) {
  const sockets = [];
  for (let i = 0; i < count; i++) {
    const s = net.connect(port, '127.0.0.1');
    s.on('error', () => {});
    sockets.push(s);
    if (i % 100 === 99) await new Promise((r) => setTimeout(r, 5));
  }
  await new Promise((r) => setTimeout(r, 200));
  return () => sockets.forEach((s) => s.destroy());
}

function anchorServer() {
  const server = net.createServer((s) => {
    let head = '';
    s.setEncoding('latin1');
    s.on('data', (d) => {
      head += d;
      if (head.includes('\r\n\r\n')) s.end(ANSWER);
    });
    s.on('error', () => {});
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r(server)));
}

const relayPort = await freePort();
const host = await startServe({ env: { QUVERA_RELAY_PORT: String(relayPort) } });
const anchor = await anchorServer();
const anchorPort = anchor.address().port;
let failed = false;
try {
  await throughput(anchorPort);
  await throughput(relayPort);
  const relayRate = await throughput(relayPort);
  const anchorRate = await throughput(anchorPort);
  console.log(
    `relay requests/s, ${CLIENTS} clients: ${relayRate.toFixed(0)}  (anchor: bare Node.js server ${anchorRate.toFixed(0)}; ratio ${(relayRate / anchorRate).toFixed(2)})`,
  );

  const quiet = await healthLatency(relayPort);
  const release = await holdIdle(relayPort, IDLE);
  const busy = await healthLatency(relayPort);
  release();
  const ok = busy.worst < 100;
  failed ||= !ok;
  console.log(
    `health check with ${IDLE} idle sockets open: median ${busy.median.toFixed(2)} ms, worst ${busy.worst.toFixed(2)} ms  ` +
      `(anchor: same check with none open, median ${quiet.median.toFixed(2)} ms; ratio ${(busy.median / quiet.median).toFixed(2)}) ` +
      (ok ? 'within 100 ms' : 'OVER 100 ms'),
  );
} finally {
  anchor.close();
  await host.stop();
}
process.exit(failed ? 1 : 0);
