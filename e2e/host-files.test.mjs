// Files, settings and stores through the shell bridge in browser mode, driven from
// Chromium with the argument objects the Page's hostBridge sends.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServe } from './lib/serve.mjs';
import { HOST_CONTRACT } from './fixtures/hostContract.mjs';
import { launchChromium } from './lib/browser.mjs';

let host;
let browser;
let page;

before(async () => {
  // The working root goes under the profile folder: keep it out of the real one.
  host = await startServe({ env: { HOME: mkdtempSync(join(tmpdir(), 'quvera-e2e-home-')) } });
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(host.url);
  await page.waitForFunction(() => !!window.__QUVERA__);
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

const invoke = (cmd, args) =>
  page.evaluate(
    ({ cmd, args }) =>
      window.__QUVERA__.invoke(cmd, args).then(
        (value) => ({ value }),
        (error) => ({ error }),
      ),
    { cmd, args },
  );

test('files are written, listed, searched, described and read back', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quvera-e2e-files-'));
  const text = '第一行\r\n<html>& "quotes" 🙂\n';
  assert.deepEqual(await invoke('fs_write', { path: join(dir, 'site', 'index.html'), content: text }), { value: null });
  assert.deepEqual(await invoke('fs_write', { path: join(dir, 'notes.md'), content: 'abcd€' }), { value: null });
  assert.deepEqual(await invoke('fs_write', { path: join(dir, 'node_modules', 'index.js'), content: '' }), { value: null });
  assert.equal(readFileSync(join(dir, 'site', 'index.html'), 'utf8'), text);

  const listed = (await invoke('fs_list', { dir })).value;
  assert.deepEqual(listed.map((e) => `${e.name}:${e.is_dir}:${e.size}`).sort(), ['node_modules:true:0', 'notes.md:false:7', 'site:true:0']);

  const found = (await invoke('fs_search', { dir, query: 'INDEX', limit: null })).value;
  assert.deepEqual(found, [join(dir, 'site', 'index.html')]);

  const stat = (await invoke('fs_stat', { path: join(dir, 'notes.md') })).value;
  assert.equal(stat.exists, true);
  assert.equal(stat.size, 7);
  assert.ok(Math.abs(stat.modified_ms - Date.now()) < 60_000);
  assert.deepEqual((await invoke('fs_stat', { path: join(dir, 'missing') })).value, { exists: false, size: 0, modified_ms: 0 });

  assert.deepEqual(await invoke('fs_read', { path: join(dir, 'site', 'index.html'), maxBytes: null }), { value: text });
  assert.deepEqual(await invoke('fs_read', { path: join(dir, 'notes.md'), maxBytes: 5 }), { value: 'abcd\uFFFD' });
  assert.deepEqual(await invoke('fs_read', { path: join(dir, 'missing'), maxBytes: null }), {
    error: 'No such file or directory (os error 2)',
  });
  assert.deepEqual(await invoke('copy_file', { src: join(dir, 'notes.md'), dst: join(dir, 'copy', 'n.md') }), { value: 7 });
  assert.deepEqual(await invoke('read_file_b64', { path: join(dir, 'copy', 'n.md') }), {
    value: Buffer.from('abcd€').toString('base64'),
  });
});

test('settings saved through the bridge load back byte for byte', async () => {
  assert.deepEqual(await invoke('settings_load', {}), { value: '' });
  const settings = JSON.stringify({ theme: '深色', nested: { list: [1, 2.5, null], text: 'a\u0000b\r\n\t"' } }, null, 2) + '\n';
  assert.deepEqual(await invoke('settings_save', { json: settings }), { value: null });
  assert.deepEqual(await invoke('settings_load', {}), { value: settings });
  const file = join(host.home, 'data', 'com.quvera.desktop', 'settings.json');
  assert.equal(readFileSync(file, 'utf8'), settings);
  assert.equal(existsSync(`${file}.tmp`), false);
});

test('memory and run events round trip through their files', async () => {
  for (const n of [1, 2, 3]) assert.deepEqual(await invoke('memory_append', { line: JSON.stringify({ n }) }), { value: null });
  assert.deepEqual(await invoke('memory_load', { maxLines: 2 }), { value: ['{"n":2}', '{"n":3}'] });
  assert.deepEqual(await invoke('memory_manual_load', {}), { value: '[]' });
  assert.deepEqual(await invoke('memory_manual_save', { json: '[{"text":"记住"}]' }), { value: null });
  assert.deepEqual(await invoke('memory_manual_load', {}), { value: '[{"text":"记住"}]' });
  assert.deepEqual(await invoke('run_events_append', { runId: 'r_e2e', event: '{"type":"start"}' }), { value: null });
  assert.deepEqual(await invoke('run_events_load', { runId: 'r_e2e' }), { value: ['{"type":"start"}'] });
  const escaped = await invoke('run_events_append', { runId: '../../escape', event: '{}' });
  assert.ok(escaped.error, 'a run id with ".." is refused');
  const root = await invoke('smart_root', {});
  assert.equal(typeof root.value, 'string', JSON.stringify(root));
  for (const sub of ['downloads', 'backups', 'skills', 'site']) assert.ok(existsSync(join(root.value, sub)), sub);
});

// The same table the engine's Node stand-in of the Host answers in the Page's tests.
test('the Host answers the shared contract table', async () => {
  const call = async (cmd, args) => {
    const answer = await invoke(cmd, args);
    if ('error' in answer) throw answer.error;
    return answer.value;
  };
  for (const c of HOST_CONTRACT) {
    const dir = mkdtempSync(join(tmpdir(), 'quvera-e2e-contract-'));
    assert.deepEqual(await c.run(call, dir), c.want, c.name);
  }
});
