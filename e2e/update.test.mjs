// Signed updates end to end: quvera-cloud publishes the package made by `make update-package`;
// a copy of the program built to trust that key finds it, downloads it, offers it, installs it
// over itself and relaunches as the new version. A package altered on the server is refused.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium } from './lib/browser.mjs';
import { newWindow, openApp, settled, shot } from './lib/app.mjs';
import { freePort, repoRoot, startServe } from './lib/serve.mjs';
import { openSettingsPage, seedProfile } from './lib/settings.mjs';
import { startVendorCloud } from './lib/vendorCloud.mjs';

const buildDir = process.env.BUILD_DIR ? resolve(repoRoot, process.env.BUILD_DIR) : join(repoRoot, 'build');
const updateDir = join(buildDir, 'update-test');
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
  await page.getByText(`发现新版本 v${manifest.version}`).waitFor();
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
  assert.deepEqual(
    problems.filter((p) => !/WebSocket connection to .* failed/.test(p)),
    [],
  );
  await context.close();
});

/**
 * An installed copy asks `cloud` for an update from About: the check fails with `reason`, no
 * download is offered, and the program file is as it was.
 */
async function expectRefusedUpdate(cloud, reason, shotName) {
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
  assert.match(await message.textContent(), reason);
  await settled(page);
  await shot(page, shotName);
  assert.equal(await page.getByRole('dialog').filter({ hasText: '已下载完成' }).count(), 0);
  assert.equal(digest(program), before);
  assert.equal(existsSync(`${program}.old`), false);
  await context.close();
}

test('a package altered on the server is refused and the program stays as it was', async () => {
  const cloud = await publishingCloud((bytes) => {
    const altered = Buffer.from(bytes);
    altered[altered.length >> 1] ^= 0x01;
    return altered;
  });
  await expectRefusedUpdate(cloud, /更新包签名校验失败：签名与更新包内容不符/, 'update-refused-light');
});

test('a manifest claiming a newer version over a genuinely signed older package is refused', async () => {
  // The package is genuine: the installed program itself, signed with the trusted key as 0.0.1.
  // Only the manifest, which nobody signs, claims 9.9.9.
  const cloud = await startVendorCloud();
  started.push(cloud);
  const published = join(cloud.data, 'updates');
  const signed = spawnSync(
    join(buildDir, 'bin', 'quvera-sign'),
    [
      'package',
      '--key',
      join(updateDir, 'update.key'),
      '--program',
      join(updateDir, 'quvera-update-current'),
      '--version',
      '0.0.1',
      '--out',
      published,
    ],
    { encoding: 'utf8', timeout: 60_000 },
  );
  assert.equal(signed.status, 0, signed.stderr);
  const lying = JSON.parse(readFileSync(join(published, 'latest.json'), 'utf8'));
  writeFileSync(join(published, 'latest.json'), JSON.stringify({ ...lying, version: '9.9.9' }));

  await expectRefusedUpdate(
    cloud,
    /更新清单声称的版本 v9\.9\.9 与签名中的版本 v0\.0\.1 不符，已拒绝安装/,
    'update-downgrade-refused-light',
  );
});

test('an install that cannot replace the program says why and what to do, and changes nothing', async () => {
  const cloud = await publishingCloud();
  const program = installedCopy();
  const before = digest(program);
  const host = await startServe({ binary: program, env: { QUVERA_VENDOR_URL: cloud.url } });
  started.push(host);
  const { page, context } = await newWindow(browser, { colorScheme: 'dark' });
  await openPastGate(page, host.url, cloud);
  const dialog = page.getByRole('dialog').filter({ hasText: `v${manifest.version} 已下载完成` });
  await dialog.waitFor({ timeout: 60_000 });
  // Something the program cannot move aside stands where the old program would go (running as
  // root, a read-only folder would not stop the install).
  mkdirSync(join(`${program}.old`, 'in-the-way'), { recursive: true });
  await dialog.getByRole('button', { name: '立即更新并重启' }).click();
  const why = dialog.getByRole('alert');
  await why.waitFor({ timeout: 15_000 });
  assert.match(await why.textContent(), /^安装更新失败：无法移开已安装的程序：.*请确认当前用户可以写入程序所在的文件夹/);
  assert.equal(await dialog.getByRole('button', { name: '立即更新并重启' }).isEnabled(), true);
  await settled(page);
  await shot(page, 'update-install-failed-dark');
  assert.equal(digest(program), before);
  await context.close();
});
