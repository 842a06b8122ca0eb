// Seeing and acting on another program's window: under Xvfb a small GTK window with the buttons
// "确定" and "取消" and a text field. The Host lists its elements from the accessibility tree with
// rectangles inside the window, text recognition boxes the button labels inside those buttons,
// and a scripted model that reads the listing clicks "确定" by its id: the window records it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { startServe } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';
import { startModelServer } from './fixtures/modelServer.mjs';
import { invoke, newWindow, openWithModel, send } from './lib/app.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const TITLE = '按钮测试窗口';

let host;
let browser;
let models;
let target;
let silent;
const SILENT_TITLE = '无障碍关闭的窗口';

/** The test window, with every line it prints as an event a test can wait for. */
function startButtonsWindow(title = TITLE, at = [200, 150], env = {}) {
  const child = spawn('/usr/bin/python3', [join(here, 'lib', 'buttons_window.py'), title, ...at.map(String)], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, ...env },
  });
  const events = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    const event = JSON.parse(line);
    events.push(event);
    for (const w of [...waiters]) if (w.match(event)) {
      waiters.splice(waiters.indexOf(w), 1);
      w.resolve(event);
    }
  });
  return {
    events,
    next(match, timeoutMs = 20_000) {
      const seen = events.find(match);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('the test window did not report the event')), timeoutMs);
        waiters.push({ match, resolve: (e) => (clearTimeout(timer), resolve(e)) });
      });
    },
    async raise() {
      const before = events.filter((e) => e.event === 'raised').length;
      child.stdin.write('raise\n');
      return this.next((e) => e.event === 'raised' && events.filter((x) => x.event === 'raised').indexOf(e) >= before);
    },
    close() {
      child.stdin.end('quit\n');
    },
  };
}

before(async () => {
  target = startButtonsWindow();
  // The same controls in a program that describes none of them to the accessibility bus.
  silent = startButtonsWindow(SILENT_TITLE, [900, 500], { NO_AT_BRIDGE: '1', GTK_A11Y: 'none' });
  await target.next((e) => e.event === 'shown');
  await silent.next((e) => e.event === 'shown');
  host = await startServe();
  browser = await launchChromium();
  models = await startModelServer();
});

after(async () => {
  target?.close();
  silent?.close();
  await browser?.close();
  await host?.stop();
  await models?.close();
});

const inside = (inner, outer) =>
  inner.w > 0 && inner.h > 0 && inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w && inner.y + inner.h <= outer.y + outer.h;

function union(boxes) {
  const x = Math.min(...boxes.map((b) => b.x));
  const y = Math.min(...boxes.map((b) => b.y));
  return { x, y, w: Math.max(...boxes.map((b) => b.x + b.w)) - x, h: Math.max(...boxes.map((b) => b.y + b.h)) - y };
}

async function listing(page) {
  return invoke(page, 'screen_elements', { window: TITLE });
}

