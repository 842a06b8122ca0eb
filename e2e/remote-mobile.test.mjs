// The mobile page on its own, in a phone-sized browser: screens, notices, storage, and the
// live card fed by a desktop that speaks the vendor relay directly.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServe } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';
import { shot } from './lib/app.mjs';
import { freePort, phoneContext, startCloud } from './lib/relayHarness.mjs';

let host;
let browser;
let cloud;
let relayPort;

before(async () => {
  cloud = await startCloud();
  relayPort = await freePort();
  host = await startServe({ env: { QUVERA_RELAY_PORT: String(relayPort) } });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await cloud?.stop();
});

async function openPhone(address = `http://127.0.0.1:${relayPort}/`) {
  const context = await phoneContext(browser);
  const page = await context.newPage();
  await page.goto(address);
  return { context, page };
}

const toast = (page, text) => page.locator('#toast', { hasText: text }).waitFor();

test('local mode: task list, composer, notices and storage', async () => {
  const { context, page } = await openPhone();
  assert.equal(await page.locator('.empty').innerText(), '右下角 + 开始第一个任务。\n任务也可以稍后派发给 Desktop / Cloud 执行。');
  await toast(page, '连接你的电脑：桌面端扫码后，可在此处处理电脑上的本地文件');

  const notices = [
    ['#filter', '工作区筛选（暂未开放）'],
    ['#search', '搜索（历史检索暂未接入）'],
  ];
  for (const [sel, text] of notices) {
    await page.click(sel);
    await toast(page, text);
  }

  await page.click('#fab');
  assert.equal(await page.locator('#greeting').innerText(), 'Hey Quve 用户\n今天 Quve\n能帮你做些什么？');
  assert.deepEqual(await page.locator('.chip').allInnerTexts(), ['远程控制我的电脑', '深度调研分析', '数据挖掘', '灵感内容创作']);
  await page.click('#mode-code');
  assert.equal(await page.locator('#greeting').innerText(), 'Hey Quve 用户\n代码开发，\n从这里开始');
  await page.click('.chip >> text=脚本编写');
  assert.equal(await page.inputValue('#input'), '脚本编写');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'input');
  for (const [sel, text] of [
    ['#attach', '附件：照片 / 相机 / 文件（暂未开放）'],
    ['#mic', '按住说话（语音暂未开放）'],
    ['#endpoint', '端点选择：云端 / Desktop / Phone（联动暂未开放）'],
    ['#model', '模型：Norvel-2.1 Turbo'],
  ]) {
    await page.click(sel);
    await toast(page, text);
  }
  await page.fill('#input', '   ');
  await page.click('#send');
  await toast(page, '先描述目标，或点建议芯片');

  // A long goal keeps a 40-character title; without pairing the relay refuses it.
  const goal = '写一个脚本'.repeat(20);
  await page.fill('#input', goal);
  await page.press('#input', 'Enter');
  await toast(page, '未与这台电脑配对');
  const tasks = await page.evaluate(() => JSON.parse(localStorage.getItem('quve.tasks')));
  assert.equal(tasks.length, 1);
  assert.deepEqual(
    { ...tasks[0], createdAt: 0 },
    { title: goal.slice(0, 40), mode: 'code', modeLabel: 'Code', endpoint: '云端', state: 'queued', createdAt: 0 },
  );
  assert.match(await page.locator('.task-meta').innerText(), /^云端 · Code\s+\d{1,2}月\d{1,2}日 \d\d:\d\d$/);

  // Automations: three defaults, a toggle is saved.
  await page.click('#open-autos');
  assert.equal(await page.locator('#auto-list .row').count(), 3);
  await page.click('[role="switch"][aria-label="构建失败时 · 让 Quve 检查"]');
  assert.equal((await page.evaluate(() => JSON.parse(localStorage.getItem('quve.autos'))))[1].on, true);
  await page.click('#autos .back');
  await page.click('#open-files');
  assert.equal(await page.locator('#file-list .row').count(), 4);
  await page.click('#files .back');

  // Settings sheet.
  await page.click('#avatar');
  assert.equal(await page.locator('#sheet').isVisible(), true);
  for (const [label, text] of [
    ['积分', '积分明细（云端计量上线后展示真实数据）'],
    ['更新', '已是最新版本 v1.0'],
    ['退出登录', '已退出（本地演示模式）'],
  ]) {
    await page.click(`#settings-rows .row:has-text("${label}")`);
    await toast(page, text);
  }
  // Served by the desktop's LAN relay over plain http: no password is asked for here.
  assert.equal(await page.locator('#login').isVisible(), false);
  assert.match(await page.locator('#login-off').innerText(), /^局域网模式不提供账户登录/);
  await shot(page, 'mobile-local-no-sign-in');
  await page.click('#shade', { position: { x: 10, y: 10 } });
  assert.equal(await page.locator('#sheet').isVisible(), false);

  // The first-run tip is shown once per browser.
  await page.reload();
  await page.waitForTimeout(1600);
  assert.equal(await page.locator('#toast').isVisible(), false);
  await context.close();
});

