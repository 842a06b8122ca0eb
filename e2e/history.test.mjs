// One history for every shell: conversations live in the program's own store, so browser mode
// on another port (another origin, another local storage) shows the same ones, and a program
// killed in the middle of a reply keeps what had arrived up to the last second.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServe } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';
import { startModelServer } from './fixtures/modelServer.mjs';
import { dismissReleaseNotice, invoke, newWindow, openApp, seedSnapshot } from './lib/app.mjs';

const MODEL = 'scripted-history';

let browser;
let models;

before(async () => {
  browser = await launchChromium();
  models = await startModelServer();
});

after(async () => {
  await browser?.close();
  await models?.close();
});

const provider = () => ({ kind: 'openai_compatible', endpoint: models.apiBase, modelId: MODEL, timeoutSecs: 300 });

async function send(page, text) {
  const input = page.locator('.composer__input');
  await input.fill(text);
  await input.press('Enter');
  await page.locator('.msg--user .msg__bubble', { hasText: text }).waitFor();
}

const idle = (page) => page.waitForFunction(() => !document.querySelector('.send-btn--stop'), null, { timeout: 30_000 });

/** Waits until the program's store holds `text` (found by its own search). */
async function stored(page, text, timeout = 5000) {
  const until = Date.now() + timeout;
  for (;;) {
    const hits = await invoke(page, 'history_search', { query: text, limit: 5 });
    if (hits.length > 0) return hits;
    if (Date.now() > until) assert.fail(`the store never held "${text}"`);
    await page.waitForTimeout(100);
  }
}

test('a conversation made on one port appears on another port and back, past no second gate', async () => {
  const first = await startServe();
  let second = null;
  let third = null;
  try {
    // The earlier version's snapshot of this origin is taken into the store on the first start.
    const one = await newWindow(browser);
    await seedSnapshot(one.context, { settings: { provider: provider(), modelId: MODEL } });
    await openApp(one.page, first.url);
    await dismissReleaseNotice(one.page);
    await invoke(one.page, 'credential_set', { key: `provider.openai_compatible.${models.apiBase}.${MODEL}`, secret: 'sk-history' });
    await one.page.getByRole('status', { name: '历史迁移' }).waitFor();
    const gate = one.page.getByRole('button', { name: '使用 API Key 直接进入' });
    if (await gate.isVisible().catch(() => false)) {
      await gate.click();
      await one.page.locator('.gate').waitFor({ state: 'detached' });
      await one.page.keyboard.press('Escape');
    }
    models.script({ text: '第一个端口的回答' });
    await send(one.page, '在第一个端口提的问题');
    await idle(one.page);
    await stored(one.page, '第一个端口的回答');
    await one.context.close();
    await first.stop();

    // Another port is another origin with an empty local storage: the same history and settings.
    second = await startServe({ home: first.home });
    assert.notEqual(second.port, first.port);
    const two = await newWindow(browser);
    await openApp(two.page, second.url);
    await dismissReleaseNotice(two.page);
    assert.equal(await two.page.locator('.gate').count(), 0);
    await two.page.locator('.msg--assistant .md', { hasText: '第一个端口的回答' }).waitFor({ timeout: 10_000 });
    models.script({ text: '第二个端口的回答' });
    await send(two.page, '在第二个端口接着问');
    await idle(two.page);
    await stored(two.page, '第二个端口的回答');
    await two.context.close();
    await second.stop();

    // And back on the first port, in a profile that never saw either.
    third = await startServe({ home: first.home, port: first.port });
    const back = await newWindow(browser);
    await openApp(back.page, third.url);
    await dismissReleaseNotice(back.page);
    await back.page.locator('.msg--assistant .md', { hasText: '第二个端口的回答' }).waitFor({ timeout: 10_000 });
    await back.page.locator('.msg--user .msg__bubble', { hasText: '在第一个端口提的问题' }).waitFor();
    assert.equal((await invoke(back.page, 'history_search', { query: '端口', limit: 10 })).length, 4);
    assert.deepEqual(one.problems.concat(two.problems, back.problems), []);
    await back.context.close();
  } finally {
    await third?.stop();
    await second?.stop();
    await first.stop();
  }
});

test('kill -9 in the middle of a reply keeps the text up to the last second, marked 已中断', async () => {
  const own = await startServe();
  let restarted = null;
  const { page, context } = await newWindow(browser);
  await seedSnapshot(context, { settings: { provider: provider(), modelId: MODEL } });
  try {
    await openApp(page, own.url);
    await dismissReleaseNotice(page);
    await invoke(page, 'credential_set', { key: `provider.openai_compatible.${models.apiBase}.${MODEL}`, secret: 'sk-history' });
    const gate = page.getByRole('button', { name: '使用 API Key 直接进入' });
    if (await gate.isVisible().catch(() => false)) {
      await gate.click();
      await page.locator('.gate').waitFor({ state: 'detached' });
      await page.keyboard.press('Escape');
    }
    models.reset();
    models.script({ text: ['白日依山尽，', '黄河入海流。'], stallAfter: 2 });
    await send(page, '背一首五言绝句');
    await page.locator('.msg--assistant .md', { hasText: '白日依山尽，黄' }).first().waitFor({ timeout: 10_000 });
    // Shown on the screen, and in the store within a second or so.
    await stored(page, '白日依山尽，黄', 2500);
    own.child.kill('SIGKILL');
    await new Promise((r) => (own.alive() ? own.child.once('exit', r) : r()));
    await context.close();

    restarted = await startServe({ home: own.home });
    const again = await newWindow(browser);
    await openApp(again.page, restarted.url);
    await dismissReleaseNotice(again.page);
    const reply = again.page.locator('.msg--assistant').last();
    await reply.locator('.msg__interrupted-badge', { hasText: '已中断' }).waitFor();
    assert.match((await reply.locator('.md').first().innerText()).trim(), /^白日依山尽，黄/);
    await reply.getByRole('button', { name: '继续' }).waitFor();
    await again.context.close();
  } finally {
    await restarted?.stop();
    await own.stop();
  }
});
