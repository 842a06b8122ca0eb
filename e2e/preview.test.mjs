// Agent-written pages in browser mode: a code box and the preview zone show the page from the
// preview origin, where its inline script runs and its click handler counts, its style sheet and
// picture load, and nothing in it reaches the Page. Fenced code keeps what was written.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer, get } from 'node:http';
import { dirname, join } from 'node:path';
import { startServe } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';
import { invoke, newWindow, openApp, seedSnapshot, settled, shot } from './lib/app.mjs';
import {
  FETCH_FROM_INSIDE,
  PROBE_FROM_INSIDE,
  PYTHON,
  SECRET,
  pathToken,
  previewSnapshot,
  writeOtherFolder,
  writeSite,
} from './lib/previewPage.mjs';

let host;
let browser;

before(async () => {
  host = await startServe();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

async function openSeeded(colorScheme = 'light') {
  const pagePath = writeSite(join(host.home, 'work', '看板 site'));
  const win = await newWindow(browser, { colorScheme });
  await win.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.base });
  await win.context.addInitScript(() => {
    if (window === window.top) localStorage.setItem('quvera_release_notice_0_1_14', '1');
  });
  await seedSnapshot(win.context, previewSnapshot(pagePath));
  await openApp(win.page, host.url);
  await win.page.getByRole('button', { name: '使用 API Key 直接进入' }).click();
  await win.page.keyboard.press('Escape');
  // The seeded snapshot is taken into the program's history, which says so above the layout and
  // moves it down: dismissed before anything inside the conversation is clicked.
  await win.page.locator('.save-notice[aria-label="历史迁移"]').getByRole('button').click();
  return win;
}

// The frame of an element of the Page, once it has loaded an address of `pattern`'s source.
async function frameOf(page, selector, pattern) {
  await page.waitForFunction(
    ([s, p]) => new RegExp(p).test(document.querySelector(s)?.getAttribute('src') ?? ''),
    [selector, pattern.source],
  );
  const handle = await page.locator(selector).elementHandle();
  const frame = await handle.contentFrame();
  await frame.waitForFunction(() => document.readyState === 'complete' && !!document.getElementById('b'));
  return frame;
}

async function clicksCount(frame) {
  // The conversation settles to its messages' real heights (code coloured, formulas drawn) after
  // it opens: the button is clicked once its place has stopped moving, or a click lands beside it.
  const frameElement = await frame.frameElement();
  let last = null;
  for (let i = 0; i < 50; i++) {
    const box = JSON.stringify(await frameElement.boundingBox());
    if (box === last) break;
    last = box;
    await new Promise((r) => setTimeout(r, 150));
  }
  const button = frame.locator('#b');
  await button.click();
  await button.click();
  return frame.evaluate(() => document.body.dataset.n);
}

const previewOrigin = () => `http://preview.localhost:${host.port}`;
// Every previewed folder and held page is a site of its own: its random token is its first host label.
const site = (file) => new RegExp(`^http://[0-9a-f]{32}\\.preview\\.localhost:${host.port}/${file}$`);
const HELD = () => site('index\\.html');
const ZONE = () => site('page\\.html');

test('a code box runs the page as written: its script, its clicks, its edited parameters', async () => {
  const { page, context, problems } = await openSeeded();
  const frame = await frameOf(page, '.codebox__frame', HELD());
  assert.equal(await page.locator('.codebox__frame').getAttribute('sandbox'), 'allow-scripts');
  assert.equal(await frame.locator('#s').textContent(), '脚本已运行 销量看板');
  assert.equal(await clicksCount(frame), '2');

  // A parameter typed below the frame reaches the running page: it runs again with the new title.
  await page.locator('.codebox__param', { hasText: 'title' }).locator('input').fill('新标题');
  await page.frameLocator('.codebox__frame').locator('#s', { hasText: '脚本已运行 新标题' }).waitFor();
  await settled(page);
  await shot(page, 'preview-code-box');
  assert.deepEqual(
    problems.filter((p) => /Content Security Policy/i.test(p)),
    [],
  );
  await context.close();
});

test('the preview zone shows the file with its style sheet and picture, and its script runs', async () => {
  const { page, context, problems } = await openSeeded();
  const frame = await frameOf(page, '.zone__frame', ZONE());
  assert.match(frame.url(), /\/page\.html$/);
  assert.equal(await frame.locator('#t').evaluate((el) => getComputedStyle(el).color), 'rgb(1, 2, 3)');
  await frame.waitForFunction(() => document.getElementById('pic').complete);
  assert.deepEqual(await frame.locator('#pic').evaluate((img) => [img.naturalWidth, img.naturalHeight]), [4, 3]);
  assert.equal(await frame.locator('#s').textContent(), '脚本已运行 销量看板');
  assert.equal(await clicksCount(frame), '2');
  await settled(page);
  await shot(page, 'preview-zone-light');
  assert.deepEqual(
    problems.filter((p) => /Content Security Policy/i.test(p)),
    [],
  );
  await context.close();

  const dark = await openSeeded('dark');
  await frameOf(dark.page, '.zone__frame', ZONE());
  await settled(dark.page);
  await shot(dark.page, 'preview-zone-dark');
  await dark.context.close();
});

