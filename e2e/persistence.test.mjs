// The saved state end to end in browser mode: it survives a multi-megabyte file, a close right
// after a message, a damaged field, a killed program in the middle of a reply and a manual
// memory list that cannot be read.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startServe } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';
import { startModelServer } from './fixtures/modelServer.mjs';
import {
  dismissReleaseNotice,
  invoke,
  newWindow,
  openApp,
  savedState as storedState,
  seedSnapshot as seed,
  settled,
  shot,
  waitForSaved,
} from './lib/app.mjs';
import { openSettingsPage } from './lib/settings.mjs';

const MODEL = 'scripted-persist';

let host;
let browser;
let models;

before(async () => {
  host = await startServe();
  browser = await launchChromium();
  models = await startModelServer();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await models?.close();
});

function provider() {
  return { kind: 'openai_compatible', endpoint: models.apiBase, modelId: MODEL, timeoutSecs: 300 };
}

/** Opens the Page with a key for the scripted model stored, past the gate and the release notice. */
async function enter(page, url = host.url) {
  await openApp(page, url);
  await dismissReleaseNotice(page);
  await invoke(page, 'credential_set', { key: `provider.openai_compatible.${models.apiBase}.${MODEL}`, secret: 'sk-persist' });
  const gate = page.getByRole('button', { name: '使用 API Key 直接进入' });
  if (await gate.isVisible().catch(() => false)) {
    await gate.click();
    await page.locator('.gate').waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
  }
}

async function send(page, text) {
  const input = page.locator('.composer__input');
  await input.fill(text);
  await input.press('Enter');
  await page.locator('.msg--user .msg__bubble', { hasText: text }).waitFor();
}

const idle = (page) => page.waitForFunction(() => !document.querySelector('.send-btn--stop'), null, { timeout: 30_000 });

test('after the agent writes and previews a 6 MB page, new conversations and settings are still saved', async () => {
  const { page, context, problems } = await newWindow(browser);
  await seed(context, { settings: { provider: provider(), modelId: MODEL, executionMode: 'full_access' } });
  await enter(page);
  const root = await invoke(page, 'smart_root');
  const target = `${root}/persist-e2e/big.html`;
  const big = `<!doctype html><html><body><h1>大文件</h1><pre>${'0123456789abcdef'.repeat(6 * 65536)}</pre></body></html>`;
  assert.ok(big.length > 6_000_000);
  models.script({ toolCall: { name: 'filesystem.write', args: { path: target, content: big } } }, { text: '已生成。' });
  await send(page, '生成一个很大的网页');
  await idle(page);
  assert.equal((await invoke(page, 'fs_stat', { path: target })).size, Buffer.byteLength(big));
  await page.locator('.inspector iframe, .zone iframe').first().waitFor();

  await page.getByRole('button', { name: '新任务' }).click();
  await openSettingsPage(page, '常规外观');
  await page.getByRole('radio', { name: '深色' }).click();
  await page.keyboard.press('Escape');
  await page.reload();
  await page.waitForSelector('.app');

  const state = await storedState(page);
  assert.equal(state.settings.theme, 'dark');
  // The new conversation first, then the one the page was made in.
  assert.equal(state.conversations.length, 2);
  assert.equal(state.conversations[0].messages.length, 0);
  assert.ok(state.conversations[1].messages.some((m) => m.text === '生成一个很大的网页'));
  assert.equal(state.taskPreview?.html ?? null, null);
  assert.ok(JSON.stringify(state).length < 500_000, 'file contents stay out of the snapshot');
  assert.equal(await page.locator('.save-notice--error').count(), 0);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a message sent 300 ms before the page closes is there after reopening', async () => {
  const { page, context } = await newWindow(browser);
  await seed(context, { settings: { provider: provider(), modelId: MODEL } });
  await enter(page);
  models.script({ text: '收到', delayMs: 5000 });
  await send(page, '关闭前最后一句');
  await page.waitForTimeout(300);
  await page.close({ runBeforeUnload: true });

  const again = await context.newPage();
  await openApp(again, host.url);
  await again.locator('.msg--user .msg__bubble', { hasText: '关闭前最后一句' }).waitFor({ timeout: 5000 });
  await context.close();
});

