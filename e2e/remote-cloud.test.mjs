// Phones anywhere: the mobile page in remote mode talks to the desktop through quvera-cloud's
// relay; the agent's progress streams back into the phone's live card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServe } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';
import { startModelServer } from './fixtures/modelServer.mjs';
import { desktopMessages, freePort, openDesktop, phoneContext, startCloud } from './lib/relayHarness.mjs';

let host;
let browser;
let model;
let cloud;
let desktop;
let relayPort;

before(async () => {
  cloud = await startCloud();
  relayPort = await freePort();
  host = await startServe({ env: { QUVERA_RELAY_PORT: String(relayPort) } });
  browser = await launchChromium();
  model = await startModelServer();
  desktop = await openDesktop(browser, host, { vendorBase: cloud.url, modelBase: model.apiBase, executionMode: 'request' });
});

after(async () => {
  await browser?.close();
  await model?.close();
  await host?.stop();
  await cloud?.stop();
});

const phoneLink = () => desktop.page.locator('[data-testid="remote-link"]').innerText();

// One phone for the session: a closed page's pending long poll would still be answered by
// the relay and take messages meant for the next page.
let phone;
async function sessionPhone() {
  phone ??= await openPhone(await phoneLink());
  return phone;
}

async function openPhone(link) {
  const context = await phoneContext(browser);
  const page = await context.newPage();
  await page.goto(link);
  return { context, page };
}

async function sendGoal(page, text) {
  await page.click('#fab');
  await page.fill('#input', text);
  await page.press('#input', 'Enter');
}

const liveState = (page, text) => page.locator('#live-state', { hasText: text }).waitFor({ timeout: 20_000 });

test('the remote-device view shows the session and its QR code', async () => {
  assert.equal(desktop.status.status, 'online');
  const view = desktop.page;
  await view.locator('[data-testid="remote-status"]', { hasText: '会话已就绪 · 等待手机扫码' }).waitFor();
  await view.locator('img[alt="移动端连接二维码"]').waitFor();
  // The stand-in relay is on loopback: the link is described as it is, not as reachable anywhere.
  await view.locator('.remote__fallback', { hasText: '链接指向本机 127.0.0.1，手机打不开' }).waitFor();
  const link = new URL(await phoneLink());
  assert.equal(link.origin + link.pathname, `${cloud.url}/remote`);
  assert.equal(link.searchParams.get('sid').length, 32);
  assert.equal(link.searchParams.get('k').length, 48);
  assert.ok(link.searchParams.get('name'));
  assert.equal(link.searchParams.get('v'), '0.1.12');
  // The LAN link sits beside it, with the pairing key.
  const info = await view.evaluate(() => window.__QUVERA__.invoke('remote_lan_info'));
  if (info.addresses.length) {
    await view.locator('img[alt="局域网连接二维码"]').waitFor();
    const lan = await view.locator('[data-testid="lan-link"]').innerText();
    assert.equal(lan, `http://${info.addresses[0]}:${relayPort}/?pair=${info.key}`);
  } else {
    await view.getByText('未找到局域网地址').waitFor();
  }
});

test('a task from the phone streams trace, answer and done into the live card', async () => {
  const { page } = await sessionPhone();
  await page.locator('#live-state', { hasText: '等待连接…' }).waitFor();
  assert.match(await page.locator('#live-line').innerText(), /^桌面端：/);

  model.script({ text: ['周报', '已生成', '并保存'], gapMs: 120 });
  await sendGoal(page, '生成本周项目周报');
  assert.match(await page.locator('.task').first().innerText(), /生成本周项目周报[\s\S]*Desktop（远程） · Work/);
  await liveState(page, '已完成 ✓');
  assert.equal(await page.locator('#live-body').innerText(), '周报已生成并保存');
  assert.notEqual(await page.locator('#live-line').innerText(), '');

  const msgs = await desktopMessages(desktop.page);
  assert.deepEqual(
    msgs.slice(-2).map((m) => m.text),
    ['生成本周项目周报', '周报已生成并保存'],
  );
});

