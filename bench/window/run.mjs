// Desktop window figures, each beside an anchor measured in the same run: a bare
// WebKitGTK window (same engine and toolkit, a one-element page) for start-up and
// memory, and a fetch of an embedded file through the Page's scheme for round trips.
// Runs under a display and a D-Bus session; bench/window.sh provides both.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  childPids, freshHome, headlessEnv, quveraBinary, sleep, startWindow, waitForPage,
} from '../../e2e/lib/window.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const RUNS = Number(process.env.BENCH_WINDOW_RUNS || 10);
const CALLS = Number(process.env.BENCH_CALLS || 5000);

const tools = mkdtempSync(join(tmpdir(), 'quvera-window-bench-'));
const cflags = (pkgs) => execFileSync('pkg-config', ['--cflags', '--libs', ...pkgs], { encoding: 'utf8' }).trim().split(/\s+/);
execFileSync('cc', ['-O2', '-o', join(tools, 'first_paint'), join(here, 'first_paint.c'), ...cflags(['x11'])]);
execFileSync('cc', ['-O2', '-o', join(tools, 'anchor'), join(here, 'anchor.c'), ...cflags(['webkit2gtk-4.1'])]);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function descendants(pid) {
  const out = [pid];
  for (let i = 0; i < out.length; i++) out.push(...childPids(out[i]));
  return out;
}

function memoryOf(pid, field) {
  try {
    const file = field === 'Pss' ? `/proc/${pid}/smaps_rollup` : `/proc/${pid}/status`;
    const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(file, 'utf8'));
    return m ? Number(m[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

// Starts `cmd`, returns seconds until its window titled `title` shows content, and the
// memory of the process (alone, and with its children) two seconds later.
async function coldStart(cmd, args, title, env) {
  const watcher = spawn(join(tools, 'first_paint'), [title], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  watcher.stdout.on('data', (d) => (out += d));
  await sleep(100);
  const t0 = process.hrtime.bigint();
  const child = spawn(cmd, args, { env: { ...process.env, ...headlessEnv, ...env }, stdio: 'ignore' });
  const code = await new Promise((r) => watcher.on('exit', r));
  if (code !== 0) {
    child.kill('SIGKILL');
    throw new Error(`${title}: no painted window`);
  }
  const seconds = Number(BigInt(out.trim()) - t0) / 1e9;
  await sleep(2000);
  const all = descendants(child.pid);
  const memory = {
    host: memoryOf(child.pid, 'VmRSS'),
    total: all.reduce((sum, p) => sum + memoryOf(p, 'VmRSS'), 0),
    totalPss: all.reduce((sum, p) => sum + memoryOf(p, 'Pss'), 0),
  };
  child.kill('SIGTERM');
  await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
  await sleep(300);
  return { seconds, memory };
}

const ours = [];
const anchor = [];
for (let i = 0; i < RUNS; i++) {
  ours.push(await coldStart(quveraBinary, [], 'Quvera', freshHome()));
  anchor.push(await coldStart(join(tools, 'anchor'), [], 'anchor', freshHome()));
}

const pick = (runs, f) => median(runs.map(f));
const fmt = (x, d = 3) => x.toFixed(d);
const startOurs = pick(ours, (r) => r.seconds);
const startAnchor = pick(anchor, (r) => r.seconds);
console.log(`window cold start to first paint (median of ${RUNS}): ${fmt(startOurs)} s | bare WebKitGTK window ${fmt(startAnchor)} s | ratio ${fmt(startOurs / startAnchor, 2)} | target <= 0.5 s (published: Tauri 0.29-0.32 s, Electron 0.41-0.65 s)`);
const hostOurs = pick(ours, (r) => r.memory.host);
const hostAnchor = pick(anchor, (r) => r.memory.host);
console.log(`window host process memory after start: ${fmt(hostOurs, 1)} MB RSS | bare WebKitGTK window ${fmt(hostAnchor, 1)} MB | ratio ${fmt(hostOurs / hostAnchor, 2)} | target <= 60 MB`);
const totalOurs = pick(ours, (r) => r.memory.total);
const totalAnchor = pick(anchor, (r) => r.memory.total);
const pssOurs = pick(ours, (r) => r.memory.totalPss);
console.log(`window host + WebKit processes after start: ${fmt(totalOurs, 1)} MB RSS (${fmt(pssOurs, 1)} MB PSS) | bare WebKitGTK window ${fmt(totalAnchor, 1)} MB | ratio ${fmt(totalOurs / totalAnchor, 2)} | target <= 250 MB (published peak: Tauri 280-335 MB, Electron 440-550 MB)`);

// Round trips through the script message handler, timed inside the Page.
const session = await startWindow({ env: freshHome() });
try {
  await waitForPage(session);
  const r = await session.execute(`
    const n = arguments[0];
    const q = window.__QUVERA__;
    const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
    const batches = async (fn) => {
      for (let i = 0; i < 200; i++) await fn();
      const out = [];
      for (let b = 0; b < n / 100; b++) {
        const t0 = performance.now();
        for (let i = 0; i < 100; i++) await fn();
        out.push((performance.now() - t0) / 100);
      }
      return median(out);
    };
    const invoke = await batches(() => q.invoke('system_time'));
    const anchor = await batches(() => fetch('/favicon.ico', { cache: 'no-store' }).then((r) => r.arrayBuffer()));
    return { invoke, anchor };`, [CALLS]);
  console.log(`window system_time round trip (median over ${CALLS} calls): ${fmt(r.invoke * 1000, 1)} us | embedded file fetch through the Page scheme ${fmt(r.anchor * 1000, 1)} us | ratio ${fmt(r.invoke / r.anchor, 2)}`);
} finally {
  await session.stop();
}
