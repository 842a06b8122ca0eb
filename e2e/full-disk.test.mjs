// A disk that fills up in the middle of a memory or run-log record, for real: the program's data
// folder on a small tmpfs, filled to the last byte. The record is taken whole or not at all, and
// once room is made the log loads and takes records again. Needs the right to mount (root).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, rmSync, statSync, writeSync, rmdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServe } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';
import { invoke, newWindow } from './lib/app.mjs';

const PAGE = 4096;
let host;
let browser;
let page;

function tryMount() {
  const dir = mkdtempSync(join(tmpdir(), 'quvera-full-disk-'));
  try {
    // Room for the Page's own history store (its file and write-ahead log) beside the logs: each
    // test fills what is left to the last byte anyway.
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=2m', 'tmpfs', dir], { stdio: 'ignore' });
    return dir;
  } catch {
    rmdirSync(dir);
    return null;
  }
}

const mount = tryMount();
const skip = mount ? false : 'cannot mount a tmpfs here (needs the right to mount)';

before(async () => {
  if (!mount) return;
  host = await startServe({ env: { XDG_DATA_HOME: mount } });
  browser = await launchChromium();
  ({ page } = await newWindow(browser));
  await page.goto(host.url);
  await page.waitForFunction(() => !!window.__QUVERA__);
});

after(async () => {
  await browser?.close();
  await host?.stop();
  if (mount) {
    execFileSync('umount', [mount]);
    rmdirSync(mount);
  }
});

/** Fills the file system to the last byte; answers the filler's path. */
function fill() {
  const filler = join(mount, 'filler');
  const fd = openSync(filler, 'w');
  const block = Buffer.alloc(PAGE, 0x61);
  try {
    for (;;) writeSync(fd, block);
  } catch (e) {
    if (e.code !== 'ENOSPC') throw e;
  } finally {
    closeSync(fd);
  }
  return filler;
}

const data = () => join(mount, 'com.quvera.desktop');
const logs = [
  {
    name: 'memory log',
    file: () => join(data(), 'memory', 'rounds.jsonl'),
    append: (line) => invoke(page, 'memory_append', { line }),
    load: () => invoke(page, 'memory_load', { maxLines: 4000 }),
  },
  {
    name: 'run log',
    file: () => join(data(), 'runs', 'r_full.jsonl'),
    append: (event) => invoke(page, 'run_events_append', { runId: 'r_full', event }),
    load: () => invoke(page, 'run_events_load', { runId: 'r_full' }),
  },
];

// `{"text":"` is 9 bytes, then three bytes a character: room for 10, 11, 13 or 14 bytes cuts the
// record inside a character, 12 between two.
const record = '{"text":"请把周报整理好"}';
for (const log of logs) {
  for (const room of [10, 11, 12, 13, 14]) {
    test(`${log.name}: a record the full disk has ${room} bytes for is not written in part`, { skip }, async () => {
      rmSync(log.file(), { force: true });
      // The log ends `room` bytes before the end of its last page, and no page is left.
      const first = 'x'.repeat(PAGE - room - 1);
      await log.append(first);
      assert.equal(statSync(log.file()).size, PAGE - room);
      const filler = fill();
      try {
        await assert.rejects(log.append(record));
        assert.equal(statSync(log.file()).size, PAGE - room);
      } finally {
        rmSync(filler);
      }
      // Room again: nothing torn is in the way of loading or of the next record.
      assert.deepEqual(await log.load(), [first]);
      await log.append(record);
      assert.deepEqual(await log.load(), [first, record]);
    });
  }
}
