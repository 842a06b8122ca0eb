// Commands the Windows program runs, under Wine in prefixes set up as a user's Windows: cmd prints
// every character exactly whatever the code page, a program a command starts on its own keeps
// running after the command and after quvera.exe have ended, and 停止 still ends a running tree.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { startServe, windowsBuildDir, windowsProgram } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';
import { dismissReleaseNotice, newWindow, openApp } from './lib/app.mjs';
import { winePrefix } from './lib/winePrefix.mjs';

const built = existsSync(windowsProgram[1]);
const skip = !built && 'build-windows/bin/quvera.exe is not built (make windows)';
let browser;
const used = [];

after(async () => {
  await browser?.close();
  // Each program's Wine session (one per TMPDIR: the program's home, or the default).
  for (const { prefix, home } of used)
    spawnSync('wineserver', ['-k'], { env: { ...process.env, WINEPREFIX: prefix.dir, ...(home && { TMPDIR: home }) }, timeout: 30_000 });
});

async function openProgram(prefix) {
  browser ??= await launchChromium();
  const host = await startServe({ command: windowsProgram, env: prefix.env });
  used.push({ prefix, home: host.home });
  const { page, context } = await newWindow(browser);
  await openApp(page, host.url);
  await dismissReleaseNotice(page);
  return { host, page, context };
}

/** Runs `command` through cmd and returns its lines as "stream:text", the exit event last. */
function runCmd(page, command, { kill } = {}) {
  return page.evaluate(
    async ([cmd, killWhen]) => {
      const lines = [];
      let done;
      const finished = new Promise((r) => (done = r));
      let id;
      const early = [];
      const off = window.__QUVERA__.listen('shell://output', (p) => {
        if (id === undefined) return early.push(p);
        if (p.shellId !== id) return;
        lines.push(`${p.stream}:${p.text}`);
        if (p.stream === 'exit') done();
      });
      id = await window.__QUVERA__.invoke('shell_run', { args: { command: cmd, shell: 'cmd', timeout_secs: 120 } });
      for (const p of early.filter((e) => e.shellId === id)) lines.push(`${p.stream}:${p.text}`);
      if (killWhen) {
        // Once the whole tree runs, as its marker files say.
        const q = window.__QUVERA__;
        for (const end = Date.now() + 60_000; Date.now() < end; await new Promise((r) => setTimeout(r, 200))) {
          const stats = await Promise.all(killWhen.map((path) => q.invoke('fs_stat', { path })));
          if (stats.every((s) => s.exists)) break;
        }
        await q.invoke('shell_kill', { shellId: id });
      }
      await Promise.race([finished, new Promise((r) => setTimeout(r, 90_000))]);
      off();
      return lines;
    },
    [command, kill],
  );
}

async function until(what, check, ms = 30_000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

const text = '中文 한글 😀 é';
const fileName = '한글😀é.txt';

for (const name of ['cp936', 'cp437']) {
  test(`cmd output is exact in a ${name} prefix`, { skip }, async () => {
    const prefix = winePrefix(name);
    const { host, page, context } = await openProgram(prefix);
    try {
      assert.deepEqual(await runCmd(page, `echo ${text}`), [`stdout:${text}`, 'exit:done']);
      // A file name outside the code page, as cmd itself lists it, and the user's own name.
      assert.deepEqual(await runCmd(page, `cd /d "%TEMP%" & type nul > "${fileName}" & dir /b "${fileName}" & echo %USERNAME%`), [
        `stdout:${fileName}`,
        `stdout:${prefix.user}`,
        'exit:done',
      ]);
    } finally {
      await context.close();
      await host.stop();
    }
  });
}

// The platform tests whose outcome hangs on the code page, run again in the Chinese Windows (the
// Host tests run in the build's prefix, whose code pages are 1252 and 437).
test('system error texts, cmd output, the user folders and installing an update are right in a Chinese Windows', { skip }, () => {
  const prefix = winePrefix('cp936');
  used.push({ prefix });
  for (const [program, filter] of [
    ['test_platform_windows.exe', 'ErrorText.*:CommandInterpreter.*:UserFolders.*'],
    // The temporary folder and the program's folder lie under the user's own, 张三.
    ['test_webview_updater.exe', 'UpdaterFlow.*'],
  ]) {
    const r = spawnSync(windowsProgram[0], [join(windowsBuildDir, 'bin', program), `--gtest_filter=${filter}`], {
      env: { ...process.env, ...prefix.env },
      encoding: 'utf8',
      timeout: 120_000,
    });
    assert.equal(r.status, 0, `${program}: ${r.error ?? ''}${r.stdout}${r.stderr}`);
    assert.match(r.stdout, /PASSED.*\b[1-9]\d* tests?\b/);
  }
});

// Waits for C:\qv\go.<name> in small naps, then notes that it got there; gives up after two minutes.
const waitingBatch = `@echo off\r
echo %1> C:\\qv\\%1.started\r
set n=0\r
:wait\r
if exist C:\\qv\\go.%1 goto go\r
ping -n 2 127.0.0.1 >nul\r
set /a n+=1\r
if %n% lss 120 goto wait\r
exit /b\r
:go\r
echo %1> C:\\qv\\%1.done\r
`;

test('a program a command starts outlives the command and quvera.exe; 停止 ends a running tree', { skip }, async () => {
  const prefix = winePrefix('cp936');
  const dir = prefix.drive('C:\\qv');
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  writeFileSync(prefix.drive('C:\\qv\\wait.bat'), waitingBatch);
  const marker = (file) => prefix.drive(`C:\\qv\\${file}`);
  const { host, page, context } = await openProgram(prefix);
  try {
    // 停止 on a command whose tree includes a program it started on its own: all of it ends.
    const stopped = await runCmd(page, 'start "" C:\\qv\\wait.bat inner & C:\\qv\\wait.bat outer', {
      kill: ['C:\\qv\\inner.started', 'C:\\qv\\outer.started'],
    });
    // A stopped command says it was stopped, not that it finished.
    assert.equal(stopped.at(-1), 'exit:killed: 已终止进程树');
    writeFileSync(marker('go.inner'), '');
    writeFileSync(marker('go.outer'), '');
    // Each batch looks for its go file about once a second.
    await new Promise((r) => setTimeout(r, 4000));
    assert.ok(!existsSync(marker('inner.done')), 'the started program survived 停止');
    assert.ok(!existsSync(marker('outer.done')), 'the command survived 停止');

    // A command that starts a program and ends: the program runs on, also once quvera.exe is gone.
    assert.deepEqual(await runCmd(page, 'start "" C:\\qv\\wait.bat detached'), ['exit:done']);
    await until('the started program to run', () => existsSync(marker('detached.started')));
  } finally {
    await context.close();
    await host.stop();
  }
  writeFileSync(marker('go.detached'), '');
  await until('the started program to go on after quvera.exe ended', () => existsSync(marker('detached.done')));
});