test('over the relay the phone answers permission requests, and a desktop answer closes its card', async () => {
  const { page } = await sessionPhone();
  // File tools write inside the working root.
  const root = await desktop.page.evaluate(() => window.__QUVERA__.invoke('smart_root'));
  const dir = mkdtempSync(join(root, 'approvals-e2e-'));
  const waiting = page.locator('.approval:not(:has(.approval-result))');
  let card;
  const dialog = desktop.page.getByRole('dialog');
  const toasts = () => desktop.page.evaluate(() => window.__remote.toasts());
  const cases = [
    {
      what: 'allowed on the phone',
      call: { name: 'filesystem.write', args: { path: join(dir, 'a.txt'), content: '云端允许' } },
      shows: /待授权\s*中风险\s*写入文件/,
      answer: () => card.getByRole('button', { name: '允许', exact: true }).click(),
      result: '已允许',
      toast: '已在手机上允许',
    },
    {
      what: 'refused on the phone',
      call: { name: 'shell.run', args: { command: `echo ran > ${join(dir, 'b.txt')}` } },
      shows: /待授权\s*高风险\s*执行命令/,
      answer: () => card.getByRole('button', { name: '拒绝', exact: true }).click(),
      result: '已拒绝',
      toast: '已在手机上拒绝',
    },
    {
      what: 'allowed on the desktop',
      call: { name: 'filesystem.append', args: { path: join(dir, 'c.txt'), content: '电脑上允许' } },
      shows: /待授权\s*中风险\s*追加写入文件/,
      answer: () => dialog.getByRole('button', { name: '本次允许' }).click(),
      result: '已在电脑上允许',
    },
  ];
  for (const c of cases) {
    const asked = model.requests.length;
    model.script({ text: '需要授权。', toolCall: c.call }, { text: `完成：${c.what}` });
    await sendGoal(page, `远程任务：${c.what}`);
    await waiting.locator('h3', { hasText: '待授权' }).waitFor({ timeout: 20_000 });
    card = page.locator(`.approval[data-id="${await waiting.getAttribute('data-id')}"]`);
    assert.match(await card.innerText(), c.shows, c.what);
    await dialog.waitFor();
    const toastsBefore = (await toasts()).length;
    await c.answer();
    await card.locator('.approval-result', { hasText: c.result }).waitFor();
    await dialog.waitFor({ state: 'detached' });
    await liveState(page, '已完成 ✓');
    assert.equal(model.requests.length, asked + 2, c.what);
    assert.deepEqual((await toasts()).slice(toastsBefore), c.toast ? [c.toast] : [], c.what);
  }
  assert.equal(readFileSync(join(dir, 'a.txt'), 'utf8'), '云端允许');
  assert.equal(existsSync(join(dir, 'b.txt')), false);
  assert.match(JSON.stringify(model.requests.at(-3).body), /用户拒绝了本次工具授权/);
  assert.equal(readFileSync(join(dir, 'c.txt'), 'utf8'), '电脑上允许');
});

test('a file sent from the phone lands in Quvera-Remote', async () => {
  const link = new URL(await phoneLink());
  const { page } = await sessionPhone();
  const name = `报告-${Date.now()}.txt`;
  const answer = await page.evaluate(
    async ({ sid, k, name }) => {
      const res = await fetch(
        `/api/agent/relay/up?sid=${encodeURIComponent(sid)}&k=${encodeURIComponent(k)}&name=${encodeURIComponent(name)}`,
        {
          method: 'POST',
          body: '来自手机的文件',
        },
      );
      return res.status;
    },
    { sid: link.searchParams.get('sid'), k: link.searchParams.get('k'), name },
  );
  assert.equal(answer, 200);
  await page.locator('#live-line', { hasText: '文件已保存：' }).waitFor({ timeout: 20_000 });
  const saved = (await page.locator('#live-line').innerText()).split('文件已保存：')[1].split(' · ')[0];
  assert.ok(saved.endsWith(join('Quvera-Remote', name)), saved);
  assert.ok(existsSync(saved));
  assert.equal(readFileSync(saved, 'utf8'), '来自手机的文件');
});

test('the same goal from the LAN and from the cloud within ten minutes runs once', async () => {
  const { key } = await desktop.page.evaluate(() => window.__QUVERA__.invoke('remote_lan_info'));
  model.script({ text: '已清理' });
  const asked = model.requests.length;
  const lan = await fetch(`http://127.0.0.1:${relayPort}/api/agent/v1/tasks`, {
    method: 'POST',
    headers: { 'X-Quvera-Pair': key },
    body: JSON.stringify({ title: '清理 下载 文件夹', mode: 'work', endpoint: '云端' }),
  });
  assert.equal(lan.status, 200);
  await desktop.page.waitForFunction(() => window.__remote.messages().some((m) => m.text === '已清理' && !m.streaming));

  const { page } = await sessionPhone();
  await sendGoal(page, '清理  下载\n文件夹');
  await liveState(page, '已完成 ✓');
  assert.equal(await page.locator('#live-body').innerText(), '重复任务已跳过');
  assert.match(await page.locator('#live-line').innerText(), /检测到 10 分钟内的相同远程任务，已跳过重复执行$/);
  assert.equal(model.requests.length, asked + 1);
});

test('刷新会话 gives a new link and the old one no longer reaches the desktop', async () => {
  const oldLink = await phoneLink();
  const old = await sessionPhone();
  await desktop.page.getByRole('button', { name: '刷新会话', exact: true }).click();
  await desktop.page.waitForFunction((prev) => {
    const shown = document.querySelector('[data-testid="remote-link"]')?.textContent ?? '';
    return shown && new URL(shown).searchParams.get('sid') !== new URL(prev).searchParams.get('sid');
  }, oldLink);
  const newLink = new URL(await phoneLink());
  assert.notEqual(newLink.searchParams.get('k'), new URL(oldLink).searchParams.get('k'));

  const asked = model.requests.length;
  const seen = (await desktopMessages(desktop.page)).length;
  await sendGoal(old.page, '旧链接发来的任务');
  await new Promise((r) => setTimeout(r, 3000));
  assert.equal(model.requests.length, asked);
  assert.equal((await desktopMessages(desktop.page)).length, seen);

  model.script({ text: '新链接可用' });
  const fresh = await openPhone(newLink.href);
  await sendGoal(fresh.page, '新链接发来的任务');
  await liveState(fresh.page, '已完成 ✓');
  assert.equal(await fresh.page.locator('#live-body').innerText(), '新链接可用');
  await old.context.close();
  await fresh.context.close();
});
