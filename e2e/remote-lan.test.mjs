// Phones on the local network: the Host's relay serves the mobile page, and a paired phone's
// task runs as a turn on the desktop.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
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
  desktop = await openDesktop(browser, host, { vendorBase: 'http://127.0.0.1:9', modelBase: model.apiBase, executionMode: 'request' });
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
  // Sent over the LAN, and labelled so.
  assert.match(await page.locator('.task').first().innerText(), /把桌面上的文件按类型整理到文件夹里[\s\S]*局域网 · Work/);

  await desktop.page.waitForFunction(() => window.__remote.messages().some((m) => m.text === '桌面文件已按类型整理' && !m.streaming));
  const msgs = await desktopMessages(desktop.page);
  assert.deepEqual(
    msgs.slice(-2).map((m) => [m.role, m.text]),
    [
      ['user', '把桌面上的文件按类型整理到文件夹里'],
      ['assistant', '桌面文件已按类型整理'],
    ],
  );
  // It ran in a conversation of its own, not in the chat open on the desktop.
  const open = await desktop.page.evaluate(() => window.__remote.activeConversation());
  assert.equal(JSON.stringify(open.messages).includes('按类型整理'), false);
  assert.match((await desktop.page.evaluate(() => window.__remote.titles()))[0], /^手机任务 · \d\d:\d\d$/);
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

/** A request to the relay's approval routes, as a phone (with `key`) or a stranger (without). */
async function approvals(key, decision) {
  const headers = { 'Content-Type': 'application/json', ...(key ? { 'X-Quvera-Pair': key } : {}) };
  const res = decision
    ? await fetch(`http://127.0.0.1:${relayPort}/api/agent/v1/approvals/decision`, {
        method: 'POST',
        headers,
        body: JSON.stringify(decision),
      })
    : await fetch(`http://127.0.0.1:${relayPort}/api/agent/v1/approvals`, { headers });
  return { status: res.status, body: await res.json() };
}

const turnSettled = (count) =>
  desktop.page.waitForFunction((n) => window.__remote.messages().filter((m) => m.role === 'assistant' && !m.streaming).length >= n, count, {
    timeout: 20_000,
  });
const assistantCount = async () => (await desktopMessages(desktop.page)).filter((m) => m.role === 'assistant').length;

test("the phone allows a phone task's write: the write happens and the desktop dialog closes", async () => {
  const { key } = await lanInfo();
  const { context, page } = await openPhone(`?pair=${key}`);
  // File tools write inside the working root.
  const root = await desktop.page.evaluate(() => window.__QUVERA__.invoke('smart_root'));
  const target = `${root}/approvals-e2e/allowed-${Date.now()}.txt`;
  const before = await assistantCount();
  model.script(
    { text: '写入文件。', toolCall: { name: 'filesystem.write', args: { path: target, content: '手机上允许的内容' } } },
    { text: '已写好。' },
  );
  await sendGoal(page, '在临时目录写一个文件');

  const card = page.locator('.approval');
  await card.locator('h3', { hasText: '待授权' }).waitFor({ timeout: 20_000 });
  assert.match(await card.innerText(), /待授权\s*中风险\s*写入文件\s*filesystem\.write\s*路径：/);
  assert.equal(await card.locator('.approval-target code').innerText(), target);
  const dialog = desktop.page.getByRole('dialog');
  await dialog.getByRole('button', { name: '本次允许' }).waitFor();

  // Strangers neither see nor answer it.
  const shown = await approvals(key);
  assert.equal(shown.body.approvals.length, 1);
  const { id } = shown.body.approvals[0];
  assert.match(id, /^perm_[0-9a-f]{32}$/);
  for (const res of [
    await approvals(''),
    await approvals('', { id, decision: 'deny' }),
    await approvals(key.slice(1), { id, decision: 'deny' }),
  ]) {
    assert.deepEqual(res, { status: 401, body: { code: 'unauthorized' } });
  }

  await card.getByRole('button', { name: '允许', exact: true }).click();
  await card.locator('.approval-result', { hasText: '已允许' }).waitFor();
  await dialog.waitFor({ state: 'detached' });
  await turnSettled(before + 1);
  assert.equal(readFileSync(target, 'utf8'), '手机上允许的内容');
  assert.ok((await desktop.page.evaluate(() => window.__remote.toasts())).includes('已在手机上允许'));
  // The answer was used up: a repeat changes nothing.
  assert.deepEqual(await approvals(key, { id, decision: 'deny' }), { status: 404, body: { code: 'not_found' } });
  await context.close();
});

test('the phone refuses a command: the model is told the user refused and nothing runs', async () => {
  const { key } = await lanInfo();
  const { context, page } = await openPhone(`?pair=${key}`);
  const target = join(mkdtempSync(join(tmpdir(), 'quvera-refuse-')), 'ran.txt');
  const before = await assistantCount();
  const asked = model.requests.length;
  model.script(
    { text: '执行命令。', toolCall: { name: 'shell.run', args: { command: `echo ran > ${target}` } } },
    { text: '好的，不执行了。' },
  );
  await sendGoal(page, '运行一个命令');

  const card = page.locator('.approval');
  await card.locator('h3', { hasText: '待授权' }).waitFor({ timeout: 20_000 });
  assert.match(await card.innerText(), /高风险\s*执行命令/);
  await desktop.page.getByRole('dialog').waitFor();
  await card.getByRole('button', { name: '拒绝', exact: true }).click();
  await card.locator('.approval-result', { hasText: '已拒绝' }).waitFor();
  await desktop.page.getByRole('dialog').waitFor({ state: 'detached' });
  await turnSettled(before + 1);

  assert.equal(model.requests.length, asked + 2);
  assert.match(JSON.stringify(model.requests.at(-1).body), /用户拒绝了本次工具授权/);
  assert.equal(existsSync(target), false);
  assert.ok((await desktop.page.evaluate(() => window.__remote.toasts())).includes('已在手机上拒绝'));
  await context.close();
});
