// Starts build/bin/quvera in browser mode on a free port and returns its address.
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const quveraBinary = join(
  process.env.BUILD_DIR ? resolve(repoRoot, process.env.BUILD_DIR) : join(repoRoot, 'build'),
  'bin',
  'quvera',
);

/** A loopback port nobody listens on right now. */
export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

/** The Windows program and how it runs here: under Wine, through the build's launcher. */
export const windowsBuildDir = resolve(repoRoot, process.env.WINDOWS_DIR || 'build-windows');
export const windowsProgram = [join(repoRoot, 'scripts', 'wine-run.sh'), join(windowsBuildDir, 'bin', 'quvera.exe')];

/**
 * Starts the program in browser mode. `command` replaces the program with a launcher and its
 * arguments (the Windows program under Wine); `port` 0 takes any free one.
 */
export async function startServe({
  env = {},
  args = [],
  binary = quveraBinary,
  command = [binary],
  port = 0,
  home: given,
  serve = true,
} = {}) {
  const home = given ?? mkdtempSync(join(tmpdir(), 'quvera-e2e-'));
  // serve false: started as a user starts it, and browser mode only where no window can open.
  const child = spawn(command[0], [...command.slice(1), ...(serve ? ['--serve'] : []), '--port', String(port), ...args], {
    // Its own HOME (so its working root is its own) and a relay port nobody else holds: two runs of
    // the same file, or two test sessions side by side, never meet in a folder or on a port.
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
      TMPDIR: home,
      QUVERA_RELAY_PORT: '0',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
    if (stderr.length > 200_000) stderr = stderr.slice(-100_000);
  });
  // Every address the program announces; a relaunch (same process, new program) announces again.
  const urls = [];
  const waiters = [];
  let out = '';
  child.stdout.on('data', (d) => {
    out += d;
    for (let nl = out.indexOf('\n'); nl >= 0; nl = out.indexOf('\n')) {
      const m = /QUVERA_URL=(\S+)/.exec(out.slice(0, nl));
      out = out.slice(nl + 1);
      if (m) urls.push(m[1]);
    }
    for (const w of waiters.splice(0)) w();
  });
  const announced = (count, ms) =>
    new Promise((resolveUrl, reject) => {
      const timer = setTimeout(() => reject(new Error(`quvera did not announce its address: ${stderr}`)), ms);
      const look = () => {
        if (urls.length >= count) {
          clearTimeout(timer);
          resolveUrl(urls[count - 1]);
        } else if (child.exitCode !== null || child.signalCode !== null) {
          clearTimeout(timer);
          reject(new Error(`quvera exited with ${child.exitCode ?? child.signalCode}: ${stderr}`));
        } else {
          waiters.push(look);
        }
      };
      child.once('exit', () => look());
      look();
    });
  const url = await announced(1, command.length > 1 ? 60_000 : 15_000);
  const base = url.split('#')[0];
  const token = /#t=([0-9a-f]+)/.exec(url)[1];
  return {
    url,
    base,
    token,
    port: Number(new URL(base).port),
    home,
    child,
    stderr: () => stderr,
    /** The address announced after the program has relaunched itself `times` times. */
    relaunched: (times = 1, ms = 30_000) => announced(1 + times, ms),
    alive: () => child.exitCode === null && child.signalCode === null,
    stop: () => endChild(child, 'quvera', () => stderr),
  };
}

/** Whether `child` has ended, or ends within `ms`. */
export function exitsWithin(child, ms) {
  return new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) return done(true);
    const timer = setTimeout(() => done(false), ms);
    child.once('exit', () => {
      clearTimeout(timer);
      done(true);
    });
  });
}

/**
 * Ends a program a test started: TERM, then KILL if it has not ended within `ms`, so a program
 * that ignores TERM fails its test with what it last printed instead of holding the run forever.
 */
export async function endChild(child, name, stderr = () => '', ms = 10_000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  if (await exitsWithin(child, ms)) return;
  child.kill('SIGKILL');
  await exitsWithin(child, 5_000);
  throw new Error(`${name} did not end within ${ms / 1000} s of TERM and was killed; it last printed: ${stderr().slice(-4000)}`);
}
