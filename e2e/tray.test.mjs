// Resident in the tray: a small StatusNotifierWatcher on the test session's bus plays the
// desktop's tray host; without it the desktop has no tray.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { request } from 'node:http';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { freePort } from './lib/serve.mjs';
import { startModelServer } from './fixtures/modelServer.mjs';
import { alive, childPids, freshHome, reloadWithStorage, SAVED_STATE, startWindow, waitFor, waitForPage } from './lib/window.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const skip =
  process.env.DISPLAY && process.env.DBUS_SESSION_BUS_ADDRESS ? false : 'needs a display and a session bus (run through scripts/test.sh)';

// Debian's own Python carries the GObject bindings the watcher needs.
function startTrayHost() {
  const child = spawn('/usr/bin/python3', [join(here, 'lib', 'tray_watcher.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (l) => lines.push(JSON.parse(l)));
  const next = (event) =>
    waitFor(`the tray host's "${event}"`, () => lines.find((l) => l.event === event || l.event === 'error'), 30_000).then((l) => {
      lines.splice(lines.indexOf(l), 1);
      if (l.event === 'error') throw new Error(`tray host: ${l.command}: ${l.error}`);
      return l;
    });
  return {
    next,
    async send(command, reply) {
      child.stdin.write(`${command}\n`);
      return next(reply);
    },
    stop() {
      child.kill();
    },
  };
}

function relayRequest(port, method, path, headers = {}, body) {
  return new Promise((ok, fail) => {
    const req = request({ host: '127.0.0.1', port, method, path, headers }, (res) => {
      let text = '';
      res.on('data', (c) => (text += c));
      res.on('end', () => ok({ status: res.statusCode, text }));
    });
    req.on('error', fail);
    req.end(body);
  });
}

test('with a tray: ✕ hides the window while the Host keeps working, and the tray menu leads back and quits', { skip }, async () => {
  const tray = startTrayHost();
  await tray.next('ready');
  const home = freshHome();
  const relayPort = await freePort();
  const model = await startModelServer();
  const s = await startWindow({ env: { ...home, QUVERA_RELAY_PORT: String(relayPort) } });
  try {
    await waitForPage(s);
    const pid = s.programPid();
    // A custom model with its key, as a user who set one up: the Page then takes phone tasks.
    const provider = { kind: 'openai_compatible', endpoint: model.apiBase, modelId: 'scripted-tray', timeoutSecs: 300 };
    await s.execute(
      `const [provider] = arguments;
      return window.__QUVERA__.invoke('credential_set', { key: 'provider.openai_compatible.' + provider.endpoint + '.scripted-tray', secret: 'sk-tray' });`,
      [provider],
    );
    await reloadWithStorage(s, { 'quvera.state.v1': JSON.stringify({ settings: { provider, modelId: provider.modelId } }) });
    // The composer is drawn once the new Page has decided on its first-run gate.
    await waitFor('the composer', () => s.execute('return !!document.querySelector(".composer__input")').catch(() => false));
    // The key is stored: the new Page's first lookups must find it, however early it asks.
    assert.equal(await s.execute('return !!document.querySelector(".gate")'), false, 'the first-run gate came back after a reload');
    await tray.next('registered');
    const menu = await tray.send('menu', 'menu');
    assert.deepEqual(
      menu.labels.filter((l) => !l.startsWith('手机远程')),
      ['打开 Quvera', '新任务', '退出'],
    );
    assert.ok(
      menu.labels.some((l) => l.startsWith('手机远程：')),
      JSON.stringify(menu.labels),
    );

    // The settings' switch is the system's own autostart entry, read back from there.
    const entry = join(home.XDG_CONFIG_HOME, 'autostart', 'com.quvera.desktop.desktop');
    assert.deepEqual(await s.execute('return window.__QUVERA__.invoke("autostart_get")'), { enabled: false });
    assert.deepEqual(await s.execute('return window.__QUVERA__.invoke("autostart_set", { enabled: true })'), { enabled: true });
    assert.match(readFileSync(entry, 'utf8'), /^Exec=".*\/quvera" "--tray"$/m);
    assert.deepEqual(await s.execute('return window.__QUVERA__.invoke("autostart_set", { enabled: false })'), { enabled: false });
    assert.equal(existsSync(entry), false);

    // ✕: the window goes, the program and the phone relay stay.
    await s.execute('setTimeout(() => window.__QUVERA__.window.close(), 50);');
    await waitFor('the window to hide', () => s.execute('return document.visibilityState === "hidden"'));
    assert.ok(alive(pid));
    assert.deepEqual(await relayRequest(relayPort, 'GET', '/api/agent/v1/health'), {
      status: 200,
      text: '{"ok":true,"service":"quve-desktop-relay"}',
    });
    // The Page itself keeps running while hidden: it still reaches the Host.
    assert.ok((await s.execute('return window.__QUVERA__.invoke("system_time")')).unix_ms > 0);

    // A phone task sent while hidden still reaches the Page and runs to its end there.
    const { key } = await s.execute('return window.__QUVERA__.invoke("remote_lan_info", { renew: false })');
    model.script({ text: '手机任务已在桌面完成' });
    const task = JSON.stringify({ title: '隐藏时从手机发来的任务', mode: 'work', endpoint: 'Phone' });
    const sent = await relayRequest(
      relayPort,
      'POST',
      '/api/agent/v1/tasks',
      { 'content-type': 'application/json', 'x-quvera-pair': key },
      task,
    );
    assert.equal(sent.status, 200, sent.text);
    // Hidden, the Page's timers run slowly: its snapshot is written on request here.
    const turn = await waitFor(
      'the phone task to run to its end',
      async () => {
        await s.execute('window.__quveraFlush && window.__quveraFlush()');
        const state = await s.execute(SAVED_STATE);
        const conv =
          state && state.conversations.find((c) => c.messages.some((m) => m.role === 'user' && m.text.includes('隐藏时从手机发来的任务')));
        const last = conv && conv.messages.at(-1);
        return last && last.role === 'assistant' && !last.streaming ? last.text : null;
      },
      30_000,
    );
    assert.equal(turn, '手机任务已在桌面完成');

    // "新任务" brings the window back on a fresh conversation.
    const activeConversation = `return window.__QUVERA__.invoke('history_doc_get', { key: 'state' }).then((d) => (d && d.activeConversationId) || null);`;
    await s.execute('window.__quveraFlush && window.__quveraFlush()');
    const before = await s.execute(activeConversation);
    await tray.send('click 新任务', 'clicked');
    await waitFor('the window to show again', () => s.execute('return document.visibilityState === "visible"'));
    await waitFor('a new conversation', async () => {
      await s.execute('window.__quveraFlush && window.__quveraFlush()');
      const now = await s.execute(activeConversation);
      return now && now !== before;
    });

    await s.execute('setTimeout(() => window.__QUVERA__.window.close(), 50);');
    await waitFor('the window to hide', () => s.execute('return document.visibilityState === "hidden"'));
    await tray.send('click 打开 Quvera', 'clicked');
    await waitFor('the window to show again', () => s.execute('return document.visibilityState === "visible"'));

    const kids = childPids(pid);
    await tray.send('click 退出', 'clicked');
    await waitFor('the program to end', () => !alive(pid), 10_000);
    await waitFor('its web processes to end', () => !kids.some(alive), 10_000);
  } finally {
    await s.stop();
    tray.stop();
    await model.close();
  }
});

test('without a tray: ✕ ends the program and nothing is left running', { skip }, async () => {
  const s = await startWindow({ env: freshHome() });
  try {
    await waitForPage(s);
    const pid = s.programPid();
    const kids = childPids(pid);
    assert.deepEqual(await s.execute('return window.__QUVERA__.tray.state()'), { supported: true, available: false });
    await s.execute('setTimeout(() => window.__QUVERA__.window.close(), 50);');
    await waitFor('the program to end', () => !alive(pid), 10_000);
    await waitFor('its web processes to end', () => !kids.some(alive), 10_000);
  } finally {
    await s.stop();
  }
});
