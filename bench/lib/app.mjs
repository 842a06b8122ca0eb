// The set-up both browser-mode benchmarks share: the Host serving the Page, a model server on
// loopback and Chromium, with a page whose saved settings point at that model (its key stored).
import { startServe } from '../../e2e/lib/serve.mjs';
import { launchChromium } from '../../e2e/lib/browser.mjs';
import { startModelServer } from '../../e2e/fixtures/modelServer.mjs';
import { invoke } from '../../e2e/lib/app.mjs';

/**
 * Runs `measure({ page, models, context, browser })` against a fresh app and stops everything after
 * it. `state` (conversations and the like) goes into the stored snapshot beside the settings.
 */
export async function withBenchApp(measure, { state = {} } = {}) {
  const host = await startServe();
  const models = await startModelServer();
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.goto(host.url);
    await page.waitForFunction(() => !!window.__QUVERA__);
    const provider = { kind: 'openai_compatible', endpoint: models.apiBase, modelId: 'bench', timeoutSecs: 300 };
    await invoke(page, 'credential_set', { key: `provider.openai_compatible.${models.apiBase}.bench`, secret: 'sk-bench' });
    // Written as the page goes, after the Page's own last write, so the reloaded Page starts from it.
    await page.evaluate(
      ([p, s]) => {
        addEventListener('pagehide', () => {
          localStorage.setItem('quvera_release_notice_0_1_14', '1');
          localStorage.setItem(
            'quvera.state.v1',
            JSON.stringify({ ...s, settings: { provider: p, modelId: p.modelId, executionMode: 'chat' } }),
          );
        });
      },
      [provider, state],
    );
    await page.reload();
    await page.waitForSelector('.composer__input');
    await measure({ page, models, context, browser });
    await context.close();
  } finally {
    await browser.close();
    await models.close();
    await host.stop();
  }
}
