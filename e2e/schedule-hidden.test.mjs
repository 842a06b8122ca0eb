// A schedule comes due while the window is hidden in the tray: the Host's alarm wakes the Page,
// the run goes in its own conversation and leaves a task card and an inbox entry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { startModelServer } from './fixtures/modelServer.mjs';
import { freshHome, reloadWithStorage, SAVED_STATE, startWindow, waitFor, waitForPage } from './lib/window.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const skip =
  process.env.DISPLAY && process.env.DBUS_SESSION_BUS_ADDRESS ? false : 'needs a display and a session bus (run through scripts/test.sh)';

// The desktop's tray host: without one, ✕ would end the program instead of hiding it.
function startTrayHost() {
  const child = spawn('/usr/bin/python3', [join(here, 'lib', 'tray_watcher.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (l) => lines.push(JSON.parse(l)));
  return {
    next: (event) => waitFor(`the tray host's "${event}"`, () => lines.find((l) => l.event === event), 30_000),
    stop: () => child.kill(),
  };
}

test('a schedule due while the window is hidden runs and leaves a task card and an inbox entry', { skip }, async () => {
  const tray = startTrayHost();
  await tray.next('ready');
  const home = freshHome();
  const model = await startModelServer();
  const s = await startWindow({ env: home });
  try {
    await waitForPage(s);
    const provider = { kind: 'openai_compatible', endpoint: model.apiBase, modelId: 'scripted-hidden', timeoutSecs: 300 };
    await s.execute(
      `const [provider] = arguments;
      return window.__QUVERA__.invoke('credential_set', { key: 'provider.openai_compatible.' + provider.endpoint + '.scripted-hidden', secret: 'sk-hidden' });`,
      [provider],
    );
    // Due a little after the window will have gone; the Page reads its schedules when it starts.
    const goal = '提醒我喝一杯水';
    const dueAt = Date.now() + 12_000;
    const data = join(home.XDG_DATA_HOME, 'com.quvera.desktop');
    mkdirSync(data, { recursive: true });
    writeFileSync(
      join(data, 'schedules.json'),
      JSON.stringify([{ id: 's_hidden', goal, rule: { kind: 'once', at: dueAt }, enabled: true, createdAt: Date.now() }]),
    );
    model.script({ text: '该喝水了，记得起来走动一下。', usage: { input: 120, output: 30 } });
    await reloadWithStorage(s, { 'quvera.state.v1': JSON.stringify({ settings: { provider, modelId: provider.modelId } }) });
    await waitFor('the composer', () => s.execute('return !!document.querySelector(".composer__input")').catch(() => false));
    await tray.next('registered');

    await s.execute('setTimeout(() => window.__QUVERA__.window.close(), 50);');
    await waitFor('the window to hide', () => s.execute('return document.visibilityState === "hidden"'));
    const hiddenAt = Date.now();
    assert.ok(hiddenAt < dueAt, `the window hid ${hiddenAt - dueAt} ms after the schedule's time: start-up took too long`);
    assert.equal(model.requests.length, 0, 'nothing ran before its time');

    const file = join(data, 'schedules.json');
    const result = await waitFor(
      'the scheduled run to end',
      () => existsSync(file) && JSON.parse(readFileSync(file, 'utf8'))[0]?.lastResult,
      40_000,
    );
    assert.equal(result.ok, true, JSON.stringify(result));
    assert.equal(result.late, false);
    assert.ok(model.requests[0].at >= dueAt, 'the model was asked at the due time, not before');
    assert.equal(await s.execute('return document.visibilityState'), 'hidden');

    // Hidden, the Page's timers run slowly: its snapshot is written on request here.
    const left = await waitFor('the task card and the inbox entry', async () => {
      await s.execute('window.__quveraFlush && window.__quveraFlush()');
      const state = await s.execute(SAVED_STATE);
      const inbox = await s.execute(`return JSON.parse(localStorage.getItem('quvera.inbox.local.v1') || '[]')`);
      const card = state && (state.tasks ?? []).find((t) => t.title.includes(goal));
      const conv = card && state.conversations.find((c) => c.id === card.cid);
      const entry = inbox.find((e) => e.title.includes(goal));
      return card && entry ? { card, entry, open: state.activeConversationId, reply: conv && conv.messages.at(-1).text } : null;
    });
    assert.equal(left.card.state, 'completed');
    assert.notEqual(left.open, left.card.cid, 'the run went in a conversation of its own, the open one stayed open');
    assert.equal(left.reply, '该喝水了，记得起来走动一下。');
    assert.equal(left.entry.state, 'unseen');
    assert.match(left.entry.body, /已完成 · 花费 \d+ tokens/);
    assert.match(left.entry.body, /该喝水了/);
  } finally {
    await s.stop();
    tray.stop();
    await model.close();
  }
});
