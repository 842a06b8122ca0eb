// The vendor client against quvera-cloud: device login from the gate, password login on the
// account page, the announcement strip and the inbox.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium } from './lib/browser.mjs';
import { invoke, newWindow, openApp, shot } from './lib/app.mjs';
import { startServe } from './lib/serve.mjs';
import { answerDialogsWith, dialogsAsked, openSettingsPage, seedProfile, waitForToast } from './lib/settings.mjs';
import { startVendorCloud } from './lib/vendorCloud.mjs';
import { startModelServer } from './fixtures/modelServer.mjs';

let cloud;
let host;
let browser;
let models;

before(async () => {
  models = await startModelServer();
  cloud = await startVendorCloud({ upstream: models.apiBase, upstreamKey: 'sk-upstream-e2e' });
  host = await startServe();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await cloud?.stop();
  await models?.close();
});

/** A new window on this cloud, signed out: the first-run gate shows. */
async function openSignedOut() {
  const window = await newWindow(browser);
  await seedProfile(window.page, { settings: { vendorBaseUrl: cloud.url } });
  await openApp(window.page, host.url);
  // The keyring outlives each test file; an account token left by an earlier file skips the gate.
  await invoke(window.page, 'credential_delete', { key: 'platform.token' });
  await window.page.reload();
  await window.page.waitForSelector('.app');
  return window;
}

test('device login from the gate, then password login on the account page', async () => {
  cloud.addUser('dev@example.com', '设备用户', 'device-pass-1');
  const { page, context } = await openSignedOut();

  await page.getByRole('button', { name: '平台官网登录' }).click();
  const address = await page.locator('.gate__url').textContent();
  assert.match(address, new RegExp(`^${cloud.url}/login\\?device=[A-Za-z0-9]{32}$`));

  // The user signs in on the vendor's page in another browser tab.
  const site = await context.newPage();
  await site.goto(address);
  await site.getByLabel('邮箱').fill('dev@example.com');
  await site.getByLabel('密码').fill('device-pass-1');
  await site.getByRole('button', { name: '登录并授权此设备' }).click();
  await page.locator('.gate').waitFor({ state: 'detached', timeout: 15_000 });

  await openSettingsPage(page, '账号');
  await page.locator('.vendor-account', { hasText: '设备用户' }).waitFor();
  await page.getByRole('button', { name: '退出登录' }).click();

  cloud.addUser('pw@example.com', '密码用户', 'pw-pass-2');
  await page.getByPlaceholder('you@example.com').fill('  pw@example.com ');
  await page.getByPlaceholder('Quvera 官网账号密码').fill('wrong');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.locator('.vendor-error').waitFor();
  await page.getByPlaceholder('Quvera 官网账号密码').fill('pw-pass-2');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.locator('.vendor-account', { hasText: '密码用户' }).waitFor();
  assert.equal(await page.getByRole('button', { name: '退出登录' }).isVisible(), true);
  await context.close();
});

/** Polls the cloud, as the Page's installation and account, until the entry reads "seen". */
async function waitUntilSeen(page, title) {
  const installation = await page.evaluate(() => localStorage.getItem('quve.installation'));
  const token = await invoke(page, 'credential_get', { key: 'platform.token' }).catch(() => null);
  const headers = { 'X-Quve-Installation': installation, ...(token ? { Authorization: `Bearer ${token}` } : {}) };
  for (const until = Date.now() + 15_000; Date.now() < until; await new Promise((r) => setTimeout(r, 100))) {
    const snap = await (await fetch(`${cloud.url}/api/control/v1/bootstrap`, { headers })).json();
    if (snap.inbox.find((e) => e.title === title)?.state === 'seen') return;
  }
  assert.fail(`"${title}" was never reported seen`);
}

test('an announcement stays closed until the revision changes; an inbox entry is marked seen', async () => {
  cloud.setControl({ config_revision: 41, maintenance: { announcement: '今晚 23:00 例行维护' }, remote_config: { 'security.auth_gate': false, theme: 'x' } });
  cloud.notify('新模型上线', '第一行\n第二行');
  const { page, context } = await newWindow(browser);
  await seedProfile(page, { settings: { vendorBaseUrl: cloud.url } });
  await openApp(page, host.url);
  // Still signed in from the test before, when it ran: then there is no gate.
  const apiKey = page.getByRole('button', { name: '使用 API Key 直接进入' });
  if (await apiKey.isVisible().catch(() => false)) {
    await apiKey.click();
    await page.keyboard.press('Escape');
  }

  const strip = page.locator('.announce-strip');
  await strip.getByText('今晚 23:00 例行维护').waitFor();
  const lastGood = await page.evaluate(() => JSON.parse(localStorage.getItem('quve.control.lastGood')));
  assert.deepEqual(lastGood.remote_config, { theme: 'x' });
  await strip.getByTitle('关闭本条公告').click();
  await strip.waitFor({ state: 'detached' });

  await page.reload();
  await page.waitForSelector('.app');
  await page.locator('.inbox-bell__badge', { hasText: '1' }).waitFor();
  assert.equal(await strip.count(), 0);

  await page.locator('.inbox-bell').click();
  const panel = page.getByRole('dialog', { name: 'Quvera Inbox' });
  await panel.getByText('已同步 · rev 41').waitFor();
  await panel.getByText('新模型上线').click();
  await panel.waitFor({ state: 'detached' });
  // The seen state is reported in the background; a reload before it arrives would cut it off.
  await waitUntilSeen(page, '新模型上线');

  cloud.setControl({ config_revision: 42, maintenance: { announcement: '今晚 23:00 例行维护' } });
  await page.reload();
  await page.waitForSelector('.app');
  await strip.getByText('今晚 23:00 例行维护').waitFor();
  // The seen state came back from the service, so the badge stays away.
  await page.locator('.inbox-bell').click();
  await page.getByRole('dialog', { name: 'Quvera Inbox' }).getByText('已同步 · rev 42').waitFor();
  assert.equal(await page.locator('.inbox-bell__badge').count(), 0);
  await context.close();
});

