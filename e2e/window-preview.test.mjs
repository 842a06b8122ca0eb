// Agent-written pages in the desktop window, driven through WebKitWebDriver: the code box and the
// preview zone load the page from the preview scheme, where its inline script runs, a click
// counts, its style sheet and picture load, and nothing in it reaches the Page or the Host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { freshHome, reloadWithStorage, sleep, startWindow, waitFor, waitForPage } from './lib/window.mjs';
import {
  FETCH_FROM_INSIDE,
  PROBE_FROM_INSIDE,
  PYTHON,
  pathToken,
  previewSnapshot,
  writeOtherFolder,
  writeSite,
} from './lib/previewPage.mjs';

const outDir = join(dirname(fileURLToPath(import.meta.url)), 'out');
const skip = process.env.DISPLAY ? false : 'needs a display (run through scripts/test.sh)';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

async function find(s, selector) {
  return (await s.command('POST', '/element', { using: 'css selector', value: selector }))[ELEMENT];
}

// Runs `fn` with the driver inside the frame of `selector`, and comes back to the Page.
async function insideFrame(s, selector, fn) {
  await s.command('POST', '/frame', { id: { [ELEMENT]: await find(s, selector) } });
  try {
    await waitFor(`the page in ${selector}`, () =>
      s.execute('return document.readyState === "complete" && !!document.getElementById("b")'),
    );
    return await fn();
  } finally {
    await s.command('POST', '/frame/parent', {});
  }
}

// Two real clicks on the page's button, through the driver; what the page counted.
async function clicksCount(s) {
  const button = await find(s, '#b');
  await s.command('POST', `/element/${button}/click`, {});
  await s.command('POST', `/element/${button}/click`, {});
  return s.execute('return document.body.dataset.n');
}

