// quvera-cloud for the vendor-client tests, with its data folder and operator commands at hand.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { endChild, repoRoot } from './serve.mjs';

const buildDir = process.env.BUILD_DIR ? resolve(repoRoot, process.env.BUILD_DIR) : join(repoRoot, 'build');
const cloudBinary = process.env.QUVERA_CLOUD_BIN || join(buildDir, 'bin', 'quvera-cloud');

/** `upstream`: the model server behind the cloud's chat proxy, called with `upstreamKey`. */
export async function startVendorCloud({ upstream, upstreamKey = 'sk-cloud-upstream' } = {}) {
  const data = mkdtempSync(join(tmpdir(), 'quvera-vendor-e2e-'));
  const args = ['--port', '0', '--data', data];
  if (upstream) args.push('--upstream', upstream, '--upstream-key-env', 'QUVERA_E2E_UPSTREAM_KEY');
  const child = spawn(cloudBinary, args, {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, QUVERA_E2E_UPSTREAM_KEY: upstreamKey },
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr = (stderr + d).slice(-50_000)));
  const url = await new Promise((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error(`quvera-cloud did not start: ${stderr}`)), 15_000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /QUVERA_CLOUD_URL=(\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        ok(m[1].replace(/\/+$/, ''));
      }
    });
    child.on('exit', (code) => fail(new Error(`quvera-cloud exited with ${code}: ${stderr}`)));
  });
  const operator = (args, input = '') => {
    // Synchronous, so it holds every timer of the test: bounded, like everything else here.
    const r = spawnSync(cloudBinary, [...args, '--data', data], { input, encoding: 'utf8', timeout: 30_000 });
    if (r.status !== 0) throw new Error(`quvera-cloud ${args.join(' ')}: ${r.error ?? ''} ${r.stderr}`);
    return r.stdout;
  };
  return {
    url,
    data,
    addUser: (email, name, password, points = 0) => operator(['user', 'add', email, name, '--points', String(points)], `${password}\n`),
    notify: (title, body) => operator(['notify', title, body]),
    setControl: (snapshot) => writeFileSync(join(data, 'control.json'), JSON.stringify(snapshot)),
    stop: () => endChild(child, 'quvera-cloud', () => stderr),
  };
}
