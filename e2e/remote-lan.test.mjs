// Phones on the local network: the Host's relay serves the mobile page, and a paired phone's
// task runs as a turn on the desktop.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { startServe } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';
import { startModelServer } from './fixtures/modelServer.mjs';
import { desktopMessages, freePort, mobilePageBytes, openDesktop, phoneContext } from './lib/relayHarness.mjs';

let host;
let browser;
let model;
let desktop;
let relayPort;

before(async () => {
  relayPort = await freePort();
  host = await startServe({ env: { QUVERA_RELAY_PORT: String(relayPort) } });
  browser = await launchChromium();
  model = await startModelServer();
  // No vendor service here: the cloud session fails, LAN tasks still run.
  desktop = await openDesktop(browser, host, { vendorBase: 'http://127.0.0.1:9', modelBase: model.apiBase });
});

after(async () => {
  await browser?.close();
  await model?.close();
  await host?.stop();
});

function get(path) {
  return new Promise((ok, fail) => {
    request({ host: '127.0.0.1', port: relayPort, path }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => ok({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    })
      .on('error', fail)
      .end();
  });
}

const lanInfo = (renew = false) => desktop.page.evaluate((r) => window.__QUVERA__.invoke('remote_lan_info', { renew: r }), renew);

async function openPhone(query = '') {
  const context = await phoneContext(browser);
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${relayPort}/${query}`);
  return { context, page };
}

async function sendGoal(page, text) {
  await page.click('#fab');
  await page.fill('#input', text);
  await page.press('#input', 'Enter');
}

test('the relay serves the mobile page byte for byte', async () => {
  for (const path of ['/', '/m', '/index.html?x=1']) {
    const res = await get(path);
    assert.equal(res.status, 200);
    assert.equal(res.headers['content-type'], 'text/html; charset=utf-8');
    assert.ok(res.body.equals(mobilePageBytes()), path);
  }
  const health = await get('/api/agent/v1/health');
  assert.equal(health.body.toString(), '{"ok":true,"service":"quve-desktop-relay"}');
  const info = await lanInfo();
  assert.equal(info.listening, true);
  assert.equal(info.port, relayPort);
  assert.match(info.key, /^[A-Za-z2-9]{32}$/);
});

test('a paired phone sends a task and the desktop runs it as a turn', async () => {
  const { key } = await lanInfo();
  const { context, page } = await openPhone(`?pair=${key}`);
  // The key is kept on the phone and leaves the address bar.
  assert.equal(new URL(page.url()).search, '');
  assert.equal(await page.evaluate(() => localStorage.getItem('quve.pair')), key);

  model.script({ text: ['桌面文件', '已按类型整理'] });
  await sendGoal(page, '把桌面上的文件按类型整理到文件夹里');
  await page.locator('#toast', { hasText: '已同步到 Quve 后端' }).waitFor();
  assert.equal(await page.locator('#home').isVisible(), true);
  assert.match(await page.locator('.task').first().innerText(), /把桌面上的文件按类型整理到文件夹里[\s\S]*云端 · Work/);

  await desktop.page.waitForFunction(() => window.__remote.messages().some((m) => m.text === '桌面文件已按类型整理' && !m.streaming));
  const msgs = await desktopMessages(desktop.page);
  assert.deepEqual(msgs.slice(-2).map((m) => [m.role, m.text]), [
    ['user', '把桌面上的文件按类型整理到文件夹里'],
    ['assistant', '桌面文件已按类型整理'],
  ]);
  await context.close();
});

test('a phone without the current pairing key is refused', async () => {
  const before = (await desktopMessages(desktop.page)).length;
  const asked = model.requests.length;
  const unpaired = await openPhone();
  await sendGoal(unpaired.page, '删除所有文件');
  await unpaired.page.locator('#toast', { hasText: '未与这台电脑配对' }).waitFor();

  const { key } = await lanInfo();
  const paired = await openPhone(`?pair=${key}`);
  const renewed = await lanInfo(true);
  assert.notEqual(renewed.key, key);
  await sendGoal(paired.page, '格式化硬盘');
  await paired.page.locator('#toast', { hasText: '未与这台电脑配对' }).waitFor();

  assert.equal((await desktopMessages(desktop.page)).length, before);
  assert.equal(model.requests.length, asked);
  await unpaired.context.close();
  await paired.context.close();
});