async function desktopSession() {
  const sid = 'ABCDEFGHJKMNPQRSTUVWXYZabcdefghj';
  const key = 'ABCDEFGHJKMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23';
  const post = (path, body) =>
    fetch(`${cloud.url}${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const reg = await post('/api/agent/relay/register', { sid, key, name: 'desk', ver: '0.1.12' });
  assert.equal(reg.status, 200);
  return {
    link: `${cloud.url}/remote?sid=${sid}&k=${key}&name=desk&v=0.1.12&t=1`,
    push: (...events) => post('/api/agent/relay/push', { sid, k: key, msgs: events.map((e) => JSON.stringify(e)) }),
    poll: async () => (await (await post('/api/agent/relay/poll', { sid, key, wait_ms: 5000 })).json()).msgs,
  };
}

test('remote mode: the live card follows the desktop', async () => {
  const desk = await desktopSession();
  const { context, page } = await openPhone(desk.link);
  await page.locator('#live-state', { hasText: '等待连接…' }).waitFor();
  assert.equal(await page.locator('#live-line').innerText(), '桌面端：desk');

  await page.click('#fab');
  assert.equal(await page.locator('#endpoint-label').innerText(), 'Desktop（远程）');
  await page.fill('#input', '检查磁盘空间');
  await page.press('#input', 'Enter');
  await page.locator('#live-state', { hasText: '执行中' }).waitFor();
  const [sent] = await desk.poll();
  assert.deepEqual({ ...JSON.parse(sent), at: 0 }, { type: 'task', text: '检查磁盘空间', mode: 'work', at: 0 });

  const traces = ['一', '二', '三', '四', '五', '六', '七'].map((n) => ({ type: 'trace', label: `步骤${n}` }));
  await desk.push(...traces, { type: 'delta', text: '还剩 ' }, { type: 'delta', text: '120 GB' });
  await page.locator('#live-body', { hasText: '还剩 120 GB' }).waitFor();
  assert.equal(await page.locator('#live-state').innerText(), '回复中');
  assert.equal(await page.locator('#live-line').innerText(), '步骤二 · 步骤三 · 步骤四 · 步骤五 · 步骤六 · 步骤七');

  await desk.push({ type: 'done', ok: true, text: '还剩 120 GB' }, { type: 'trace', label: '下一轮' });
  await page.locator('#live-line', { hasText: '下一轮' }).waitFor();
  // The finished answer stays until a new delta replaces it.
  assert.equal(await page.locator('#live-body').innerText(), '还剩 120 GB');
  await desk.push({ type: 'delta', text: '新的回答' });
  await page.locator('#live-body', { hasText: '新的回答' }).waitFor();
  await desk.push({ type: 'done', ok: false, text: '失败' });
  await page.locator('#live-state', { hasText: '执行失败' }).waitFor();

  await desk.push({ type: 'hello', name: 'studio-pc', model: 'norvel-2.1-turbo' });
  await page.locator('#live-line', { hasText: 'studio-pc · norvel-2.1-turbo' }).waitFor();
  assert.equal(await page.locator('#live-state').innerText(), '已连接桌面端');
  await page.locator('#live').waitFor({ state: 'hidden', timeout: 6000 });

  const task = await page.evaluate(() => JSON.parse(localStorage.getItem('quve.tasks'))[0]);
  assert.equal(task.endpoint, 'Desktop（远程）');
  assert.equal(task.state, 'running');

  // Served by the vendor service, the page signs in there.
  cloud.addUser('phone@example.com', '手机用户', 'phone-pass-1');
  await page.click('#avatar');
  assert.equal(await page.locator('#login-off').isVisible(), false);
  await page.click('#login-btn');
  assert.equal(await page.locator('#login-msg').innerText(), '请输入邮箱和密码');
  await page.fill('#email', 'phone@example.com');
  await page.fill('#pwd', 'phone-pass-1');
  await page.click('#login-btn');
  await page.locator('#signed-name', { hasText: '手机用户' }).waitFor();
  await shot(page, 'mobile-remote-signed-in');
  await context.close();
});

test('remote mode ends for good on a dead session; a link without k stays local', async () => {
  const { context, page } = await openPhone(
    `${cloud.url}/remote?sid=ABCDEFGHJKMNPQRSTUVWXYZabcdefghz&k=ABCDEFGHJKMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz99`,
  );
  await page.locator('#live-state', { hasText: '会话已失效' }).waitFor();
  assert.equal(await page.locator('#live-line').innerText(), '桌面端已离线或链接过期，请重新扫码');

  const local = await context.newPage();
  await local.goto(`${cloud.url}/remote?sid=only`);
  await local.waitForTimeout(500);
  assert.equal(await local.locator('#live').isVisible(), false);
  await local.click('#fab');
  assert.equal(await local.locator('#endpoint-label').innerText(), '云端');
  await context.close();
});
