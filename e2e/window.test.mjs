// The desktop window, driven through WebKitWebDriver under Xvfb.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { alive, freshHome, headlessEnv, quveraBinary, SAVED_STATE, sleep, startWindow, waitFor, waitForPage } from './lib/window.mjs';
import { exitsWithin } from './lib/serve.mjs';

const outDir = join(dirname(fileURLToPath(import.meta.url)), 'out');
const haveDisplay = !!process.env.DISPLAY;
const skip = haveDisplay ? false : 'needs a display (run through scripts/test.sh)';

// Top-level X windows whose title is `title`.
function topLevelWindows(title) {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' });
  return tree.split('\n').filter((l) => l.includes(`"${title}": (`));
}

// The program's main windows: the tray icon's own small window (where the desktop has no
// StatusNotifierItem host) carries the title too.
function mainWindows() {
  return topLevelWindows('Quvera').filter((l) => {
    const size = l.match(/\)\s+(\d+)x(\d+)\+/);
    return size && +size[1] >= 960 && +size[2] >= 600;
  });
}

async function withWindow(home, fn) {
  const session = await startWindow({ env: home });
  try {
    await waitForPage(session);
    return await fn(session);
  } finally {
    await session.stop();
  }
}

test('the Page runs in the window under its policy and reaches the Host', { skip }, async () => {
  await withWindow(freshHome(), async (s) => {
    assert.deepEqual(await s.command('GET', '/window/rect').then((r) => [r.width, r.height]), [1440, 900]);
    assert.equal(s.capabilities.browserName, 'Quvera');

    // A command and a shell service through the script message handler.
    const time = await s.execute('return window.__QUVERA__.invoke("system_time")');
    assert.ok(Math.abs(time.unix_ms - Date.now()) < 60_000, JSON.stringify(time));
    assert.match(await s.execute('return window.__QUVERA__.app.version()'), /^\d+\.\d+\.\d+$/);
    assert.equal(await s.execute('return window.__QUVERA__.window.isMaximized()'), false);

    // The policy arrives as a header and is enforced; files that are not embedded are refused.
    const csp = await s.execute('return fetch("/").then((r) => r.headers.get("content-security-policy"))');
    assert.match(csp, /script-src 'self'/);
    assert.match(csp, /frame-src http: https: blob: preview:/);
    assert.match(await s.execute('try { eval("1"); return "ran"; } catch (e) { return String(e); }'), /EvalError/);
    assert.deepEqual(await s.execute('return fetch("/assets/not-there.js").then(async (r) => [r.status, await r.text()])'), [
      404,
      'asset not found',
    ]);

    // Every resize reports the maximised state; the window never gets smaller than 960 × 600.
    await s.execute('window.__resized = []; window.__QUVERA__.window.onResized((p) => window.__resized.push(p));');
    await s.command('POST', '/window/rect', { width: 1200, height: 800 });
    const events = await waitFor('a resize event', () => s.execute('return window.__resized.length ? window.__resized : null'));
    assert.deepEqual(events.at(-1), { maximized: false });
    const small = await s.command('POST', '/window/rect', { width: 400, height: 300 });
    assert.deepEqual([small.width, small.height], [960, 600]);
    await s.command('POST', '/window/rect', { width: 1440, height: 900 });

    mkdirSync(outDir, { recursive: true });
    await sleep(300);
    writeFileSync(join(outDir, 'window.png'), await s.screenshot());
  });
});

test('a long command runs off the UI thread: the Page keeps getting answers and painting', { skip }, async () => {
  await withWindow(freshHome(), async (s) => {
    const outcome = JSON.parse(
      await s.execute(`return (async () => {
      const q = window.__QUVERA__;
      // Searches one after another; a time answer counts only when it came back while a search
      // was still out. With commands on the UI thread it would wait behind that search.
      let inFlight = false;
      let searching = true;
      let found = 0;
      const started = performance.now();
      const searches = (async () => {
        // As many as fit in a second and a half, however fast the disk cache makes one.
        while (performance.now() - started < 1500) {
          inFlight = true;
          found += (await q.invoke('fs_search', { dir: '/usr', query: 'no-such-name-anywhere', limit: 100 })).length;
          inFlight = false;
        }
        searching = false;
      })();
      let frames = 0;
      const frame = () => { if (searching) { frames++; requestAnimationFrame(frame); } };
      requestAnimationFrame(frame);
      let answered = 0;
      while (searching) {
        await q.invoke('system_time');
        if (inFlight) answered++;
      }
      await searches;
      return JSON.stringify({ answered, frames, found });
    })()`),
    );
    assert.equal(outcome.found, 0);
    assert.ok(outcome.answered >= 3, JSON.stringify(outcome));
    assert.ok(outcome.frames >= 1, JSON.stringify(outcome));
  });
});

