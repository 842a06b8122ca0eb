// The Windows program end to end: quvera.exe in browser mode under Wine, driven by Chromium as the
// Linux program is. First start, a model answer, an approved "filesystem.write" to a Windows path,
// a "shell.run" through cmd whose output holds Chinese, and settings that outlive a restart. Then
// the installer: a silent install, the installed program started as a user starts it (Wine has no
// WebView2, so it opens the Page in the default browser), and the uninstaller.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';
import { freePort, startServe, windowsBuildDir, windowsProgram } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';
import { startModelServer } from './fixtures/modelServer.mjs';
import { dismissReleaseNotice, invoke, newWindow, openApp, savedState, seedSnapshot, shot, waitForSaved } from './lib/app.mjs';

const built = existsSync(windowsProgram[1]);
const installer = join(windowsBuildDir, 'quvera-setup.exe');
// A Wine prefix of this file's own: a Windows user profile nobody has used yet.
const prefix = mkdtempSync(join(tmpdir(), 'quvera-wine-'));
const env = { QUVERA_WINEPREFIX: prefix };

let host;
let browser;
let models;
let port;
let workRoot; // the program's working folder, as Windows names it

before(async () => {
  if (!built) return;
  port = await freePort();
  host = await startServe({ command: windowsProgram, env, port });
  browser = await launchChromium();
  models = await startModelServer();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await models?.close();
  spawnSync('wineserver', ['-k'], { env: { ...process.env, WINEPREFIX: prefix } });
  // Wine's Z: is this machine's own root, and the program may choose it for its working folder:
  // that folder was made by this test's program alone.
  if (workRoot?.startsWith('Z:\\')) rmSync(workRoot.slice(2).replaceAll('\\', '/'), { recursive: true, force: true });
  rmSync(prefix, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

function lastPrompt(request) {
  const messages = request.body?.messages ?? [];
  return messages[messages.length - 1]?.content ?? '';
}

async function send(page, text) {
  const input = page.locator('.composer__input');
  await input.fill(text);
  await input.press('Enter');
  await page.locator('.msg--user .msg__bubble', { hasText: text }).waitFor();
}

async function turnEnds(page) {
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'), null, { timeout: 60_000 });
}

test(
  'the Windows program starts, answers, writes a Windows path, runs cmd and keeps its settings',
  { skip: !built && 'build-windows/bin/quvera.exe is not built (make windows)' },
  async () => {
    const { page, problems, context } = await newWindow(browser);
    // The custom OpenAI-compatible endpoint is chosen before start, as a user who set it up would.
    const provider = { kind: 'openai_compatible', endpoint: models.apiBase, modelId: 'scripted-win', timeoutSecs: 300 };
    await seedSnapshot(context, { settings: { provider, modelId: provider.modelId } });
    await openApp(page, host.url);
    await dismissReleaseNotice(page);
    assert.equal(await page.evaluate(() => window.__QUVERA__.platform), 'windows');

    // First start: the gate, then the key goes into Credential Manager.
    await page.getByRole('button', { name: '使用 API Key 直接进入' }).click();
    await page.locator('.gate').waitFor({ state: 'detached' });
    const keyName = `provider.openai_compatible.${models.apiBase}.scripted-win`;
    await invoke(page, 'credential_set', { key: keyName, secret: 'sk-win-e2e' });
    assert.equal(await invoke(page, 'credential_get', { key: keyName }), 'sk-win-e2e');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: '新任务' }).click();

    models.script({ text: '你好，这里是 Windows。' });
    await send(page, '打个招呼');
    await page.locator('.msg--assistant .md', { hasText: '你好，这里是 Windows。' }).waitFor({ timeout: 60_000 });
    await turnEnds(page);
    assert.equal(models.requests.at(-1).headers.authorization, 'Bearer sk-win-e2e');

    // The working root is a Windows path; the file lands there after the permission is given.
    const root = await invoke(page, 'smart_root');
    workRoot = root;
    assert.match(root, /^[A-Za-z]:\\/);
    const target = `${root}\\win-e2e\\笔记.txt`;
    models.script({ toolCall: { name: 'filesystem.write', args: { path: target, content: '第一版 Windows' } } }, { text: '写好了。' });
    await send(page, '把笔记写到文件里');
    await page.getByRole('button', { name: '本次允许' }).click({ timeout: 60_000 });
    await turnEnds(page);
    assert.equal(await invoke(page, 'fs_read', { path: target }), '第一版 Windows');
    assert.match(lastPrompt(models.requests.at(-1)), /filesystem\.write（ok=true）/);

    // cmd prints the file it is given byte for byte: Chinese arrives as the program wrote it, and
    // cmd's own echo line ends in CR LF.
    models.script(
      { toolCall: { name: 'shell.run', args: { command: `type "${target}" & echo. & echo done-%OS%` } } },
      { text: '命令跑完了。' },
    );
    await send(page, '运行一个检查命令');
    await page.getByRole('button', { name: '本次允许' }).click({ timeout: 60_000 });
    await turnEnds(page);
    const fed = lastPrompt(models.requests.at(-1));
    assert.match(fed, /shell\.run（ok=true）：第一版 Windows/);
    assert.match(fed, /done-Windows_NT/);
    await page.locator('.msg--assistant .md', { hasText: '命令跑完了。' }).waitFor();
    await shot(page, 'windows-after-turns');

    // A restart on the same address: the chosen model is still there.
    const before = (await waitForSaved(page, (state) => state.settings?.modelId === 'scripted-win')).settings.modelId;
    assert.equal(before, 'scripted-win');
    await host.stop();
    await page.close();
    host = await startServe({ command: windowsProgram, env, port });
    const reopened = await context.newPage();
    await openApp(reopened, host.url);
    // Each start asks how to enter, as on first start; the choice is not a setting.
    await reopened.getByRole('button', { name: '使用 API Key 直接进入' }).click();
    await reopened.locator('.gate').waitFor({ state: 'detached' });
    await reopened.locator('.model-pill, button', { hasText: 'scripted-win' }).first().waitFor();
    await shot(reopened, 'windows-reopened');
    const after = (await savedState(reopened)).settings;
    assert.equal(after.modelId, 'scripted-win');
    assert.equal(after.provider.endpoint, models.apiBase);

    assert.deepEqual(
      problems.filter((p) => !/WebSocket|ERR_CONNECTION_REFUSED/.test(p)),
      [],
    );
    await context.close();
  },
);

const wineRun = windowsProgram[0];

/** Runs a Windows program to its end in this file's prefix. */
function wine(args, { timeout = 120_000, extraEnv = {} } = {}) {
  const r = spawnSync(wineRun, args, { env: { ...process.env, ...env, ...extraEnv }, encoding: 'utf8', timeout });
  assert.equal(r.status, 0, `${args.join(' ')}: ${r.error ?? ''} ${r.stderr}`);
  return r;
}

/** Whether the registry `key` (with its subkeys) mentions `text`, as Wine's reg tool lists it. */
function registryMentions(key, text) {
  const r = spawnSync(wineRun, ['reg', 'query', key, '/s'], { env: { ...process.env, ...env }, encoding: 'utf8', timeout: 60_000 });
  return r.status === 0 && r.stdout.includes(text);
}
const runKey = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
// Where Wine keeps the generic credentials of Credential Manager: one key per target name.
const credentialKey = 'HKCU\\Software\\Wine\\Credential Manager';

async function until(what, check, ms = 30_000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

test(
  'the installer installs per user, the installed program opens in the browser without WebView2, the uninstaller keeps the data unless asked',
  { skip: !existsSync(installer) && 'build-windows/quvera-setup.exe is not built (make windows)' },
  async () => {
    // The user's default browser, as Wine finds it: a stand-in that notes each address it is given.
    const opened = join(prefix, 'opened.txt');
    const browserScript = join(prefix, 'default-browser.sh');
    writeFileSync(browserScript, `#!/bin/sh\necho "$1" >> '${opened}'\n`);
    chmodSync(browserScript, 0o755);
    wine(['reg', 'add', 'HKCU\\Software\\Wine\\WineBrowser', '/v', 'Browsers', '/d', browserScript, '/f']);

    wine([installer, '/S']);
    const appData = join(prefix, 'drive_c', 'users', userInfo().username, 'AppData');
    const installed = join(appData, 'Local', 'Programs', 'Quvera');
    for (const f of ['quvera.exe', 'WebView2Loader.dll', 'uninstall.exe']) assert.ok(existsSync(join(installed, f)), f);
    const shortcut = join(appData, 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'Quvera.lnk');
    assert.ok(existsSync(shortcut), 'Start-menu entry');

    // What an update left beside the program while it ran: gone once the program has started again.
    const replaced = join(installed, 'quvera.exe.old');
    writeFileSync(replaced, 'the program before the update');

    // Started as from the Start menu (only the port is the test's): no window can open here.
    const installedPort = await freePort();
    const program = await startServe({ command: [wineRun, join(installed, 'quvera.exe')], env, port: installedPort, serve: false });
    try {
      assert.match(program.stderr(), /WebView2[\s\S]*浏览器模式/);
      await until('the browser to be opened', () => existsSync(opened) && readFileSync(opened, 'utf8').includes(program.url));
      const { page, context } = await newWindow(browser);
      await openApp(page, readFileSync(opened, 'utf8').trim().split('\n')[0]);
      assert.equal(await page.evaluate(() => window.__QUVERA__.platform), 'windows');
      const stat = await invoke(page, 'fs_stat', {
        path: 'C:\\users\\' + userInfo().username + '\\AppData\\Local\\Programs\\Quvera\\quvera.exe',
      });
      assert.equal(stat.exists, true);
      await until('the replaced program to be removed', () => !existsSync(replaced));
      // The user lets it start with the session and signs in: both belong to this user alone.
      await invoke(page, 'autostart_set', { enabled: true });
      await invoke(page, 'credential_set', { key: 'platform.token', secret: 'tok-uninstall' });
      await context.close();

      // A second start leaves the first one running and shows its Page again.
      // In the same Wine session as the first: Wine keeps one per TMPDIR.
      wine([join(installed, 'quvera.exe'), '--port', String(installedPort)], { timeout: 60_000, extraEnv: { TMPDIR: program.home } });
      await until('the Page to be shown again', () => readFileSync(opened, 'utf8').trim().split('\n').length >= 2);
      assert.ok(program.alive());
    } finally {
      await program.stop();
      // Until the program's Wine session has ended and written its registry (autostart,
      // credentials) back to the prefix, where the uninstaller's session reads it.
      spawnSync('wineserver', ['-w'], { env: { ...process.env, WINEPREFIX: prefix, TMPDIR: program.home }, timeout: 60_000 });
    }

    // Started with the session (--tray) without WebView2: no browser tab at logon; the Page opens
    // when the user starts the program.
    const tabs = () => readFileSync(opened, 'utf8').trim().split('\n').length;
    const before = tabs();
    const atLogon = await startServe({
      command: [wineRun, join(installed, 'quvera.exe')],
      env,
      port: await freePort(),
      serve: false,
      args: ['--tray'],
    });
    try {
      await new Promise((r) => setTimeout(r, 3000));
      assert.equal(tabs(), before, 'a start with the session opened the browser');
      wine([join(installed, 'quvera.exe'), '--port', String(atLogon.port)], { timeout: 60_000, extraEnv: { TMPDIR: atLogon.home } });
      await until('the Page to be shown when the user starts the program', () => tabs() > before);
      assert.ok(readFileSync(opened, 'utf8').includes(atLogon.url));
    } finally {
      await atLogon.stop();
      spawnSync('wineserver', ['-w'], { env: { ...process.env, WINEPREFIX: prefix, TMPDIR: atLogon.home }, timeout: 60_000 });
    }

    // The user's data outlives the program unless the uninstaller is asked to remove it.
    const data = join(appData, 'Roaming', 'com.quvera.desktop');
    mkdirSync(data, { recursive: true });
    writeFileSync(join(data, 'settings.json'), '{}');
    wine([join(installed, 'uninstall.exe'), '/S']);
    // The uninstaller finishes from a copy of itself in the temporary folder.
    await until('the program to be removed', () => !existsSync(installed));
    assert.ok(!existsSync(shortcut), 'Start-menu entry removed');
    assert.ok(existsSync(join(data, 'settings.json')), 'user data kept');
    assert.ok(!registryMentions(runKey, 'Quvera'), 'the autostart entry is removed with the program');
    assert.ok(registryMentions(credentialKey, 'Quvera:platform.token'), 'the credentials are kept with the data');

    // Asked to remove the data as well: the credentials go with it.
    wine([installer, '/S']);
    wine([join(installed, 'uninstall.exe'), '/S', '/REMOVEDATA']);
    await until('the program to be removed again', () => !existsSync(installed));
    await until('the data to be removed', () => !existsSync(data));
    assert.ok(!registryMentions(credentialKey, 'Quvera:'), 'no credential of Quvera remains');
    assert.ok(!registryMentions(runKey, 'Quvera'));
  },
);
