// A signed update of the Windows program end to end under Wine: quvera-cloud publishes the package
// the Windows build made (build-windows/update-test, when configured with QUVERA_UPDATE_SIGNER); a
// copy of quvera.exe built to trust that key finds it, downloads and verifies it, installs it over
// itself while it runs, and the new version starts on the same address and removes the old file.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { copyFileSync, cpSync, existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { launchChromium } from './lib/browser.mjs';
import { newWindow, openApp } from './lib/app.mjs';
import { freePort, startServe, windowsBuildDir, windowsProgram } from './lib/serve.mjs';
import { seedProfile } from './lib/settings.mjs';
import { startVendorCloud } from './lib/vendorCloud.mjs';
import { winePrefix } from './lib/winePrefix.mjs';

const updateDir = join(windowsBuildDir, 'update-test');
const latest = join(updateDir, 'updates', 'latest.json');
const skip = !existsSync(latest) && 'the Windows update package is not built (update-package of build-windows)';
const started = [];
let browser;
let prefix;
const sessions = [];

after(async () => {
  await browser?.close();
  for (const s of started.reverse()) await s.stop().catch(() => {});
  // The relaunched program is Wine's own child, not this file's: it ends with its Wine session
  // (one per TMPDIR, the program's home), and with it the output pipes it took over.
  for (const home of sessions)
    spawnSync('wineserver', ['-k'], { env: { ...process.env, WINEPREFIX: prefix.dir, TMPDIR: home }, timeout: 30_000 });
});

const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

async function until(what, check, ms = 60_000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

test(
  'a signed update is found, downloaded, verified, installed over the running program, and the new version starts',
  { skip },
  async () => {
    const manifest = JSON.parse(readFileSync(latest, 'utf8'));
    const packageName = manifest.url.split('/').pop();
    assert.match(packageName, /windows-x86_64$/);
    prefix = winePrefix('cp936');

    const cloud = await startVendorCloud();
    started.push(cloud);
    cpSync(join(updateDir, 'updates'), join(cloud.data, 'updates'), { recursive: true });

    // Installed as the installer does it, in the user's own programs folder.
    const installed = prefix.drive(`C:\\users\\${prefix.user}\\AppData\\Local\\Programs\\QuveraUpdate`);
    rmSync(installed, { recursive: true, force: true });
    mkdirSync(installed, { recursive: true });
    const program = join(installed, 'quvera.exe');
    copyFileSync(join(updateDir, 'quvera-update-current.exe'), program);
    const before = digest(program);

    // A fixed port: the new version listens on the same address, and the open tab reconnects.
    const port = await freePort();
    const host = await startServe({
      command: [windowsProgram[0], program],
      args: ['--port', String(port)],
      env: { ...prefix.env, QUVERA_VENDOR_URL: cloud.url },
    });
    started.push(host);
    sessions.push(host.home);
    browser = await launchChromium();
    const { page, context } = await newWindow(browser);
    await seedProfile(page, { settings: { vendorBaseUrl: cloud.url } });
    await openApp(page, host.url);
    await page.getByRole('button', { name: '使用 API Key 直接进入' }).click();
    await page.keyboard.press('Escape');
    assert.notEqual(await page.evaluate(() => window.__QUVERA__.app.version()), manifest.version);

    const dialog = page.getByRole('dialog').filter({ hasText: `v${manifest.version} 已下载完成` });
    await dialog.waitFor({ timeout: 90_000 });
    assert.equal(digest(program), before, 'nothing is installed before the user agrees');
    await dialog.getByRole('button', { name: '立即更新并重启' }).click();

    // The new version runs on the same address: the tab sees another run of the program and reloads.
    const version = () => page.evaluate(() => window.__QUVERA__?.app.version()).catch(() => null);
    await until('the new version to answer', async () => (await version()) === manifest.version, 90_000);
    assert.equal(digest(program), digest(join(cloud.data, 'updates', packageName)));
    // The old program file, held until the old version ended, goes once the new one runs.
    await until('the old program file to be removed', () => !existsSync(`${program}.old`), 30_000);
    await context.close();
  },
);
