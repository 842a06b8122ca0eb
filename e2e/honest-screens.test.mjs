// What the screen says is what the program knows: the welcome text, the inspector's data panel,
// stopped and failed work, one version and one plugin count, and a remote card that shows no
// link or QR code for a session the relay does not hold.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort } from './lib/serve.mjs';
import { hostBrowserAndModels, invoke, newWindow, openApp, openWithModel as openWith, send, settled } from './lib/app.mjs';
import { openSettingsPage, shotAs } from './lib/settings.mjs';

const parts = hostBrowserAndModels();

/** The same view in both themes, for looking at. */
async function shotBoth(page, name) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
    // Colours ease between themes; the picture is of the settled one.
    await page.waitForTimeout(500);
    await settled(page);
    await shotAs(page, `${name}-${theme}`);
  }
  await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
}

/** A profile past the gate with a custom model and its key. */
const openWithModel = (page, settings = {}) => openWith(page, parts, settings, 'honest-model');

test('the welcome says the program can chat, and the data panel shows only real figures', async () => {
  const { page, problems, context } = await newWindow(parts.browser);
  const workspace = mkdtempSync(join(tmpdir(), 'quvera-honest-ws-'));
  writeFileSync(join(workspace, 'alpha.txt'), 'hello');
  mkdirSync(join(workspace, 'docs'));
  await openWithModel(page, {
    workspacePath: workspace,
    executionMode: 'full_access',
    privacy: { localOnly: false, cloudSync: false, telemetry: false, memorySync: true },
  });

  // Messages off screen skip rendering until first laid out, and their innerText reads empty until then.
  await page.waitForFunction(() => (document.querySelector('.msg--assistant .md')?.innerText ?? '') !== '');
  const welcome = await page.locator('.msg--assistant .md').first().innerText();
  assert.match(welcome, /登录平台账号即可使用官方模型/);
  assert.doesNotMatch(welcome, /Phase|下一阶段|界面阶段/);

  const panel = page.locator('.inspector');
  const tab = async (name) => {
    await panel.getByRole('tab', { name }).click();
    await settled(page);
    return panel.innerText();
  };
  const context_ = await tab('上下文');
  for (const made of ['38%', '42%', 'L2 · 结构化摘要', '对话历史']) assert.ok(!context_.includes(made), `context tab shows "${made}"`);
  assert.match(context_, /模型\s*honest-model/);
  assert.match(context_, /缓存命中\s*尚无模型调用/);

  await panel.getByRole('tab', { name: '文件' }).click();
  await panel.locator('.kv', { hasText: 'alpha.txt' }).waitFor();
  const files = await panel.innerText();
  assert.match(files, /docs\/\s*文件夹/);
  assert.match(files, /alpha\.txt\s*5 B/);
  for (const made of ['README.md', 'package.json', 'src/main.ts']) assert.ok(!files.includes(made), `files tab lists "${made}"`);
  await shotBoth(page, 'inspector-files');

  const tools = await tab('工具');
  const policy = (name) => new RegExp(`${name.replace('.', '\\.')}\\s*([^\\n]+)`).exec(tools)?.[1];
  // Full access lets medium-risk tools through and still asks before high-risk ones.
  assert.equal(policy('filesystem.write'), '自动允许');
  assert.equal(policy('shell.run'), '每次询问 · 高风险');
  await shotBoth(page, 'inspector-tools');

  const memory = await tab('记忆');
  // Nothing is synced by this version, and the tab says so rather than promise it.
  assert.match(memory, /记忆只保存在这台电脑上，此版本不做云同步/);
  assert.ok(!memory.includes('同步到云端'), 'memory tab claims a sync this version does not do');

  assert.deepEqual(problems, []);
  await context.close();
});