test('the window\'s buttons and text field are listed with rectangles inside it, and their labels are recognised inside the buttons', async () => {
  const { page, problems, context } = await newWindow(browser);
  await openWithModel(page, { host, models });
  const shown = target.events.find((e) => e.event === 'shown');
  const list = await listing(page);
  assert.equal(list.source, 'accessibility');
  assert.equal(list.window.title, TITLE);
  // The window's own idea of its place and the accessibility tree's agree.
  assert.deepEqual({ x: list.window.x, y: list.window.y }, { x: shown.x, y: shown.y });
  const byName = Object.fromEntries(list.elements.map((e) => [e.name, e]));
  assert.equal(byName['确定']?.role, 'button');
  assert.equal(byName['取消']?.role, 'button');
  assert.equal(byName['备注']?.role, 'text_field');
  assert.ok(byName['备注'].states.includes('editable'));
  for (const e of list.elements) assert.ok(inside(e, list.window), `${e.id} ${e.name} lies inside the window`);
  assert.deepEqual(list.elements.map((e) => e.id), list.elements.map((_, i) => `e${i + 1}`));

  // Only the window's part of the screen: faster, and nothing else on the screen can match.
  const read = await invoke(page, 'screen_ocr_boxes', { x: list.window.x, y: list.window.y, w: list.window.w, h: list.window.h });
  assert.equal(read.screen, true);
  for (const label of ['确定', '取消']) {
    const words = read.lines.flatMap((l) => l.words).filter((w) => [...w.text].some((c) => label.includes(c)));
    assert.ok(words.length > 0, `"${label}" is recognised: ${JSON.stringify(read.lines.map((l) => l.text))}`);
    const box = union(words);
    assert.ok(inside(box, byName[label]), `the box of "${label}" ${JSON.stringify(box)} lies inside its button ${JSON.stringify(byName[label])}`);
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('a model that reads the listing clicks "确定" by its element id, and the window sees the click', async () => {
  const { page, problems, context } = await newWindow(browser);
  await openWithModel(page, { host, models });
  // The second answer is written from what the model was told: the id of the row named 确定.
  let told = '';
  models.reset();
  models.script(
    { text: '先看看窗口里有什么。', toolCall: { name: 'screen.elements', args: { window: TITLE } } },
    (request) => {
      const messages = request.body?.messages ?? [];
      told = String(messages[messages.length - 1]?.content ?? '');
      const row = told.split('\n').find((l) => /^e\d+\|button\|确定\|/.test(l));
      return { text: '点击确定。', toolCall: { name: 'input.click_element', args: { id: row?.split('|')[0] ?? 'missing' } } };
    },
    { text: '已经点击了确定。' },
  );
  await send(page, '在按钮测试窗口里点确定');
  // Each tool asks, as its peers do: the listing once, then the click, at its own risk.
  for (const [tool, risk] of [['screen.elements', '中风险'], ['input.click_element', '高风险']]) {
    const dialog = page.getByRole('dialog').filter({ has: page.locator('.qd-tool__code', { hasText: new RegExp(`^${tool.replace('.', '\\.')}$`) }) });
    await dialog.waitFor({ timeout: 20_000 });
    assert.match(await dialog.locator('.qd-tool').innerText(), new RegExp(risk));
    await dialog.getByRole('button', { name: '本次允许' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 5_000 });
  }
  const clicked = await target.next((e) => e.event === 'click');
  assert.equal(clicked.label, '确定');
  await page.locator('.msg--assistant .md', { hasText: '已经点击了确定。' }).waitFor({ timeout: 30_000 });
  assert.match(told, /最新工具结果——screen\.elements（ok=true）：窗口「按钮测试窗口」/);
  const fed = String(models.requests.at(-1).body.messages.at(-1).content);
  assert.match(fed, /最新工具结果——input\.click_element（ok=true）：已单击元素 e\d+（button「确定」），屏幕位置 \(\d+, \d+\)/);
  assert.equal(target.events.filter((e) => e.event === 'click').length, 1);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a window that describes no elements is read by text recognition, its text lines standing in for elements', async () => {
  const { page, problems, context } = await newWindow(browser);
  await openWithModel(page, { host, models });
  const shown = silent.events.find((e) => e.event === 'shown');
  const list = await invoke(page, 'screen_elements', { window: SILENT_TITLE });
  assert.equal(list.source, 'ocr');
  assert.equal(list.window.title, SILENT_TITLE);
  assert.deepEqual({ x: list.window.x, y: list.window.y }, { x: shown.x, y: shown.y });
  const names = list.elements.map((e) => e.name.replace(/ /g, '')).join('\n');
  assert.match(names, /确定/);
  assert.match(names, /取消/);
  for (const e of list.elements) {
    assert.equal(e.role, 'text');
    assert.ok(inside(e, list.window), `${e.id} ${e.name} lies inside the window`);
  }
  // The other window's labels are not read: only this window's part of the screen is.
  assert.ok(list.elements.every((e) => e.x >= shown.x));
  assert.deepEqual(problems, []);
  await context.close();
});

test('a model that sees gets the screenshot with its next request only, scaled to the services\' limits', async () => {
  const { page, problems, context } = await newWindow(browser);
  await openWithModel(page, { host, models }, {}, 'gpt-4o-e2e');
  models.reset();
  models.script(
    { text: '截个屏看看。', toolCall: { name: 'screen.capture', args: {} } },
    { text: '看到了，再看看时间。', toolCall: { name: 'system.time', args: {} } },
    { text: '屏幕看过了。' },
  );
  await send(page, '看看我的屏幕上有什么');
  const answer = page.locator('.msg--assistant .md', { hasText: '屏幕看过了。' });
  const allow = page.getByRole('button', { name: '本次允许' });
  // Each tool that asks is allowed once, until the answer arrives.
  while (!(await answer.isVisible())) {
    if (await allow.isVisible()) await allow.click();
    await new Promise((r) => setTimeout(r, 100));
  }
  const last = (i) => models.requests[i].body.messages.at(-1).content;
  assert.equal(typeof last(0), 'string');
  const withPicture = last(1);
  assert.ok(Array.isArray(withPicture), 'the request after the capture carries parts');
  assert.match(withPicture[0].text, /最新工具结果——screen\.capture（ok=true）：已截屏：.*截图已附在本条消息中/);
  const url = withPicture[1].image_url.url;
  // The 1920 x 1080 screen is larger than the services read at full detail: scaled, as a JPEG.
  assert.match(url, /^data:image\/jpeg;base64,\/9j\//);
  const jpeg = Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
  let at = 2;
  while (at < jpeg.length && !(jpeg[at] === 0xff && jpeg[at + 1] >= 0xc0 && jpeg[at + 1] <= 0xc2)) at += 2 + jpeg.readUInt16BE(at + 2);
  assert.deepEqual({ height: jpeg.readUInt16BE(at + 5), width: jpeg.readUInt16BE(at + 7) }, { width: 1568, height: 882 });
  // The picture is not repeated: the round after the next one is text again.
  assert.equal(typeof last(2), 'string');
  assert.ok(!JSON.stringify(models.requests[2].body).includes('image_url'));
  assert.deepEqual(problems, []);
  await context.close();
});

test('without a window named, the top-most window of another program is the one listed', async () => {
  const { page, problems, context } = await newWindow(browser);
  await openWithModel(page, { host, models });
  for (const [window, title, source] of [[target, TITLE, 'accessibility'], [silent, SILENT_TITLE, 'ocr'], [target, TITLE, 'accessibility']]) {
    await window.raise();
    const list = await invoke(page, 'screen_elements', {});
    assert.deepEqual({ title: list.window.title, source: list.source }, { title, source });
  }
  assert.deepEqual(problems, []);
  await context.close();
});