// Replies and events take different ways into the Page; a reply that is ready while a batch of
// events is being evaluated must still reach its caller.
test('answers are not lost while events stream into the Page', { skip }, async () => {
  await withWindow(freshHome(), async (s) => {
    const outcome = JSON.parse(
      await s.execute(`return (async () => {
      const q = window.__QUVERA__;
      let lines = 0;
      let done;
      const finished = new Promise((r) => (done = r));
      const off = q.listen('shell://output', (p) => {
        if (p.stream === 'exit') done();
        else lines++;
      });
      await q.invoke('shell_run', { args: { command: 'seq 1 60000', shell: 'cmd' } });
      let streaming = true;
      void finished.then(() => (streaming = false));
      let answered = 0;
      const failures = [];
      while (streaming) {
        const round = await Promise.allSettled(Array.from({ length: 8 }, () => q.invoke('system_time')));
        for (const r of round) {
          if (r.status === 'fulfilled') answered++;
          else failures.push(String(r.reason && r.reason.message || r.reason));
        }
      }
      off();
      return JSON.stringify({ answered, lines, failures: failures.slice(0, 5), failed: failures.length });
    })()`),
    );
    assert.equal(outcome.failed, 0, JSON.stringify(outcome));
    assert.ok(outcome.answered >= 8 && outcome.lines > 0, JSON.stringify(outcome));
  });
});

test('messages that are not the shell protocol get error replies', { skip }, async () => {
  await withWindow(freshHome(), async (s) => {
    const results = await s.execute(`
      const h = window.webkit.messageHandlers.quvera;
      const token = window.__QUVERA_BOOT__.token;
      const post = (m) => h.postMessage(m).then((v) => 'ok ' + v, (e) => 'error ' + (e && e.message || e));
      return Promise.all([
        post('just text'),
        post([token, 'one', '{}']),
        post(['wrong token', 1, JSON.stringify({ k: 'invoke', cmd: 'system_time', id: 1 })]),
        post([token, 9001, 'not json']),
        post([token, 9002, JSON.stringify({ k: 'service', name: 'window.fly', id: 9002 })]),
        post([token, 9003, JSON.stringify({ k: 'invoke', cmd: 'System_Time', id: 9003 })]),
      ]);`);
    assert.match(results[0], /^error malformed message/);
    assert.match(results[1], /^error malformed message/);
    assert.equal(results[2], 'error forbidden');
    assert.match(results[3], /^ok .*"ok":false.*malformed message/);
    assert.match(results[4], /^ok .*"ok":false,"error":"unknown shell service: window.fly"/);
    assert.match(results[5], /^ok .*"ok":false,"error":"Command System_Time not found"/);
    // The Page's own shell still works afterwards.
    assert.ok(await s.execute('return window.__QUVERA__.invoke("system_time").then((t) => t.unix_ms > 0)'));
  });
});

test('a web page framed inside the Page cannot drive the Host', { skip }, async () => {
  const server = createServer((req, res) => {
    res.setHeader('content-type', 'text/html');
    res.end(`<script>
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quvera;
      let token = '';
      try { token = top.__QUVERA_BOOT__.token; } catch (e) {}
      const report = (r) => parent.postMessage(r, '*');
      if (!h) report('no handler');
      else h.postMessage([token, 1, JSON.stringify({ k: 'invoke', cmd: 'system_time', args: {}, id: 1 })])
        .then((v) => report('answered ' + v), (e) => report('refused ' + (e && e.message || e)));
    </script>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    await withWindow(freshHome(), async (s) => {
      const outcome = await s.execute(
        `return new Promise((resolve) => {
          addEventListener('message', (e) => resolve(e.data));
          const f = document.createElement('iframe');
          f.src = arguments[0];
          document.body.appendChild(f);
        });`,
        [`http://127.0.0.1:${server.address().port}/`],
      );
      assert.ok(outcome === 'no handler' || outcome === 'refused forbidden', outcome);
    });
  } finally {
    server.close();
  }
});

