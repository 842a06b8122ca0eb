// The whole window in browser mode: first-run gate, a streamed turn with a tool call approved in
// the permission dialog, the written page in the preview zone, a stopped turn, and a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServe } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';
import { startModelServer } from './fixtures/modelServer.mjs';
import { dismissReleaseNotice, invoke, newWindow, openApp, savedState, settled, shot } from './lib/app.mjs';

let host;
let browser;
let models;

before(async () => {
  host = await startServe();
  browser = await launchChromium();
  models = await startModelServer();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await models?.close();
});

const REASONING = ['先想清楚页面结构，', '再写入文件。'];
const ANSWER = ['## 已完成\n\n', '页面已写好：**report.html**。\n\n', '- 标题\n- 一段说明\n'];

test('a new user passes the gate with an API key, runs a goal, sees the page, stops a turn and reloads', async () => {
  const { page, problems, context } = await newWindow(browser);
  // The custom endpoint is chosen, but no key is stored yet: the gate must still show.
  const provider = { kind: 'openai_compatible', endpoint: models.apiBase, modelId: 'scripted-1', timeoutSecs: 300 };
  await context.addInitScript((p) => {
    if (window !== window.top || sessionStorage.getItem('e2e.seeded')) return;
    sessionStorage.setItem('e2e.seeded', '1');
    localStorage.setItem('quvera.state.v1', JSON.stringify({ settings: { provider: p, modelId: p.modelId } }));
  }, provider);
  await openApp(page, host.url);

  await dismissReleaseNotice(page);
  await page.getByRole('button', { name: '平台官网登录' }).waitFor();
  await shot(page, '01-gate');

  await page.getByRole('button', { name: '使用 API Key 直接进入' }).click();
  await page.locator('.gate').waitFor({ state: 'detached' });
  // The key is stored the way the settings dialog stores it: in the system credential store.
  await invoke(page, 'credential_set', { key: `provider.openai_compatible.${models.apiBase}.scripted-1`, secret: 'sk-e2e-secret' });
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.model-picker .chip__text').textContent(), 'scripted-1');

  // A goal: the model thinks, writes a page through a tool call, then answers.
  const work = await invoke(page, 'smart_root');
  const target = `${work}/site/report.html`;
  const html = '<!doctype html><html><head><link rel="stylesheet" href="style.css"></head><body><h1 id="t">周报</h1></body></html>';
  await invoke(page, 'fs_write', { path: `${work}/site/style.css`, content: 'h1 { color: rgb(1, 2, 3); }' });
  models.script(
    {
      reasoning: REASONING,
      text: '我来写入页面。\n\n',
      toolCall: { name: 'filesystem.write', args: { path: target, content: html } },
      gapMs: 60,
    },
    { text: ANSWER, gapMs: 80, usage: { input: 40, output: 30 } },
  );
  await page.getByRole('button', { name: '新任务' }).click();
  const input = page.locator('.composer__input');
  await input.fill('做一个周报页面');
  await input.press('Enter');

  await page.locator('.msg--user .msg__bubble', { hasText: '做一个周报页面' }).waitFor();
  await page.locator('.trace__title').first().waitFor();
  const permission = page.getByRole('button', { name: '本次允许' });
  await permission.waitFor({ timeout: 20_000 });
  assert.equal(await page.locator('.reasoning summary').textContent(), `已深度思考 · ${REASONING.join('').length} 字`);
  await shot(page, '03-permission');
  await permission.click();

  await page.locator('.md li', { hasText: '一段说明' }).waitFor({ timeout: 20_000 });
  const snapshotText = await page.evaluate(() => localStorage.getItem('quvera.state.v1') ?? '');
  assert.ok(!snapshotText.includes('sk-e2e-secret'), 'the key never reaches local storage');
  assert.ok(!JSON.stringify(await savedState(page)).includes('sk-e2e-secret'), 'nor the history store');
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'));
  assert.equal(await page.locator('.artifact__name').first().textContent(), 'report.html');

  // The preview zone shows the written file through the preview protocol, relative CSS included.
  const frame = page.locator('.zone__frame');
  await frame.waitFor();
  await page.waitForFunction(() =>
    /^http:\/\/[0-9a-f]{32}\.preview\.localhost:\d+\//.test(document.querySelector('.zone__frame')?.getAttribute('src') ?? ''),
  );
  const color = await page
    .frameLocator('.zone__frame')
    .locator('#t')
    .evaluate((el) => getComputedStyle(el).color);
  assert.equal(color, 'rgb(1, 2, 3)');
  await settled(page);
  await shot(page, '04-answer-and-preview');

  // A second turn that stalls mid-stream is stopped from the composer.
  models.script({ text: ['正在分析第一部分，', '然后是第二部分'], stallAfter: 1 });
  await input.fill('继续完善');
  await input.press('Enter');
  await page.locator('.msg--assistant .md', { hasText: '正在分析' }).waitFor({ timeout: 20_000 });
  await page.locator('.send-btn--stop').click();
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'));
  models.release();
  await shot(page, '05-stopped');

  // After the quiet period the snapshot holds it all; a reload restores the conversation idle.
  await page.waitForTimeout(1500);
  await page.reload();
  await page.waitForSelector('.app');
  await page.locator('.msg--user .msg__bubble', { hasText: '继续完善' }).waitFor();
  assert.equal(await page.locator('.send-btn--stop').count(), 0);
  assert.equal(await page.locator('.gate').count(), 0, 'a stored key passes the gate at start');
  assert.equal(await page.locator('.msg--user').count(), 2);
  await shot(page, '06-restored');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the dark theme follows the system preference', async () => {
  const { page, context } = await newWindow(browser, { colorScheme: 'dark' });
  await openApp(page, host.url);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(bg, 'rgb(22, 22, 21)');
  await context.close();
});
