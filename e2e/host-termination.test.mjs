// The program told to end (SIGTERM from a service manager or a test) takes the agent's shells
// with it, daemons that left for a session of their own and lost their parent included.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { exitsWithin, startServe } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';

const alive = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
};

async function until(what, check, ms = 10_000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test("SIGTERM ends the agent's shells and the daemons they started", { timeout: 60_000 }, async () => {
  const host = await startServe();
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.goto(host.url);
    await page.waitForFunction(() => !!window.__QUVERA__);
    const pids = join(host.home, 'pids');
    // A shell, a child in its group, and a daemon that moved to a session of its own and lost
    // its parent (the middle shell ends at once).
    const command = `sleep 300 & echo $! >> ${pids}; setsid sh -c 'sleep 300 & echo $! >> ${pids}'; echo $$ >> ${pids}; sleep 300`;
    await page.evaluate((c) => window.__QUVERA__.invoke('shell_run', { args: { command: c, shell: 'cmd' } }), command);
    await until('the shell to start', () => existsSync(pids) && readFileSync(pids, 'utf8').trim().split('\n').length === 3);
    const started = readFileSync(pids, 'utf8').trim().split('\n').map(Number);
    for (const pid of started) assert.ok(alive(pid), `${pid} runs`);

    host.child.kill('SIGTERM');
    assert.ok(await exitsWithin(host.child, 10_000), 'the program ended');
    await until('the shells to end', () => started.every((pid) => !alive(pid)), 5_000).catch(() =>
      assert.fail(`still running: ${started.filter(alive).join(', ')}`),
    );
  } finally {
    await browser.close();
    await host.stop();
  }
});
