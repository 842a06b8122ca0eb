// Approvals as a user meets them: a refusal answers one call and is heard by one model call, a
// refusal for good is listed in the inspector's 工具 tab and revoked there, and Esc on an open
// request refuses it and stops the turn. A new profile opens on neither release notes nor credits.
// With 仅本地对话 on, nothing reaches the vendor service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { hostBrowserAndModels, invoke, newWindow, openApp, openWithModel, send, settled } from './lib/app.mjs';
import { openSettingsPage, shotAs } from './lib/settings.mjs';

const parts = hostBrowserAndModels();

async function shotBoth(page, name) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
    await page.waitForTimeout(500);
    await settled(page);
    await shotAs(page, `${name}-${theme}`);
  }
  await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
}

const lastPrompt = (request) => request.body?.messages?.at(-1)?.content ?? '';
const dialog = (page) => page.getByRole('dialog', { name: /工具授权请求|高风险操作请求/ });
const idle = (page) => page.waitForFunction(() => !document.querySelector('.send-btn--stop'), null, { timeout: 20_000 });

test('refuse once and be asked again; refuse for good, see it in 工具 and revoke it; Esc stops the turn', async () => {
  const { models } = parts;
  const { page, problems, context } = await newWindow(parts.browser);
  await openWithModel(page, parts, { executionMode: 'request' }, 'approvals-model');
  const root = await invoke(page, 'smart_root');
  const write = { name: 'filesystem.write', args: { path: `${root}/approvals/index.html`, content: '<p>hi</p>' } };

  // A refusal, then an answer that only promises to act: the answer guard would once have
  // re-run the task with its hidden instruction.
  models.script({ toolCall: write }, { text: '好的，我马上换个办法把文件写好。' });
  await send(page, '在工作区写一个网页文件');
  await dialog(page).waitFor();
  await shotBoth(page, 'permission-dialog');
  await dialog(page).getByRole('button', { name: '拒绝', exact: true }).click();
  await idle(page);
  assert.equal(models.requests.length, 2, 'one model call after the refusal, none from a guard');
  assert.match(lastPrompt(models.requests[1]), /用户拒绝了本次工具授权/);
  await page.locator('.sidebar__nav button', { hasText: '任务' }).click();
  const row = page.locator('.task-row', { hasText: '在工作区写一个网页文件' });
  await row.waitFor();
  const rowText = await row.innerText();
  assert.ok(rowText.includes('已取消') && !/100%|已完成/.test(rowText), `a refused task reads as done: ${rowText}`);
  assert.ok(!(await page.locator('body').innerText()).includes('系统内部'));
  await shotBoth(page, 'tasks-refused');
  await page.locator('.sidebar__nav button', { hasText: '对话' }).click();

  // The next call asks again; this time the refusal is for good.
  models.reset();
  models.script({ toolCall: write }, { text: '不写了。' });
  await send(page, '再写一次网页文件');
  await dialog(page).waitFor();
  await dialog(page).getByRole('button', { name: '始终拒绝' }).click();
  await idle(page);

  models.reset();
  models.script({ toolCall: write }, { text: '已被拒绝。' });
  await send(page, '第三次写网页文件');
  await idle(page);
  assert.match(lastPrompt(models.requests[1]), /用户拒绝了本次工具授权/);
  assert.equal(await dialog(page).count(), 0);

  await page.getByRole('tab', { name: '工具' }).click();
  const remembered = page.locator('.insp-decision', { hasText: 'filesystem.write' });
  await remembered.filter({ hasText: '始终拒绝' }).waitFor();
  await page.locator('.kv', { hasText: 'filesystem.write' }).filter({ hasText: '始终拒绝（已记住）' }).waitFor();
  await shotBoth(page, 'inspector-tools-remembered');
  await remembered.getByRole('button', { name: /撤销/ }).click();
  await remembered.waitFor({ state: 'detached' });

  // Revoked: the next call asks; Esc refuses it and stops the turn, so no model call follows.
  models.reset();
  models.script({ toolCall: write }, { text: '这句不应被请求。' });
  await send(page, '最后写一次网页文件');
  await dialog(page).waitFor();
  await page.keyboard.press('Escape');
  await dialog(page).waitFor({ state: 'detached' });
  await idle(page);
  await page.waitForTimeout(300);
  assert.equal(models.requests.length, 1);
  assert.equal((await invoke(page, 'fs_stat', { path: write.args.path })).exists, false);

  assert.ok(!(await page.locator('body').innerText()).includes('系统内部'));
  assert.deepEqual(problems, []);
  await context.close();
});