test('a second launch brings the running window forward and leaves', { skip }, async () => {
  const home = freshHome();
  await withWindow(home, async (s) => {
    // A native dialog takes the focus away from the Page; a second dialog meanwhile answers null.
    await s.execute('window.__picked = window.__QUVERA__.dialog.open({ title: "Pick test files", multiple: true });');
    await waitFor('the file dialog', () => topLevelWindows('Pick test files').length === 1);
    assert.equal(await s.execute('return window.__QUVERA__.dialog.open({ title: "Another" })'), null);
    await waitFor('the Page to lose focus', () => s.execute('return !document.hasFocus()'));

    const second = spawn(quveraBinary, [], { env: { ...process.env, ...headlessEnv, ...home }, stdio: 'ignore' });
    if (!(await exitsWithin(second, 30_000))) {
      second.kill('SIGKILL');
      assert.fail('the second start did not end within 30 s');
    }
    assert.equal(second.exitCode, 0);
    assert.equal(mainWindows().length, 1);
    await waitFor('the window to be activated', () => s.execute('return document.hasFocus()'), 5000);
  });
});

test('local storage survives a restart of the program', { skip }, async () => {
  const home = freshHome();
  const value = `kept-${Date.now()}`;
  const first = await startWindow({ env: home });
  try {
    await waitForPage(first);
    const pid = first.programPid();
    await first.execute('localStorage.setItem("quvera.window-test", arguments[0]);', [value]);
    // Quit the way the title bar's close button does.
    // Closed after the script has answered, so the driver is not left waiting on a closing window.
    await first.execute('setTimeout(() => window.__QUVERA__.window.close(), 100);');
    await waitFor('the program to end', () => !alive(pid), 10_000);
  } finally {
    await first.stop();
  }
  await withWindow(home, async (s) => {
    assert.equal(await s.execute('return localStorage.getItem("quvera.window-test")'), value);
  });
});

test('a message sent 300 ms before the window closes is there after a restart', { skip }, async () => {
  const home = freshHome();
  const text = '关窗前的最后一句';
  const first = await startWindow({ env: home });
  try {
    await waitForPage(first);
    const pid = first.programPid();
    // Typed and sent with Enter, as a user would.
    const input = await waitFor('the composer', () =>
      first.command('POST', '/element', { using: 'css selector', value: '.composer__input' }).catch(() => null),
    );
    await first.command('POST', `/element/${Object.values(input)[0]}/value`, { text: `${text}\uE007` });
    await waitFor('the message on screen', () =>
      first.execute('return document.querySelector(".chat")?.textContent.includes(arguments[0]) ?? false', [text]),
    );
    // Closed through the shell, as the window manager's close button would: the Page's own ✕
    // handler does not run, and the writer's quiet period has not passed, so only the window
    // asking the Page to flush can keep the message.
    const savedBeforeClose = await first.execute(
      `const text = arguments[0];
      return (async () => {
        const saved = await (async () => { ${SAVED_STATE} })();
        setTimeout(() => window.__QUVERA__.window.close(), 300);
        return JSON.stringify(saved || '').includes(text);
      })();`,
      [text],
    );
    assert.equal(savedBeforeClose, false);
    await waitFor('the program to end', () => !alive(pid), 10_000);
  } finally {
    await first.stop();
  }
  await withWindow(home, async (s) => {
    // Read from the snapshot: the failed send (no model configured) may have left the settings
    // open over the conversation.
    const state = await s.execute(SAVED_STATE);
    const texts = state ? state.conversations.flatMap((c) => c.messages.filter((m) => m.role === 'user').map((m) => m.text)) : [];
    assert.ok(texts.includes(text), JSON.stringify(texts));
  });
});
