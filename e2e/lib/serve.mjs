// Starts build/bin/quvera in browser mode on a free port and returns its address.
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const quveraBinary = join(process.env.BUILD_DIR ? resolve(repoRoot, process.env.BUILD_DIR) : join(repoRoot, 'build'), 'bin', 'quvera');

export async function startServe({ env = {}, args = [] } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'quvera-e2e-'));
  const child = spawn(quveraBinary, ['--serve', '--port', '0', ...args], {
    env: { ...process.env, XDG_DATA_HOME: join(home, 'data'), TMPDIR: home, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
    if (stderr.length > 200_000) stderr = stderr.slice(-100_000);
  });
  const url = await new Promise((resolveUrl, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`quvera did not start: ${stderr}`)), 15_000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /QUVERA_URL=(\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolveUrl(m[1]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`quvera exited with ${code}: ${stderr}`));
    });
  });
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
    alive: () => child.exitCode === null && child.signalCode === null,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
    },
  };
}