test('a new avatar from the sidebar, then an official model streams its answer through the cloud\'s chat proxy', async () => {
  cloud.addUser('chat@example.com', '对话用户', 'chat-pass-3', 1000);
  models.script({ text: ['官方模型', '经云端转发的回答。'], usage: { input: 30, output: 12 } });
  const { page, context, problems } = await openSignedOut();
  await page.getByRole('button', { name: '使用 API Key 直接进入' }).click();
  await openSettingsPage(page, '账号');
  await page.getByPlaceholder('you@example.com').fill('chat@example.com');
  await page.getByPlaceholder('Quvera 官网账号密码').fill('chat-pass-3');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.locator('.vendor-account', { hasText: '对话用户' }).waitFor();
  await page.keyboard.press('Escape');
  await page.locator('.settings').waitFor({ state: 'detached' });

  // A new avatar from the sidebar: any picture, cropped and compressed by the Page, uploaded.
  const picture = join(mkdtempSync(join(tmpdir(), 'quvera-avatar-')), 'me.png');
  await page.screenshot({ path: picture });
  await page.locator('.sidebar__avatar').getByTitle('账号').click();
  const dialog = page.getByRole('dialog', { name: '账号' });
  await dialog.getByText('已登录 Quvera 平台账号').waitFor();
  await answerDialogsWith(page, picture);
  await dialog.getByRole('button', { name: '更换头像', exact: true }).click();
  await waitForToast(page, '头像已更新（256×256 已上传云端）');
  await page.waitForFunction(() => document.querySelector('.sidebar__avatar img')?.getAttribute('src')?.startsWith('blob:'));
  const size = await page.locator('.sidebar__avatar img').evaluate(async (img) => {
    await img.decode();
    return [img.naturalWidth, img.naturalHeight];
  });
  assert.deepEqual(size, [256, 256]);
  await shot(page, 'sidebar-avatar-light');
  assert.equal((await dialogsAsked(page))[0].title, '选择头像图片');

  // The chip offers the official models; the first one is chosen.
  await page.locator('.sidebar__new').click();
  const input = page.locator('.composer__input');
  await input.fill('你好');
  await input.press('Enter');
  await page.locator('.md', { hasText: '官方模型经云端转发的回答。' }).waitFor({ timeout: 20_000 });
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'));

  // The cloud called the model server with its own key, not the user's token.
  const call = models.requests.at(-1);
  assert.equal(call.path, '/v1/chat/completions');
  assert.equal(call.headers.authorization, 'Bearer sk-upstream-e2e');
  assert.equal(call.body.stream, true);
  assert.ok(call.body.messages.some((m) => m.role === 'user' && JSON.stringify(m.content).includes('你好')));
  assert.deepEqual(problems, []);
  await invoke(page, 'credential_delete', { key: 'platform.token' });
  await context.close();
});

test('without a Secret Service nobody is signed in halfway: the gate stays and the account page says why', async () => {
  cloud.addUser('nokeyring@example.com', '无密钥环用户', 'keyring-pass-4');
  // A session bus that does not exist: the credential store cannot be reached at all.
  const bare = await startServe({ env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/quvera-no-session-bus' } });
  try {
    for (const colorScheme of ['light', 'dark']) {
      const { page, context } = await newWindow(browser, { colorScheme });
      await seedProfile(page, { settings: { vendorBaseUrl: cloud.url } });
      await openApp(page, bare.url);

      await page.getByRole('button', { name: '平台官网登录' }).click();
      const site = await context.newPage();
      await site.goto(await page.locator('.gate__url').textContent());
      await site.getByLabel('邮箱').fill('nokeyring@example.com');
      await site.getByLabel('密码').fill('keyring-pass-4');
      await site.getByRole('button', { name: '登录并授权此设备' }).click();
      // Closed only once the form's answer has arrived: Chromium does not finish closing a tab
      // whose form submission is still under way, and the close would wait for ever.
      await site.getByText('授权成功').waitFor();
      await site.close();
      const why = page.locator('.gate__net[role="alert"]');
      await why.waitFor({ timeout: 15_000 });
      assert.match(await why.textContent(), /^登录凭据无法保存，仍保持未登录：.*Secret Service/);
      assert.equal(await page.locator('.gate').count(), 1, 'the gate is not passed without a stored token');
      await shot(page, `gate-no-keyring-${colorScheme}`);

      await page.getByRole('button', { name: '返回' }).click();
      await page.getByRole('button', { name: '使用 API Key 直接进入' }).click();
      await openSettingsPage(page, '账号');
      await page.getByPlaceholder('you@example.com').fill('nokeyring@example.com');
      await page.getByPlaceholder('Quvera 官网账号密码').fill('keyring-pass-4');
      await page.getByRole('button', { name: '登录', exact: true }).click();
      const error = page.locator('.vendor-error');
      await error.waitFor({ timeout: 15_000 });
      assert.match(await error.textContent(), /^登录凭据无法保存，仍保持未登录：.*Secret Service/);
      assert.equal(await page.getByRole('button', { name: '登录', exact: true }).isVisible(), true);
      assert.equal(await page.getByRole('button', { name: '退出登录' }).count(), 0);
      await shot(page, `account-no-keyring-${colorScheme}`);
      await context.close();
    }
  } finally {
    await bare.stop();
  }
});
