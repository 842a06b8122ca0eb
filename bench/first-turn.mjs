// The first turn after a start against later turns: from Enter in the composer to the model
// request arriving at a model server on loopback. The anchor is the median of the warm turns
// that follow in the same page, so whatever the first turn alone pays shows as the ratio.
import { startServe } from '../e2e/lib/serve.mjs';
import { launchChromium } from '../e2e/lib/browser.mjs';
import { startModelServer } from '../e2e/fixtures/modelServer.mjs';
import { invoke } from '../e2e/lib/app.mjs';
import { row } from './lib/rows.mjs';

const WARM_TURNS = 7;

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
  await page.evaluate((p) => {
    localStorage.setItem('quvera_release_notice_0_1_14', '1');
    localStorage.setItem('quvera.state.v1', JSON.stringify({ settings: { provider: p, modelId: p.modelId, executionMode: 'chat' } }));
  }, provider);

  // One turn: Enter, then the moment the request reached the model server.
  const turn = async (text) => {
    models.script({ text: '好的。' });
    const before = models.requests.length;
    await page.locator('.composer__input').fill(text);
    const t0 = Date.now();
    await page.locator('.composer__input').press('Enter');
    const deadline = Date.now() + 60_000;
    while (models.requests.length === before) {
      if (Date.now() > deadline) throw new Error('no model request within a minute of Enter');
      await new Promise((r) => setTimeout(r, 2));
    }
    const ms = models.requests[before].at - t0;
    await page.waitForFunction(() => !document.querySelector('.send-btn--stop'), null, { timeout: 60_000 });
    return ms;
  };

  // A start: the page loads afresh and the first thing the user does is send.
  await page.reload();
  await page.waitForSelector('.composer__input');
  const first = await turn('第一条消息');
  const warm = [];
  for (let i = 0; i < WARM_TURNS; i++) warm.push(await turn(`后续消息 ${i}`));
  const median = [...warm].sort((a, b) => a - b)[Math.floor(warm.length / 2)];
  row({ figure: 'first turn after start, Enter to request on the wire, vs a warm turn', value: first, anchor: Math.max(median, 1), ratio: first / Math.max(median, 1), target: 1.5 });
  await context.close();
} finally {
  await browser.close();
  await models.close();
  await host.stop();
}