test("pages run as written in the window, from the preview scheme, out of the Page's reach", { skip }, async () => {
  const home = freshHome();
  const pagePath = writeSite(join(home.HOME, 'work', '看板 site'));
  const session = await startWindow({ env: home });
  try {
    await waitForPage(session);
    const s = session;
    // The first snapshot, taken over by the Page on its next start.
    await sleep(1500);
    await reloadWithStorage(s, { 'quvera.state.v1': JSON.stringify(previewSnapshot(pagePath)), quvera_release_notice_0_1_14: '1' });
    await waitForPage(s);
    await waitFor('the gate', () =>
      s.execute(`const b = [...document.querySelectorAll('button')].find((x) => x.textContent === '使用 API Key 直接进入');
      if (b) b.click();
      return !!b;`),
    );
    await s.execute('window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));');
    // The notice that the snapshot was taken into the program's history is read and put away.
    await waitFor('the history notice', () =>
      s.execute(`const b = document.querySelector('.save-notice[aria-label="历史迁移"] .btn');
      if (b) b.click();
      return !!b;`),
    );

    // Both frames come from the preview scheme.
    const frames = 'return [...document.querySelectorAll("iframe")].map((f) => f.className + " " + f.getAttribute("src")).join(", ")';
    await waitFor(
      'the code box frame',
      () =>
        s.execute(
          'return /^preview:\\/\\/[0-9a-f]{32}\\.localhost\\/index\\.html$/.test(document.querySelector(".codebox__frame")?.getAttribute("src") ?? "")',
        ),
      30_000,
    ).catch(async (e) => assert.fail(`${e.message}: ${await s.execute(frames)}`));
    await waitFor(
      'the zone frame',
      () =>
        s.execute(
          'return /^preview:\\/\\/[0-9a-f]{32}\\.localhost\\/page\\.html$/.test(document.querySelector(".zone__frame")?.getAttribute("src") ?? "")',
        ),
      30_000,
    ).catch(async (e) => assert.fail(`${e.message}: ${await s.execute(frames)}`));

    // The Python line is shown as written, and copied so: a real click, read back from the system clipboard.
    const python = `[...document.querySelectorAll('.codebox')].find((b) => b.querySelector('.codebox__lang')?.textContent === 'python')`;
    assert.equal(await s.execute(`return ${python}.querySelector('pre code').textContent`), PYTHON);
    await s.execute(`${python}.classList.add('e2e-python')`);
    const copy = (
      await s.command('POST', '/element', { using: 'xpath', value: "//div[contains(@class,'e2e-python')]//button[text()='复制']" })
    )[ELEMENT];
    await s.command('POST', `/element/${copy}/click`, {});
    await waitFor('the copy', () => s.execute(`return ${python}.textContent.includes('已复制')`));
    assert.equal(await s.execute('return window.__QUVERA__.invoke("clipboard_read")'), PYTHON);

    await insideFrame(s, '.codebox__frame', async () => {
      assert.equal(await s.execute('return document.getElementById("s").textContent'), '脚本已运行 销量看板');
      assert.equal(await clicksCount(s), '2');
    });

    // An edited parameter reaches the running page.
    await s.execute(`const input = [...document.querySelectorAll('.codebox__param')].find((p) => p.textContent.includes('title')).querySelector('input');
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      set.call(input, '新标题');
      input.dispatchEvent(new Event('input', { bubbles: true }));`);
    await sleep(300);
    await insideFrame(s, '.codebox__frame', () =>
      waitFor('the edited title', () => s.execute('return document.getElementById("s").textContent === "脚本已运行 新标题"')),
    );

    await insideFrame(s, '.zone__frame', async () => {
      assert.equal(await s.execute('return getComputedStyle(document.getElementById("t")).color'), 'rgb(1, 2, 3)');
      await waitFor('the picture', () => s.execute('return document.getElementById("pic").complete'));
      assert.deepEqual(await s.execute('const i = document.getElementById("pic"); return [i.naturalWidth, i.naturalHeight]'), [4, 3]);
      assert.equal(await s.execute('return document.getElementById("s").textContent'), '脚本已运行 销量看板');
      assert.equal(await clicksCount(s), '2');
    });

    for (const selector of ['.codebox__frame', '.zone__frame']) {
      const seen = await insideFrame(s, selector, () =>
        s.execute(`return (async () => {
          const seen = await (${PROBE_FROM_INSIDE})(null);
          // The Host's message handler is reachable from any frame; without the Page's token it refuses.
          const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quvera;
          let token = '';
          try { token = top.__QUVERA_BOOT__.token; } catch (e) {}
          seen.handler = !h ? 'no handler' : await h.postMessage([token, 1, JSON.stringify({ k: 'invoke', cmd: 'system_time', args: {}, id: 1 })])
            .then((v) => 'answered ' + v, (e) => 'refused ' + (e && e.message || e));
          return seen;
        })()`),
      );
      assert.notEqual(seen.origin, 'quvera://localhost', selector);
      for (const key of ['parentStorage', 'parentShell', 'parentBoot', 'parentAddress'])
        assert.equal(seen[key], 'blocked', `${selector} ${key}`);
      for (const key of ['ownStorage', 'ownToken'])
        assert.ok(['undefined', 'blocked'].includes(seen[key]), `${selector} ${key}: ${seen[key]}`);
      assert.ok(['no handler', 'refused forbidden'].includes(seen.handler), `${selector}: ${seen.handler}`);
      await sleep(300);
      assert.ok(
        await s.execute('return location.href.startsWith("quvera://localhost/") && !!document.querySelector(".app")'),
        `${selector} navigated the Page (${seen.topNavigation})`,
      );
    }

    // A page of one previewed folder cannot read a file of another, whatever address it tries.
    const otherPage = writeOtherFolder(join(home.HOME, 'work', '另一个 folder'));
    const token = await s.execute('return window.__QUVERA__.invoke("preview_register", { path: arguments[0] })', [otherPage]);
    const folder = dirname(otherPage);
    const attempts = [
      `preview://localhost/${pathToken(folder)}/secret.txt`,
      `preview://localhost/${token}/secret.txt`,
      `preview://${token}.localhost/secret.txt`,
    ];
    const read = await insideFrame(s, '.zone__frame', () =>
      s.execute(`return (${FETCH_FROM_INSIDE})([new URL('style.css', location.href).href, ...arguments[0]])`, [attempts]),
    );
    const [own, ...others] = read;
    // Its own folder's files it reads: the fetches below fail for the other folder's sake alone.
    assert.match(own[1], /^read /, own[0]);
    for (const [url, how] of others) assert.ok(!how.startsWith('read'), `${url}: ${how}`);
    assert.equal(await s.execute('return window.__QUVERA__.invoke("preview_unregister", { token: arguments[0] })', [token]), true);
    assert.equal(await s.execute('return window.__QUVERA__.invoke("preview_unregister", { token: arguments[0] })', [token]), false);

    mkdirSync(outDir, { recursive: true });
    writeFileSync(join(outDir, 'window-preview.png'), await s.screenshot());
  } finally {
    await session.stop();
  }
});
