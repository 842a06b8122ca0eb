import { test } from 'node:test';
import { startServe } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';
test('repro', { timeout: 60000 }, async () => {
  const host = await startServe();
  const browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(host.url);
  await page.waitForFunction(() => !!window.__QUVERA__);
  const msgs = JSON.parse(process.env.MSGS);
  const out = await page.evaluate(async ({ msgs, bridge }) => {
    const ws = new WebSocket(bridge);
    await new Promise((r) => { ws.onopen = r; });
    const t0 = Date.now(); const log = [];
    ws.onmessage = (e) => log.push(`${Date.now() - t0} ${String(e.data).slice(0, 200)}`);
    for (const m of msgs) ws.send(typeof m === 'string' ? m : JSON.stringify(m));
    await new Promise((r) => setTimeout(r, 12000));
    return log;
  }, { msgs, bridge: `ws://127.0.0.1:${host.port}/__quvera/ws?t=${host.token}` });
  console.log(out.join('\n'));
  console.log('STDERR', host.stderr?.() ?? '');
  await browser.close(); await host.stop();
});
