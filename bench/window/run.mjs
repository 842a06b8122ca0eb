// Desktop window figures, each beside an anchor measured in the same run: a bare
// WebKitGTK window (same engine and toolkit, a one-element page) for start-up and
// memory, and a bare WebKitGTK script-message echo for the bridge round trip.
// Runs under a display and a D-Bus session of its own; bench/window.sh provides both.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { childPids, freshHome, headlessEnv, quveraBinary, sleep, startWindow, waitForPage } from '../../e2e/lib/window.mjs';
import { row } from '../lib/rows.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const RUNS = Number(process.env.BENCH_WINDOW_RUNS || 10);
const CALLS = Number(process.env.BENCH_CALLS || 5000);

const tools = mkdtempSync(join(tmpdir(), 'quvera-window-bench-'));
const cflags = (pkgs) =>
  execFileSync('pkg-config', ['--cflags', '--libs', ...pkgs], { encoding: 'utf8' })
    .trim()
    .split(/\s+/);
execFileSync('cc', ['-O2', '-o', join(tools, 'first_paint'), join(here, 'first_paint.c'), ...cflags(['x11'])]);
execFileSync('cc', ['-O2', '-o', join(tools, 'anchor'), join(here, 'anchor.c'), ...cflags(['webkit2gtk-4.1'])]);
execFileSync('cc', ['-O2', '-o', join(tools, 'echo_anchor'), join(here, 'echo_anchor.c'), ...cflags(['webkit2gtk-4.1'])]);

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

const WATCH_FAILURES = {
  1: 'no window with that title was shown within a minute',
  2: 'the watcher could not open the display',
  3: 'its window was shown but never painted within a minute',
  4: 'its first painted frame was never replaced by the application within a minute',
};

// Starts `cmd`, returns seconds until its window titled `title` shows content (and, with
// `view`, until that first frame was replaced by the application's view), and the memory of
// the process (alone, and with its children) two seconds later.
async function coldStartOnce(cmd, args, title, env, view) {
  const watcher = spawn(join(tools, 'first_paint'), view ? [title, '--view'] : [title], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  watcher.stdout.on('data', (d) => (out += d));
  await sleep(100);
  const t0 = process.hrtime.bigint();
  const child = spawn(cmd, args, { env: { ...process.env, ...headlessEnv, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (d) => (errors = (errors + d).slice(-2000)));
  let exited = null;
  child.on('exit', (code, signal) => (exited = signal ?? code));
  const code = await new Promise((r) => watcher.on('exit', r));
  if (code !== 0) {
    child.kill('SIGKILL');
    const why = exited !== null ? `the program ended early (${exited})` : (WATCH_FAILURES[code] ?? `watcher exit ${code}`);
    const tail = errors.trim().split('\n').slice(-3).join(' / ');
    throw new Error(`${title}: no painted window: ${why}${tail ? `; its last words: ${tail}` : ''}`);
  }
  const [painted, viewed] = out
    .trim()
    .split('\n')
    .map((t) => Number(BigInt(t) - t0) / 1e9);
  const seconds = painted;
  await sleep(2000);
  const all = descendants(child.pid);
  const memory = {
    host: memoryOf(child.pid, 'VmRSS'),
    total: all.reduce((sum, p) => sum + memoryOf(p, 'VmRSS'), 0),
    totalPss: all.reduce((sum, p) => sum + memoryOf(p, 'Pss'), 0),
  };
  child.kill('SIGTERM');
  await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)));
  await sleep(300);
  return { seconds, view: viewed, memory };
}

// A machine shared with other work can stall one start for a minute; one more try tells a
// stall from a window that never paints.
async function coldStart(cmd, args, title, env, view = false) {
  try {
    return await coldStartOnce(cmd, args, title, env, view);
  } catch (e) {
    console.error(`${e.message}; trying once more`);
    return coldStartOnce(cmd, args, title, freshHome(), view);
  }
}

const ours = [];
const anchor = [];
for (let i = 0; i < RUNS; i++) {
  ours.push(await coldStart(quveraBinary, [], 'Quvera', freshHome(), true));
  anchor.push(await coldStart(join(tools, 'anchor'), [], 'anchor', freshHome()));
}

const pick = (runs, f) => median(runs.map(f));
const startOurs = pick(ours, (r) => r.seconds);
const startAnchor = pick(anchor, (r) => r.seconds);
row({
  figure: `window cold start to first paint (median of ${RUNS}) vs a bare WebKitGTK window`,
  value: startOurs,
  anchor: startAnchor,
  unit: 's',
  ratio: startOurs / startAnchor,
  target: 1.2,
});
// The bare window's first paint is already all it will show.
const viewOurs = pick(ours, (r) => r.view);
row({
  figure: `window cold start to the full first view (median of ${RUNS}) vs a bare WebKitGTK window`,
  value: viewOurs,
  anchor: startAnchor,
  unit: 's',
  ratio: viewOurs / startAnchor,
  target: 1.5,
});
const totalOurs = pick(ours, (r) => r.memory.total);
const totalAnchor = pick(anchor, (r) => r.memory.total);
row({
  figure: 'host + WebKit processes after start, RSS, vs a bare WebKitGTK window',
  value: totalOurs,
  anchor: totalAnchor,
  unit: 'MB',
  ratio: totalOurs / totalAnchor,
  target: 1.15,
});
const pssOurs = pick(ours, (r) => r.memory.totalPss);
const pssAnchor = pick(anchor, (r) => r.memory.totalPss);
row({
  figure: 'host + WebKit processes after start, PSS, vs a bare WebKitGTK window',
  value: pssOurs,
  anchor: pssAnchor,
  unit: 'MB',
  ratio: pssOurs / pssAnchor,
  target: 1.15,
});
const hostOurs = pick(ours, (r) => r.memory.host);
const hostAnchor = pick(anchor, (r) => r.memory.host);
row({
  figure: "host process alone vs the bare window's process, RSS",
  value: hostOurs,
  anchor: hostAnchor,
  unit: 'MB',
  ratio: hostOurs / hostAnchor,
  target: 1.1,
});

// The anchor's round trip, timed in its own page the way the Page's is timed below.
function echoAnchor() {
  const child = spawn(join(tools, 'echo_anchor'), [String(CALLS)], {
    env: { ...process.env, ...headlessEnv, ...freshHome() },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const timer = setTimeout(() => child.kill('SIGKILL'), 300_000);
  return new Promise((resolve, reject) =>
    child.on('exit', (code) => {
      clearTimeout(timer);
      const ms = Number.parseFloat(out);
      if (code === 0 && Number.isFinite(ms)) resolve(ms);
      else reject(new Error(`the script-message echo anchor gave no figure (exit ${code})`));
    }),
  );
}
const echoMs = await echoAnchor();

// Round trips through the script message handler, timed inside the Page.
const session = await startWindow({ env: freshHome() });
try {
  await waitForPage(session);
  const r = await session.execute(
    `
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
    return { invoke, anchor };`,
    [CALLS],
  );
  console.log(`window: embedded file fetch through the Page scheme ${(r.anchor * 1000).toFixed(1)} us`);
  row({
    figure: 'bridge round trip, window, vs a bare WebKitGTK script-message echo',
    value: r.invoke,
    anchor: echoMs,
    ratio: r.invoke / echoMs,
    target: 1.1,
  });
} finally {
  await session.stop();
}
