// MCP calls through the Host in browser mode, beside the same server driven by a bare script.
// A call on a running server is printed against a plain JSON-RPC exchange with the same server
// program kept open by this script; the first call (start, agreeing on the protocol, the call)
// against a cold start by the script (start, initialize, the call).
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { repoRoot, startServe } from '../e2e/lib/serve.mjs';
import { launchChromium } from '../e2e/lib/browser.mjs';
import { row } from './lib/rows.mjs';

const RUNS = 31;
const COLD_RUNS = 9;
const server = join(repoRoot, 'node_modules/@modelcontextprotocol/server-everything/dist/index.js');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const echo = (id, message) => ({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'echo', arguments: { message } } });

// The script's own client: one server process, one line per message, answers matched by id.
function bareClient() {
  const child = spawn('node', [server, 'stdio'], { stdio: ['pipe', 'pipe', 'ignore'] });
  const waiting = new Map();
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (!line.startsWith('{')) return;
    const m = JSON.parse(line);
    waiting.get(m.id)?.(m);
    waiting.delete(m.id);
  });
  let next = 1;
  const request = (message) =>
    new Promise((resolve) => {
      const id = next++;
      waiting.set(id, resolve);
      child.stdin.write(JSON.stringify({ ...message, id }) + '\n');
    });
  const open = async () => {
    await request({ jsonrpc: '2.0', method: 'initialize', params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'bench', version: '1' } } });
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
  };
  return { request, open, close: () => child.kill('SIGKILL') };
}

const host = await startServe();
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(host.url);
  await page.waitForFunction(() => !!window.__QUVERA__);
  const hostCall = (name, message) =>
    page.evaluate(
      async ([name, server, message]) => {
        const t0 = performance.now();
        const answer = await window.__QUVERA__.invoke('mcp_call', {
          args: { server: name, command: 'node', args: [server, 'stdio'], env: {}, method: 'tools/call', mcp_params: { name: 'echo', arguments: { message } }, timeout_secs: 60 },
        });
        if (!answer?.result) throw new Error(JSON.stringify(answer));
        return performance.now() - t0;
      },
      [name, server, message],
    );

  // Warm: both sides have their server running; alternate so drift hits both alike.
  const bare = bareClient();
  await bare.open();
  await hostCall('bench-warm', 'warm');
  await bare.request(echo(0, 'warm'));
  const viaHost = [];
  const direct = [];
  for (let i = 0; i < RUNS; i++) {
    viaHost.push(await hostCall('bench-warm', `m${i}`));
    const t0 = performance.now();
    await bare.request(echo(0, `m${i}`));
    direct.push(performance.now() - t0);
  }
  bare.close();
  const h = median(viaHost);
  const d = median(direct);
  console.log(`mcp: call on a running server, median of ${RUNS}: ${h.toFixed(2)} ms — anchor bare JSON-RPC exchange with the same server kept open: ${d.toFixed(2)} ms`);
  row({ figure: 'mcp_call on a running server vs a bare JSON-RPC exchange', value: h, anchor: d, ratio: h / d, target: 3 });

  // Cold: a name never used before starts a fresh server through the Host.
  const first = [];
  const cold = [];
  for (let i = 0; i < COLD_RUNS; i++) {
    first.push(await hostCall(`bench-cold-${i}`, 'first'));
    await page.evaluate((n) => window.__QUVERA__.invoke('mcp_stop', { server: n }), `bench-cold-${i}`);
    const t0 = performance.now();
    const c = bareClient();
    await c.open();
    await c.request(echo(0, 'first'));
    cold.push(performance.now() - t0);
    c.close();
  }
  const f = median(first);
  const c = median(cold);
  console.log(`mcp: first call (start, protocol, call), median of ${COLD_RUNS}: ${f.toFixed(1)} ms — anchor cold start by a script: ${c.toFixed(1)} ms`);
  row({ figure: 'first mcp_call vs a cold start by a script', value: f, anchor: c, ratio: f / c, target: 1.2 });
} finally {
  await browser.close();
  await host.stop();
}