test('a damaged conversation and setting cost only themselves, and the original is kept in a named file', async () => {
  const { page, context } = await newWindow(browser);
  const conv = (id, title) => ({
    id,
    title,
    createdAt: 1,
    updatedAt: 1,
    messages: [{ id: `${id}_m`, role: 'user', text: `${title}的内容`, createdAt: 1, streaming: false }],
  });
  const damaged = {
    conversations: [
      conv('c_keep1', '保留的会话一'),
      { id: 'c_bad', title: '损坏的会话', messages: 'oops' },
      conv('c_keep2', '保留的会话二'),
    ],
    activeConversationId: 'c_keep1',
    settings: { provider: provider(), modelId: MODEL, savedModels: null, systemPrompt: '保留的提示词' },
  };
  await seed(context, damaged);
  await enter(page);
  await page.locator('.conv-item__title', { hasText: '保留的会话一' }).waitFor();
  await page.locator('.conv-item__title', { hasText: '保留的会话二' }).waitFor();
  assert.equal(await page.locator('.conv-item__title', { hasText: '损坏的会话' }).count(), 0);

  const notice = page.locator('.save-notice[aria-label="数据修复"]');
  await notice.locator('.save-notice__path').waitFor();
  const told = await notice.innerText();
  assert.match(told, /设置项「已保存的模型」已恢复默认/);
  assert.match(told, /会话「损坏的会话」无法读取，已略过/);
  const path = await notice.locator('.save-notice__path').innerText();
  // Taken into the history in the same second, the snapshot was copied once already: this copy
  // then carries a number.
  assert.match(path, /\/com\.quvera\.desktop\/backups\/quvera-state-\d{8}-\d{6}(-\d+)?\.json$/);
  // The copy is the seeded text itself (which carries the seed's own mark).
  const { e2eSeed: _seed, ...kept } = JSON.parse(readFileSync(path, 'utf8'));
  assert.deepEqual(kept, damaged);
  await settled(page);
  await shot(page, 'repair-notice-light');

  // The repaired snapshot is written after the copy: the next start needs no repair.
  await page.reload();
  await page.locator('.conv-item__title', { hasText: '保留的会话二' }).waitFor();
  assert.equal(await page.locator('.save-notice').count(), 0);
  const state = await storedState(page);
  assert.equal(state.settings.systemPrompt, '保留的提示词');
  assert.deepEqual(state.settings.savedModels, [{ kind: 'openai_compatible', endpoint: models.apiBase, modelId: MODEL }]);
  await context.close();
});