test('stopped and failed work reads as such in the answer, the plan card and the task board', async () => {
  const { page, problems, context } = await newWindow(parts.browser);
  await openWithModel(page);
  await page.locator('.sidebar__new').click();

  // Stopped while an inline code span was half streamed.
  parts.models.script({ text: ['先看一下配置文件里的设置，路径是 `', 'config.json` 的内容。'], stallAfter: 1 });
  await send(page, '看看配置文件');
  await page.locator('.msg--assistant .md', { hasText: '配置文件里的设置' }).waitFor({ timeout: 20_000 });
  await page.locator('.send-btn--stop').click();
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'));
  const answer = (await page.locator('.msg--assistant').last().innerText()).trim();
  assert.ok(!answer.endsWith('`'), `answer ends in a stray backtick: ${answer}`);
  const plan = page.locator('.plan-card__progress');
  if (await plan.count()) assert.match(await plan.innerText(), /^0\/1 · 已停止/);
  assert.equal(await page.locator('.plan-task__mark', { hasText: '✓' }).count(), 0);

  // Failed: the model refuses the key.
  parts.models.script({ status: 401, body: { error: { message: 'bad key' } } });
  await page.locator('.sidebar__new').click();
  await send(page, '再试一次');
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'), null, { timeout: 20_000 });

  await page.locator('.sidebar__nav button', { hasText: '任务' }).click();
  const row = (goal) => page.locator('.task-row', { hasText: goal });
  await row('再试一次').waitFor();
  for (const [goal, label] of [
    ['看看配置文件', '已取消'],
    ['再试一次', '失败'],
  ]) {
    const text = await row(goal).innerText();
    assert.ok(text.includes(label), `${goal}: ${text}`);
    assert.ok(!/100%|已完成/.test(text), `${goal} reads as done: ${text}`);
  }
  await shotBoth(page, 'tasks-board-ended');

  assert.deepEqual(problems, []);
  await context.close();
});

test('one version, one plugin count, and no link or QR code without a relay session', async () => {
  const { page, problems, context } = await newWindow(parts.browser);
  const nobody = `http://127.0.0.1:${await freePort()}`;
  await page.addInitScript((base) => {
    if (sessionStorage.getItem('quv-e2e-seeded')) return;
    sessionStorage.setItem('quv-e2e-seeded', '1');
    const provider = { kind: 'openai_compatible', endpoint: base, modelId: 'm', timeoutSecs: 60 };
    localStorage.setItem('quvera.state.v1', JSON.stringify({ settings: { provider, modelId: 'm', vendorBaseUrl: base } }));
  }, nobody);
  await openApp(page, parts.host.url);
  await invoke(page, 'credential_set', { key: `provider.openai_compatible.${nobody}.m`, secret: 'sk-m' });
  const version = await page.evaluate(() => window.__QUVERA__.app.version());
  // An earlier version ran on this profile: the next start is the first after an update.
  await page.waitForFunction(() => localStorage.getItem('quve.lastVersion'));
  await page.evaluate(() => localStorage.setItem('quve.lastVersion', '0.0.1'));
  await page.reload();

  // The release notice, seen once per profile after an update, names the program's own version.
  // The Host answers the version a moment after the notice is drawn.
  await page.locator('.notice__badge', { hasText: `v${version} 更新` }).waitFor();
  await shotBoth(page, 'release-notice');
  await page.getByRole('button', { name: '开始使用' }).click();
  await openSettingsPage(page, '关于Agent');
  await page.locator('.about-head', { hasText: `v${version} · x64` }).waitFor();
  await shotBoth(page, 'about');

  await openSettingsPage(page, '插件');
  const count = await page.getByTestId('plugin-count').innerText();
  await shotBoth(page, 'settings-plugins');
  await page.getByRole('button', { name: '打开插件页 →' }).click();
  const cards = page.locator('.plugin-card');
  await cards.first().waitFor();
  await shotBoth(page, 'plugins-official');
  const enabled = await page.locator('.plugin-card:not(.plugin-card--off)').count();
  assert.equal(count, `${await cards.count()} · 已启用 ${enabled}`);

  await page.locator('.sidebar__nav button', { hasText: '远程设备' }).click();
  const card = page.locator('.remote__card').first();
  await page.locator('[data-testid="remote-status"]', { hasText: '无法连接中继' }).waitFor({ timeout: 20_000 });
  const shown = await card.innerText();
  assert.ok(!shown.includes('会话进行中'), 'an unregistered session reads as in progress');
  assert.ok(!shown.includes('外网可用'), 'a link no one can reach is described as reachable');
  assert.match(shown, /会话未建立/);
  assert.equal(await card.locator('.remote__qr img').count(), 0);
  assert.equal(await page.getByTestId('remote-link').innerText(), '');
  assert.match(await page.locator('.remote__foot').innerText(), /^本机未连接中继/);
  await shotBoth(page, 'remote-unregistered');

  assert.deepEqual(problems, []);
  await context.close();
});
