// Drives the desktop window (build/bin/quvera --automation) through WebKitWebDriver.
// Run inside a display and a D-Bus session (scripts/test.sh provides both).
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { endChild, freePort, quveraBinary } from './serve.mjs';

export { quveraBinary };

// Rendering workarounds for a display without GPU; the program itself never sets them.
export const headlessEnv = {
  WEBKIT_DISABLE_COMPOSITING_MODE: '1',
  WEBKIT_DISABLE_DMABUF_RENDERER: '1',
  LIBGL_ALWAYS_SOFTWARE: '1',
  GTK_A11Y: 'none',
  NO_AT_BRIDGE: '1',
};

export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), 'quvera-window-'));
  return {
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
    TMPDIR: home,
    QUVERA_RELAY_PORT: '0',
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * A script body for session.execute that answers the saved state, read from the program's
 * history store, in the shape of the state (WebDriver waits for the promise it returns).
 */
export const SAVED_STATE = `return (async () => {
  const invoke = window.__QUVERA__.invoke;
  const doc = await invoke('history_doc_get', { key: 'state' });
  const list = await invoke('history_list', {});
  const conversations = await Promise.all(list.map((c) => invoke('history_load', { id: c.id })));
  return doc === null && conversations.length === 0 ? null : { ...(doc || {}), conversations };
})()`;

/**
 * Reloads the Page with `entries` in its local storage, and resolves once the new document runs.
 * The Page writes its own state on every way of leaving (beforeunload, pagehide, the document
 * turning hidden) whenever it changed since its last write, so the entries are written after
 * each of those and once more at unload: however the Page's writes fall, ours come last.
 */
export async function reloadWithStorage(session, entries) {
  await session.execute(
    `const [entries] = arguments;
    const seed = () => { for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v); };
    for (const name of ['beforeunload', 'pagehide', 'unload']) addEventListener(name, seed);
    document.addEventListener('visibilitychange', seed);
    window.__quveraBeforeReload = true;
    setTimeout(() => location.reload(), 50);`,
    [entries],
  );
  await waitFor('the reloaded Page', () =>
    session.execute('return !window.__quveraBeforeReload && document.readyState === "complete"').catch(() => false),
  );
}

export async function waitFor(what, fn, timeoutMs = 15_000, stepMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

// Child processes of `pid`, from /proc.
export function childPids(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {}
  }
  return out;
}

export function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return processName(pid) !== '';
  } catch {
    return false;
  }
}

class Session {
  constructor(base, id, driver) {
    this.base = base;
    this.id = id;
    this.driver = driver;
  }

  async command(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  }

  // Runs `script` (a function body) in the Page; a returned promise is awaited.
  // WebKitWebDriver now and then answers the first script of a fresh window with "Could not
  // parse script result" although the script ran; the script is sent once more then.
  async execute(script, args = []) {
    try {
      return await this.command('POST', '/execute/sync', { script, args });
    } catch (e) {
      if (!String(e.message).includes('Could not parse script result')) throw e;
      return this.command('POST', '/execute/sync', { script, args });
    }
  }

  screenshot() {
    return this.command('GET', '/screenshot').then((b64) => Buffer.from(b64, 'base64'));
  }

  // The program WebKitWebDriver started for this session.
  programPid() {
    return childPids(this.driver.pid).find((p) => processName(p) === 'quvera');
  }

  async close() {
    await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' }).catch(() => {});
  }
}

// Starts WebKitWebDriver and a session on the program; `env` reaches the program.
export async function startWindow({ env = {}, args = [] } = {}) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, ...headlessEnv, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  driver.stderr.on('data', (d) => {
    stderr += d;
    if (stderr.length > 200_000) stderr = stderr.slice(-100_000);
  });
  const base = `http://127.0.0.1:${port}`;
  await waitFor(
    'WebKitWebDriver',
    () =>
      fetch(`${base}/status`).then(
        (r) => r.ok,
        () => false,
      ),
    10_000,
  );
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: quveraBinary, args: ['--automation', ...args] },
        },
      },
    }),
  });
  const json = await res.json();
  if (!res.ok) {
    driver.kill();
    throw new Error(`new session failed: ${JSON.stringify(json.value)}\n${stderr}`);
  }
  const session = new Session(base, json.value.sessionId, driver);
  session.capabilities = json.value.capabilities;
  session.stderr = () => stderr;
  session.stop = async () => {
    const pid = session.programPid();
    await session.close();
    if (pid) await waitFor('the program to end', () => !alive(pid), 10_000).catch(() => process.kill(pid, 'SIGKILL'));
    await endChild(driver, 'WebKitWebDriver', () => stderr);
  };
  return session;
}

// Waits until the Page has started inside the window and its shell object is present.
export async function waitForPage(session) {
  return waitFor('the Page', async () => {
    const ready = await session
      .execute('return location.href.startsWith("quvera://localhost/") && !!window.__QUVERA__ && document.readyState === "complete";')
      .catch(() => false);
    return ready;
  });
}
