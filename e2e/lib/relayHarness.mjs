// End-to-end helpers for remote control: free ports, quvera-cloud, a phone-sized browser
// context, and a desktop-side page running the relay client, intake and remote-device view
// against the Host's shell (built from the Page sources into one script).
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import react from '@vitejs/plugin-react';
import { build } from 'vite';
import { repoRoot } from './serve.mjs';

export { freePort } from './serve.mjs';
// The relay tests need only the address and stop() of the same cloud the vendor tests start.
export { startVendorCloud as startCloud } from './vendorCloud.mjs';

/** A phone: small touch screen, its own storage. */
export function phoneContext(browser) {
  return browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true, locale: 'zh-CN' });
}

let bundle;
async function harnessScript() {
  if (bundle) return bundle;
  const outDir = mkdtempSync(join(tmpdir(), 'quvera-remote-harness-'));
  await build({
    configFile: false,
    root: join(repoRoot, 'page'),
    logLevel: 'warn',
    plugins: [react()],
    define: { 'process.env.NODE_ENV': '"production"' },
    build: {
      outDir,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(repoRoot, 'page/src/features/remote/testing/harnessEntry.tsx'), formats: ['iife'], name: 'QuveraRemoteHarness', fileName: () => 'harness.js' },
    },
  });
  bundle = readFileSync(join(outDir, 'harness.js'), 'utf8');
  return bundle;
}

/**
 * Opens a desktop-side page on the Host's origin with only the shell object and the harness,
 * and starts the remote session. Answers the page and the session's status.
 */
export async function openDesktop(browser, host, { vendorBase, modelBase, modelId = 'test-model', executionMode }) {
  const script = await harnessScript();
  // A page on the Host's own origin (an unknown path: a plain answer, no Page app) that
  // loads the shell object and then the harness.
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, bypassCSP: true });
  const page = await context.newPage();
  await page.goto(`${host.base}__quvera/remote-harness#t=${host.token}`);
  await page.evaluate(() => (document.body.textContent = ''));
  await page.addScriptTag({ url: '/__quvera/shell.js' });
  await page.waitForFunction(() => !!window.__QUVERA__);
  await page.addScriptTag({ content: script });
  const status = await page.evaluate((o) => window.__remote.start(o), { vendorBase, modelBase, modelId, executionMode });
  return { page, context, status };
}

/** The desktop harness's active conversation, as role and text pairs. */
export function desktopMessages(page) {
  return page.evaluate(() => window.__remote.messages());
}

export const mobilePageBytes = () => readFileSync(join(repoRoot, 'mobile/index.html'));