test('a new profile opens on neither release notes nor a credits balance', async () => {
  const { page, problems, context } = await newWindow(parts.browser);
  await openApp(page, parts.host.url);
  // The gate shows only until a model is set up in this program, whichever browser profile asks.
  if ((await page.locator('.gate').count()) > 0) {
    await page.getByRole('button', { name: '使用 API Key 直接进入' }).click();
    await page.locator('.gate').waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
  }
  // The version is asked of the Host after the first frame: give the notice time to come.
  await page.waitForFunction(() => window.__QUVERA__.app.version());
  await page.waitForTimeout(500);
  assert.equal(await page.locator('.notice').count(), 0);
  assert.equal(await page.locator('.credits-chip').count(), 0);
  await shotBoth(page, 'fresh-profile');

  // A restart of the same version still has nothing new to tell.
  await page.reload();
  await page.waitForSelector('.app');
  await page.waitForTimeout(500);
  assert.equal(await page.locator('.notice').count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

/** A stand-in for the vendor service that answers every request with an empty record and counts it. */
async function countingVendor() {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(`${req.method} ${req.url}`);
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Content-Type', 'application/json');
    res.end('{}');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { hits, url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

test('with 仅本地对话 on, no request reaches the vendor service, whatever the user opens', async () => {
  const vendor = await countingVendor();
  const { page, problems, context } = await newWindow(parts.browser);
  const privacy = { localOnly: true, cloudSync: false, telemetry: false, memorySync: false };
  await openWithModel(page, parts, { vendorBaseUrl: vendor.url, privacy }, 'local-model');
  // Signed in, so the credits, the inbox and the account would all ask the vendor.
  await invoke(page, 'credential_set', { key: 'platform.token', secret: 'tok-local-only' });
  await page.reload();
  await page.locator('.composer').waitFor();

  parts.models.reset();
  parts.models.script({ text: '本地回答。' });
  await send(page, '你好');
  await idle(page);
  await page.locator('.md', { hasText: '本地回答' }).waitFor();
  // The model list offers the user's own model and no vendor model.
  await page.locator('.model-picker').getByText('local-model').first().click();
  await page.locator('.model-item').first().waitFor();
  assert.equal(await page.locator('.model-item__meta', { hasText: '官方' }).count(), 0);
  await page.keyboard.press('Escape');
  for (const view of ['任务', '插件', '远程设备']) {
    await page.locator('.sidebar__nav button', { hasText: view }).click();
    await page.waitForTimeout(400);
  }
  await openSettingsPage(page, '使用统计');
  await openSettingsPage(page, '隐私');
  await shotBoth(page, 'settings-privacy-local-only');
  await page.waitForTimeout(1500);
  assert.deepEqual(vendor.hits, []);
  assert.equal(await page.locator('.credits-chip').count(), 0);

  // The same profile with the switch off does reach the stand-in: the count above means something.
  await page.getByRole('switch', { name: '仅本地对话' }).click();
  await page.keyboard.press('Escape');
  await page.reload();
  await page.waitForSelector('.app');
  await page.waitForFunction(() => document.querySelector('.credits-chip'), null, { timeout: 10_000 });
  assert.ok(vendor.hits.length > 0);

  assert.deepEqual(problems, []);
  await context.close();
  await vendor.close();
});

test('device login against a vendor service that does not answer says so at once and offers the API key', async () => {
  const gone = await countingVendor();
  await gone.close();
  const { page, problems, context } = await newWindow(parts.browser);
  await page.addInitScript((base) => {
    if (localStorage.getItem('quvera.state.v1')) return;
    localStorage.setItem('quvera.state.v1', JSON.stringify({ settings: { vendorBaseUrl: base } }));
  }, gone.url);
  await openApp(page, parts.host.url);
  // Signed out (an earlier test of this file signed in; the key ring outlives a profile).
  await invoke(page, 'credential_delete', { key: 'platform.token' });
  await page.reload();
  await page.waitForSelector('.app');
  await page.getByRole('button', { name: '平台官网登录' }).click();
  await page.getByText('无法连接云端服务，暂时不能登录').waitFor({ timeout: 5_000 });
  assert.equal(await page.getByText(/10 分钟内有效/).count(), 0);
  await shotBoth(page, 'gate-unreachable');
  await page.getByRole('button', { name: '使用 API Key 直接进入' }).click();
  await page.locator('.gate').waitFor({ state: 'detached' });
  assert.deepEqual(problems, []);
  await context.close();
});
