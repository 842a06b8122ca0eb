// The history store's costs, measured through the bridge in browser mode.
//   Save: one streamed piece (a patch of the reply's text) with 50 MB of history (2,000
//   conversations with long tool outputs) beside it. Anchor: the same piece saved in an empty
//   store, in the same run: the write must not grow with the history.
//   Open: loading a 2,000-message conversation from the full store. Anchor: reading a file of the
//   same bytes through the same bridge, the floor of any store behind it.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServe } from '../e2e/lib/serve.mjs';
import { launchChromium } from '../e2e/lib/browser.mjs';
import { row } from './lib/rows.mjs';

const CONVERSATIONS = 2000;
const BATCH = 100;
const TOOL_OUTPUT = 14_500;
const LONG = 2000;
const SAVES = 200;
const OPENS = 7;
const SAVE_TARGET = 1.5;
const OPEN_TARGET = 3;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function conversation(i, messages) {
  return { id: `c_${i}`, title: `会话 ${i}`, createdAt: i, updatedAt: i, messages };
}

function filler(i) {
  const out = 'x'.repeat(TOOL_OUTPUT);
  return conversation(i, [
    { id: 'q', role: 'user', text: `第 ${i} 个问题：统计目录里的文件`, createdAt: i, streaming: false },
    {
      id: 'a',
      role: 'assistant',
      text: `第 ${i} 个回答。`,
      createdAt: i,
      streaming: false,
      trace: [{ kind: 'tool', label: 'shell.run', detail: out, at: i }],
    },
  ]);
}

function longConversation() {
  const messages = [];
  for (let i = 0; i < LONG; i++) {
    messages.push({ id: `m${i}`, role: i % 2 ? 'assistant' : 'user', text: `第 ${i} 条消息，`.repeat(20), createdAt: i, streaming: false });
  }
  return { ...conversation('long', messages), updatedAt: 1e13 };
}

async function open(browser, host) {
  const page = await browser.newPage();
  await page.goto(host.url);
  await page.waitForFunction(() => !!window.__QUVERA__);
  return page;
}

/** Median time of saving one streamed piece into a reply of conversation `cid`. */
function saves(page, cid) {
  return page.evaluate(
    async ({ cid, n }) => {
      const invoke = window.__QUVERA__.invoke;
      await invoke('history_put_conversation', { conversation: { id: cid, title: '流式', updatedAt: 1 } });
      await invoke('history_put_message', { conversationId: cid, message: { id: 'r', role: 'assistant', text: '', streaming: true } });
      const times = [];
      let text = '';
      for (let i = 0; i < n; i++) {
        text += '这是流式回复中的一小段文字。';
        const t0 = performance.now();
        await invoke('history_patch_message', { conversationId: cid, messageId: 'r', patch: { text } });
        times.push(performance.now() - t0);
      }
      return times;
    },
    { cid, n: SAVES },
  );
}

const home = mkdtempSync(join(tmpdir(), 'quvera-bench-history-'));
const full = await startServe({ home });
const empty = await startServe();
const browser = await launchChromium();
try {
  const fullPage = await open(browser, full);
  const emptyPage = await open(browser, empty);
  for (let b = 0; b < CONVERSATIONS / BATCH; b++) {
    const batch = Array.from({ length: BATCH }, (_, k) => filler(b * BATCH + k));
    await fullPage.evaluate((h) => window.__QUVERA__.invoke('history_import', { source: `bench-${h.b}`, history: h.history }), {
      b,
      history: { conversations: batch, docs: {} },
    });
  }
  const long = longConversation();
  await fullPage.evaluate((h) => window.__QUVERA__.invoke('history_import', { source: 'bench-long', history: h }), {
    conversations: [long],
    docs: {},
  });
  const info = await fullPage.evaluate(() => window.__QUVERA__.invoke('history_info'));
  console.log(`history: ${(info.bytes / 1e6).toFixed(1)} MB, ${info.conversations} conversations, ${info.messages} messages`);

  // Warm both the same way, then measure.
  await saves(emptyPage, 'warm');
  await saves(fullPage, 'warm');
  const emptySave = median(await saves(emptyPage, 'stream'));
  const fullSave = median(await saves(fullPage, 'stream'));
  row({
    figure: 'history: save one streamed piece, 50 MB of history vs empty',
    value: fullSave,
    anchor: emptySave,
    ratio: fullSave / emptySave,
    target: SAVE_TARGET,
  });

  const bytes = JSON.stringify(long).length;
  const same = join(home, 'same-bytes.json');
  writeFileSync(same, JSON.stringify(long));
  const timing = await fullPage.evaluate(
    async ({ n, same, size }) => {
      const invoke = window.__QUVERA__.invoke;
      const loads = [];
      const reads = [];
      for (let i = 0; i < n; i++) {
        let t0 = performance.now();
        const c = await invoke('history_load', { id: 'c_long' });
        loads.push(performance.now() - t0);
        if (c.messages.length !== 2000) throw new Error(`loaded ${c.messages.length} messages`);
        t0 = performance.now();
        await invoke('fs_read', { path: same, maxBytes: size * 4 });
        reads.push(performance.now() - t0);
      }
      return { loads, reads };
    },
    { n: OPENS, same, size: bytes },
  );
  const load = median(timing.loads);
  const read = median(timing.reads);
  row({
    figure: 'history: open a 2,000-message conversation from 50 MB of history',
    value: load,
    anchor: read,
    ratio: load / read,
    target: OPEN_TARGET,
  });
} finally {
  await browser.close();
  await full.stop();
  await empty.stop();
  rmSync(home, { recursive: true, force: true });
}
