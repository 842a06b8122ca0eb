// The first turn after a start against later turns: from Enter in the composer to the model
// request arriving at a model server on loopback. The anchor is the median of the warm turns
// that follow in the same page, so whatever the first turn alone pays shows as the ratio.
import { withBenchApp } from './lib/app.mjs';
import { row } from './lib/rows.mjs';

const WARM_TURNS = 7;

await withBenchApp(async ({ page, models }) => {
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
  const first = await turn('第一条消息');
  const warm = [];
  for (let i = 0; i < WARM_TURNS; i++) warm.push(await turn(`后续消息 ${i}`));
  const median = [...warm].sort((a, b) => a - b)[Math.floor(warm.length / 2)];
  row({
    figure: 'first turn after start, Enter to request on the wire, vs a warm turn',
    value: first,
    anchor: Math.max(median, 1),
    ratio: first / Math.max(median, 1),
    target: 1.5,
  });
});