test('a reply cut off by a killed program is marked 已中断 and 继续 completes it without repeating', async () => {
  const own = await startServe();
  const { page, context } = await newWindow(browser);
  await seed(context, { settings: { provider: provider(), modelId: MODEL } });
  let restarted = null;
  try {
    await enter(page, own.url);
    // The stream stops in the middle; the last few characters received are still held back from
    // the screen, so what was shown ends at "夜".
    models.script({ text: ['第一段：春眠不觉晓，', '夜来风雨声，'], stallAfter: 2 });
    await send(page, '背一首诗');
    await page.locator('.msg--assistant .md', { hasText: '春眠不觉晓，夜' }).first().waitFor({ timeout: 10_000 });
    // While a reply streams what changed is written every second.
    await waitForSaved(page, (state) => JSON.stringify(state).includes('春眠不觉晓，夜'), 8000);
    // The program dies: the web view's process with it, and the Host without a word.
    const cdp = await context.newCDPSession(page);
    const crashed = new Promise((r) => page.once('crash', r));
    // The answer never comes from a renderer that is gone: wait for the crash instead.
    cdp.send('Page.crash').catch(() => {});
    await crashed;
    own.child.kill('SIGKILL');
    await new Promise((r) => (own.alive() ? own.child.once('exit', r) : r()));

    restarted = await startServe({ home: own.home, port: own.port });
    const again = await context.newPage();
    await openApp(again, restarted.url);
    await dismissReleaseNotice(again);
    const reply = again.locator('.msg--assistant').last();
    await reply.locator('.msg__interrupted-badge', { hasText: '已中断' }).waitFor();
    assert.equal((await reply.locator('.md').first().innerText()).trim(), '第一段：春眠不觉晓，夜');

    models.reset();
    models.script({ text: ['来风雨声，', '花落知多少。'] });
    await reply.getByRole('button', { name: '继续' }).click();
    await idle(again);
    await reply.locator('.md', { hasText: '花落知多少' }).waitFor();
    assert.equal((await reply.locator('.md').first().innerText()).trim(), '第一段：春眠不觉晓，夜来风雨声，花落知多少。');
    assert.equal(await reply.locator('.msg__interrupted').count(), 0);
    const messages = models.requests[0].body.messages;
    assert.deepEqual(
      messages.slice(-2).map((m) => m.role),
      ['assistant', 'user'],
    );
    assert.equal(messages.at(-2).content, '第一段：春眠不觉晓，夜');
    assert.equal(messages.at(-3).content.endsWith('背一首诗'), true);
  } finally {
    await context.close();
    await restarted?.stop();
    await own.stop();
  }
});

test('a manual memory list that cannot be read is not saved over by 添加', async () => {
  const { page, context } = await newWindow(browser);
  await enter(page);
  const file = join(host.home, 'data', 'com.quvera.desktop', 'memory', 'manual.json');
  mkdirSync(join(file, '..'), { recursive: true });
  // Saved by another editor in GBK: two entries, "周一开会" and "用中文回答", not UTF-8.
  const earlier = Buffer.concat([
    Buffer.from('[{"id":"mm_a","text":"'),
    Buffer.from([0xd6, 0xdc, 0xd2, 0xbb, 0xbf, 0xaa, 0xbb, 0xe1]),
    Buffer.from('","at":1},{"id":"mm_b","text":"'),
    Buffer.from([0xd3, 0xc3, 0xd6, 0xd0, 0xce, 0xc4, 0xbb, 0xd8, 0xb4, 0xf0]),
    Buffer.from('","at":2}]'),
  ]);
  writeFileSync(file, earlier);

  await openSettingsPage(page, '记忆');
  await page.getByRole('button', { name: '打开记忆配置窗口' }).click();
  const alert = page.locator('.memory-alert');
  await alert.waitFor();
  assert.match(await alert.innerText(), /手动记忆读取失败/);
  await page.getByPlaceholder(/写下希望 Agent 长期记住的内容/).fill('新的一条记忆');
  await page.getByRole('button', { name: '添加', exact: true }).click();
  await page.locator('.memo__text', { hasText: '新的一条记忆' }).waitFor();
  await page.waitForTimeout(500);
  assert.deepEqual(readFileSync(file), earlier);

  // Once the list reads again, the new entry joins the earlier ones.
  writeFileSync(
    file,
    JSON.stringify([
      { id: 'mm_a', text: '周一开会', at: 1 },
      { id: 'mm_b', text: '用中文回答', at: 2 },
    ]),
  );
  await alert.getByRole('button', { name: '重新读取' }).click();
  await alert.waitFor({ state: 'detached' });
  for (let i = 0; i < 50 && JSON.parse(readFileSync(file, 'utf8')).length !== 3; i++) await page.waitForTimeout(100);
  const saved = JSON.parse(readFileSync(file, 'utf8'));
  assert.deepEqual(
    saved.map((e) => e.text),
    ['新的一条记忆', '周一开会', '用中文回答'],
  );
  await context.close();
});