test('from inside a previewed page the Page, its storage, its shell and its bridge are out of reach', async () => {
  const { page, context } = await openSeeded();
  const bridge = `ws://127.0.0.1:${host.port}/__quvera/ws?t=${host.token}`;
  const pageUrl = page.url();
  for (const selector of ['.codebox__frame', '.zone__frame']) {
    const frame = await frameOf(page, selector, selector === '.zone__frame' ? ZONE() : HELD());
    const seen = await frame.evaluate(`(${PROBE_FROM_INSIDE})(${JSON.stringify(bridge)})`);
    // The zone's frame keeps its site's origin; the code box's is opaque. Neither is the Page's.
    assert.equal(seen.origin, selector === '.zone__frame' ? new URL(frame.url()).origin : 'null', selector);
    for (const key of ['parentStorage', 'parentShell', 'parentBoot', 'parentAddress'])
      assert.equal(seen[key], 'blocked', `${selector} ${key}`);
    for (const key of ['ownStorage', 'ownToken'])
      assert.ok(['undefined', 'blocked'].includes(seen[key]), `${selector} ${key}: ${seen[key]}`);
    assert.equal(seen.bridge, 'refused', selector);
    await page.waitForTimeout(300);
    assert.equal(page.url(), pageUrl, `${selector} navigated the Page (${seen.topNavigation})`);
    assert.equal(await page.locator('.app').count(), 1);
  }
  // The same bridge address from the Page itself opens: the refusal above is the preview origin's.
  assert.equal(
    await page.evaluate(
      (u) =>
        new Promise((r) => {
          const ws = new WebSocket(u);
          ws.onopen = () => {
            ws.close();
            r('opened');
          };
          ws.onerror = () => r('refused');
        }),
      bridge,
    ),
    'opened',
  );
  await context.close();
});

test('fenced code is shown and copied as written', async () => {
  const { page, context } = await openSeeded();
  const box = page.locator('.codebox', { has: page.locator('.codebox__lang', { hasText: 'python' }) });
  assert.equal(await box.locator('pre code').textContent(), PYTHON);
  await box.getByRole('button', { name: '复制' }).click();
  await box.getByRole('button', { name: '已复制' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), PYTHON);
  await context.close();
});

test('only the Page may frame a preview page; a held page is gone once dropped', async () => {
  const { page, context } = await openSeeded();
  const id = await invoke(page, 'preview_page_put', { html: '<p id="p">held</p>' });
  const address = `http://${id}.preview.localhost:${host.port}/index.html`;
  const framer = createServer((req, res) => {
    res.setHeader('content-type', 'text/html');
    res.end(`<iframe src="${address}"></iframe>`);
  });
  await new Promise((r) => framer.listen(0, '127.0.0.1', r));
  try {
    const other = await context.newPage();
    await other.goto(`http://127.0.0.1:${framer.address().port}/`);
    await other.waitForTimeout(500);
    const inner = other.frames().find((f) => f !== other.mainFrame());
    assert.ok(inner, 'the other site has its frame');
    assert.equal(
      await inner
        .locator('#p')
        .count()
        .catch(() => 0),
      0,
      `another site framed the page (${inner.url()})`,
    );
    // Served until it is dropped.
    const seen = () =>
      new Promise((resolve, reject) => {
        get(
          { host: '127.0.0.1', port: host.port, path: '/index.html', headers: { host: `${id}.preview.localhost:${host.port}` } },
          (res) => {
            res.resume();
            resolve(res.statusCode);
          },
        ).on('error', reject);
      });
    assert.equal(await seen(), 200);
    assert.equal(await invoke(page, 'preview_page_drop', { id }), true);
    assert.equal(await seen(), 404);
  } finally {
    framer.close();
    await context.close();
  }
});

test('a page of one previewed folder cannot read the files of another, and a closed preview is forgotten', async () => {
  const { page, context } = await openSeeded();
  const frame = await frameOf(page, '.zone__frame', ZONE());
  const otherPage = writeOtherFolder(join(host.home, 'work', '另一个 folder'));
  const token = await invoke(page, 'preview_register', { path: otherPage });
  const other = `http://${token}.preview.localhost:${host.port}/secret.txt`;
  // The Page, whose origin the preview server names, reads it: the file is there to be read.
  assert.equal(await page.evaluate(async (u) => (await fetch(u)).text(), other), SECRET);

  const seen = await frame.evaluate(
    `(${FETCH_FROM_INSIDE})(${JSON.stringify([
      `${previewOrigin()}/${pathToken(dirname(otherPage))}/secret.txt`, // by its path, on the shared host
      `${previewOrigin()}/${token}/secret.txt`, // by its token, on the shared host
      `http://${pathToken(dirname(otherPage)).toLowerCase().slice(0, 32)}.preview.localhost:${host.port}/secret.txt`,
      other, // even knowing the token: another origin, which does not share with this one
    ])})`,
  );
  for (const [url, how] of seen) assert.ok(!how.startsWith('read'), `${url}: ${how}`);

  // Frames of different folders are different origins: one cannot reach into another.
  const reach = await frame.evaluate(async (u) => {
    const f = document.createElement('iframe');
    f.src = u.replace('/secret.txt', '/index.html');
    document.body.append(f);
    await new Promise((r) => {
      f.onload = r;
      setTimeout(r, 3000);
    });
    try {
      return 'read ' + f.contentDocument.body.textContent;
    } catch {
      return 'blocked';
    }
  }, other);
  assert.ok(!reach.startsWith('read'), reach);

  const status = () =>
    new Promise((resolve, reject) => {
      get(
        { host: '127.0.0.1', port: host.port, path: '/secret.txt', headers: { host: `${token}.preview.localhost:${host.port}` } },
        (res) => {
          res.resume();
          resolve(res.statusCode);
        },
      ).on('error', reject);
    });
  assert.equal(await status(), 200);
  assert.equal(await invoke(page, 'preview_unregister', { token }), true);
  assert.equal(await status(), 404);
  await context.close();
});
