// Signed updates end to end: quvera-cloud publishes the package made by `make update-package`;
// a copy of the program built to trust that key finds it, downloads it, offers it, installs it
// over itself and relaunches as the new version. A package altered on the server is refused.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { copyFileSync, cpSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium } from './lib/browser.mjs';
import { newWindow, openApp, settled, shot } from './lib/app.mjs';
import { freePort, repoRoot, startServe } from './lib/serve.mjs';
import { openSettingsPage, seedProfile } from './lib/settings.mjs';
import { startVendorCloud } from './lib/vendorCloud.mjs';

const updateDir = join(process.env.BUILD_DIR ? resolve(repoRoot, process.env.BUILD_DIR) : join(repoRoot, 'build'), 'update-test');
const manifest = JSON.parse(readFileSync(join(updateDir, 'updates', 'latest.json'), 'utf8'));
const packageName = manifest.url.split('/').pop();

let browser;
const started = [];

before(async () => {
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  for (const s of started.reverse()) await s.stop();
});

/** A cloud that publishes the update folder, with `alter` applied to the package bytes. */
async function publishingCloud(alter = (bytes) => bytes) {
  const cloud = await startVendorCloud();
  started.push(cloud);
  const published = join(cloud.data, 'updates');
  cpSync(join(updateDir, 'updates'), published, { recursive: true });
  writeFileSync(join(published, packageName), alter(readFileSync(join(published, packageName))));
  return cloud;
}

/** The program as the user installed it: its own folder, so an update can replace it. */
function installedCopy() {
  const dir = mkdtempSync(join(tmpdir(), 'quvera-installed-'));
  const program = join(dir, 'quvera');
  copyFileSync(join(updateDir, 'quvera-update-current'), program);
  return program;
}

const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

async function openPastGate(page, url, cloud) {
  await seedProfile(page, { settings: { vendorBaseUrl: cloud.url } });
  await openApp(page, url);
  const enter = page.getByRole('button', { name: '使用 API Key 直接进入' });
  await enter.click();
  await page.locator('.settings').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('.settings').waitFor({ state: 'detached' });
}

test('a signed update is found, downloaded, offered, installed, and the new version starts', async () => {
  const cloud = await publishingCloud();
  const program = installedCopy();
  const before = digest(program);
  // A fixed port: the relaunched program must be able to listen on it again.
  const port = await freePort();
  const host = await startServe({ binary: program, args: ['--port', String(port)], env: { QUVERA_VENDOR_URL: cloud.url } });
  started.push(host);
  const { page, context, problems } = await newWindow(browser);
  await openPastGate(page, host.url, cloud);
  assert.notEqual(await page.evaluate(() => window.__QUVERA__.app.version()), manifest.version);

  // The start-up check reads the same manifest and shows the banner.
  await page.getByText(`🆕 发现新版本 v${manifest.version}`).waitFor();
  const dialog = page.getByRole('dialog').filter({ hasText: `v${manifest.version} 已下载完成` });
  await dialog.waitFor({ timeout: 60_000 });
  await dialog.getByText('更新包已在后台静默下载并校验签名，点击下方按钮即可完成安装并重启应用。').waitFor();
  await settled(page);
  await shot(page, 'update-ready-light');
  assert.equal(digest(program), before, 'nothing is installed before the user agrees');

  await dialog.getByRole('button', { name: '立即更新并重启' }).click();
  const next = await host.relaunched();
  assert.equal(digest(program), digest(join(cloud.data, 'updates', packageName)));
  // Same address and token: the open tab reconnects, sees another run of the program and reloads.
  assert.equal(next, host.url);
  await page.waitForFunction((v) => window.__QUVERA__?.app.version().then((got) => got === v), manifest.version, { timeout: 30_000 });
  await page.waitForSelector('.app', { timeout: 15_000 });
  assert.equal(existsSync(`${program}.old`), true, 'the old program stays until the new one runs its updater');
  assert.equal(await page.evaluate(() => window.__QUVERA__.updater.check()), null);
  assert.equal(existsSync(`${program}.old`), false);
  // While the program restarted, the tab's connection attempts were refused; nothing else went wrong.
  assert.deepEqual(problems.filter((p) => !/WebSocket connection to .* failed/.test(p)), []);
  await context.close();
});

test('a package altered on the server is refused and the program stays as it was', async () => {
  const cloud = await publishingCloud((bytes) => {
    const altered = Buffer.from(bytes);
    altered[altered.length >> 1] ^= 0x01;
    return altered;
  });
  const program = installedCopy();
  const before = digest(program);
  const host = await startServe({ binary: program, env: { QUVERA_VENDOR_URL: cloud.url } });
  started.push(host);
  const { page, context } = await newWindow(browser);
  await openPastGate(page, host.url, cloud);

  await openSettingsPage(page, '关于Agent');
  await page.getByRole('button', { name: '立即同步' }).click();
  const message = page.locator('.about-message', { hasText: '更新检查失败' });
  await message.waitFor({ timeout: 60_000 });
  assert.match(await message.textContent(), /更新包签名校验失败：签名与更新包内容不符/);
  await settled(page);
  await shot(page, 'update-refused-light');
  assert.equal(await page.getByRole('dialog').filter({ hasText: '已下载完成' }).count(), 0);
  assert.equal(digest(program), before);
  assert.equal(existsSync(`${program}.old`), false);
  await context.close();
});
