// The screen commands of the Windows program under Wine. Wine captures the screen, but its
// powershell.exe is a stub that runs no script, so UI Automation and Windows.Media.Ocr (both
// reached through Windows PowerShell) are not there: the program says so in plain words instead
// of answering with an empty screen, and an element id it never listed is refused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort, startServe, windowsProgram } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';
import { invoke, newWindow, openApp } from './lib/app.mjs';

const built = existsSync(windowsProgram[1]);
const prefix = mkdtempSync(join(tmpdir(), 'quvera-wine-screen-'));

let host;
let browser;

before(async () => {
  if (!built) return;
  host = await startServe({ command: windowsProgram, env: { QUVERA_WINEPREFIX: prefix }, port: await freePort() });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  spawnSync('wineserver', ['-k'], { env: { ...process.env, WINEPREFIX: prefix } });
  rmSync(prefix, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

async function failure(promise) {
  try {
    await promise;
  } catch (e) {
    return String(e?.message ?? e);
  }
  return 'no failure';
}

test('under Wine the screen is captured, and what needs Windows PowerShell says it is missing', { skip: !built && 'build-windows/bin/quvera.exe is not built (make windows)' }, async () => {
  const { page, problems, context } = await newWindow(browser);
  await openApp(page, host.url);
  const shot = await invoke(page, 'screen_capture');
  assert.match(shot.screen, /^\d+ x \d+$/);
  const missing = /系统不支持 powershell\.exe/;
  // Without a tree the listing falls back to the text on the screen, which needs the recogniser too.
  assert.match(await failure(invoke(page, 'screen_elements', { window: 'Quvera' })), missing);
  assert.match(await failure(invoke(page, 'screen_ocr_boxes', { path: shot.path })), missing);
  assert.match(await failure(invoke(page, 'input_click_element', { id: 'e1' })), /没有这个元素：e1/);
  assert.deepEqual(problems, []);
  await context.close();
});
