// Settings, usage accounting, the task board, projects and plugins in browser mode, against
// the scripted model server, the MCP reference server and a vendor stand-in on loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { repoRoot, startServe } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';
import { startModelServer } from './fixtures/modelServer.mjs';
import { invoke, newWindow, openApp } from './lib/app.mjs';
import { answerDialogsWith, dialogsAsked, openSettingsPage, seedProfile, shotAs, waitForToast } from './lib/settings.mjs';
import { startVendor } from './lib/settingsVendor.mjs';

let host;
let browser;
let models;
let vendor;

before(async () => {
  host = await startServe();
  browser = await launchChromium();
  models = await startModelServer();
  vendor = await startVendor();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await models?.close();
  await vendor?.close();
});

async function passGate(page) {
  const enter = page.getByRole('button', { name: '使用 API Key 直接进入' });
  if (await enter.isVisible().catch(() => false)) {
    await enter.click();
    await page.locator('.settings').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.settings').waitFor({ state: 'detached' });
  }
}

async function send(page, text) {
  const input = page.locator('.composer__input');
  await input.fill(text);
  await input.press('Enter');
}

test('a model with its key, two turns, and their usage in the inspector and the settings', async () => {
  const { page, problems, context } = await newWindow(browser);
  await seedProfile(page, { settings: { vendorBaseUrl: vendor.url } });
  await openApp(page, host.url);

  await page.getByRole('button', { name: '使用 API Key 直接进入' }).click();
  await page.locator('.settings__title', { hasText: '模型设置' }).waitFor();
  await page.getByRole('radio', { name: 'OpenAI 兼容（/chat/completions）' }).click();
  assert.equal(await page.locator('input[name=endpoint]').inputValue(), 'https://api.openai.com/v1');
  await page.locator('input[name=endpoint]').fill(models.apiBase);
  await page.locator('input[name=modelId]').fill('scripted-1');

  // Switching protocol and back restores what was typed.
  await page.getByRole('radio', { name: 'Anthropic 兼容（/messages）' }).click();
  assert.equal(await page.locator('input[name=endpoint]').inputValue(), 'https://api.anthropic.com/v1');
  assert.equal(await page.locator('input[name=modelId]').inputValue(), '');
  await page.getByRole('radio', { name: 'OpenAI 兼容（/chat/completions）' }).click();
  assert.equal(await page.locator('input[name=endpoint]').inputValue(), models.apiBase);
  assert.equal(await page.locator('input[name=modelId]').inputValue(), 'scripted-1');

  await page.locator('.key-status', { hasText: '未配置 Key —— 发送前请先保存' }).waitFor();
  const saveKey = page.getByRole('button', { name: '保存', exact: true });
  assert.equal(await saveKey.isDisabled(), true, 'a blank key cannot be saved');
  await page.locator('input[name=apiKey]').fill('sk-e2e-settings');
  await saveKey.click();
  await page.locator('.key-status', { hasText: '✓ Key 已在凭据管理器' }).waitFor();
  const keyName = `provider.openai_compatible.${models.apiBase}.scripted-1`;
  assert.equal(await invoke(page, 'credential_get', { key: keyName }), 'sk-e2e-settings');
  assert.equal(await page.locator('input[name=apiKey]').inputValue(), '');
  await page.locator('.saved-model__id', { hasText: 'scripted-1' }).waitFor();
  await shotAs(page, 'models-light');

  // Removing the saved model keeps its key; saving it again from the editor finds the key.
  await page.getByRole('button', { name: '移除' }).click();
  await page.locator('.saved-model').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: '＋ 添加新模型' }).click();
  const editor = page.getByRole('dialog', { name: '添加自定义模型' });
  const saveAndUse = editor.getByRole('button', { name: '保存并使用' });
  assert.equal(await saveAndUse.isDisabled(), true);
  await editor.locator('input[name=editorModelId]').fill('scripted-1');
  await editor.locator('input[name=editorCtx]').fill('64k tokens');
  assert.equal(await editor.locator('input[name=editorCtx]').inputValue(), '64');
  await editor.locator('input[name=editorCtx]').fill('65536');
  await shotAs(page, 'model-editor-light');
  await saveAndUse.click();
  await editor.waitFor({ state: 'detached' });
  await page.locator('.key-status', { hasText: '✓ Key 已在凭据管理器' }).waitFor();
  await page.locator('.set-value', { hasText: '66K 上下文' }).waitFor();
  await page.keyboard.press('Escape');
  await page.locator('.settings').waitFor({ state: 'detached' });

  models.script(
    { text: ['你好，', '已收到。'], usage: { input: 40, output: 30 } },
    { text: '第二轮完成。', usage: { input: 60, output: 20 } },
  );
  await page.locator('.sidebar__new').click();
  await send(page, '第一轮');
  await page.locator('.md', { hasText: '已收到' }).waitFor({ timeout: 20_000 });
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'));
  await send(page, '第二轮');
  await page.locator('.md', { hasText: '第二轮完成' }).waitFor({ timeout: 20_000 });
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'));

  await page.getByRole('tab', { name: '用量' }).click();
  const row = (label) => page.locator('.usage-tab .kv', { hasText: label }).locator('span').nth(1);
  assert.equal(await row('输出 tokens·本地估算').textContent(), '50');
  assert.equal(await row('输入 tokens·本地估算').textContent(), '100');
  assert.equal(await row('消息数').textContent(), '4');
  await page.locator('.usage-tab .local-chart__legend', { hasText: 'scripted-1' }).waitFor();
  await shotAs(page, 'inspector-usage-light');

  // On the user's own key there is no account, so no credits to show.
  assert.equal(await page.locator('.credits-chip').count(), 0);

  // Signed in: the usage page shows the vendor's figures, the five-minute chart and own-key usage.
  await invoke(page, 'credential_set', { key: 'platform.token', secret: vendor.token });
  await openSettingsPage(page, '使用统计');
  const figure = (label) => page.locator('.usage-figure', { hasText: label }).locator('.usage-figure__value');
  await page.waitForFunction(() => document.querySelector('.usage-figure__value')?.textContent === '5');
  assert.equal(await figure('官方 Token 总量').textContent(), '27,600');
  assert.equal(await figure('官方消费（元）').textContent(), '¥0.40');
  assert.equal(await figure('输入 Token').textContent(), '25.6K');
  await page.locator('h4', { hasText: '官方用量曲线 · 昨日与今日' }).waitFor();
  assert.equal(await page.locator('.usage-chart__name').count(), 3, 'two model lanes and the cost lane');
  const chart = page.locator('.usage-chart svg');
  const box = await chart.boundingBox();
  await page.mouse.move(box.x + box.width - 4, box.y + 30);
  await page.locator('.usage-chart__tip', { hasText: '当段费用' }).waitFor();
  await page.locator('.usage-model', { hasText: 'scripted-1' }).filter({ hasText: '2 次' }).waitFor();
  assert.equal(await page.locator('.day-bars').count(), 2);
  await shotAs(page, 'usage-page-light');

  await openSettingsPage(page, '常规外观');
  await page.getByRole('radio', { name: '深色' }).click();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  await openSettingsPage(page, '使用统计');
  await page.waitForFunction(() => document.querySelector('.usage-figure__value')?.textContent === '5');
  await page.mouse.move(box.x + box.width / 2, box.y + 30);
  await shotAs(page, 'usage-page-dark');

  // The key never reaches local storage; the balance is asked once when the sidebar appears.
  const stored = await page.evaluate(() =>
    Object.keys(localStorage)
      .map((k) => localStorage.getItem(k))
      .join('\n'),
  );
  assert.ok(!stored.includes('sk-e2e-settings'));
  await page.waitForTimeout(1400);
  await page.reload();
  await page.waitForSelector('.app');
  await page.locator('.credits__balance', { hasText: '8,888' }).waitFor();
  assert.equal(await page.locator('.credits__bar').count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('an MCP server added in the settings is listed by mcp.list in a turn', async () => {
  const { page, problems, context } = await newWindow(browser);
  const provider = { kind: 'openai_compatible', endpoint: models.apiBase, modelId: 'scripted-mcp', timeoutSecs: 60 };
  await seedProfile(page, { settings: { provider, modelId: 'scripted-mcp', executionMode: 'full_access' } });
  await openApp(page, host.url);
  await invoke(page, 'credential_set', { key: `provider.openai_compatible.${models.apiBase}.scripted-mcp`, secret: 'sk-mcp' });
  await passGate(page);

  await openSettingsPage(page, 'MCP 服务器');
  await page.getByRole('button', { name: '打开 MCP 配置窗口' }).click();
  const win = page.getByRole('dialog', { name: 'MCP 服务器' });
  const server = join(repoRoot, 'node_modules/@modelcontextprotocol/server-everything/dist/index.js');
  const add = win.getByRole('button', { name: '添加', exact: true });
  await win.locator('input[name=mcpName]').fill('everything');
  assert.equal(await add.isDisabled(), true, 'a server needs a command');
  await win.locator('textarea[name=mcpCommand]').fill('node');
  await win.locator('textarea[name=mcpArgs]').fill(` ${server} ,\n stdio ,, `);
  await add.click();
  await win.locator('.mcp-row', { hasText: `everything — node ${server} stdio` }).waitFor();
  await win.locator('.drives li').first().waitFor();
  await shotAs(page, 'mcp-window-light');
  await page.keyboard.press('Escape');
  await win.waitFor({ state: 'detached' });
  assert.equal(await page.locator('.settings').count(), 1, 'Escape closes only the floating window');
  await page.keyboard.press('Escape');
  await page.locator('.settings').waitFor({ state: 'detached' });

  const before = models.requests.length;
  models.script({ text: '我先列出工具。', toolCall: { name: 'mcp.list', args: {} } }, { text: '工具已列出。' });
  await send(page, '看看有哪些 MCP 工具');
  await page.locator('.md', { hasText: '工具已列出' }).waitFor({ timeout: 60_000 });
  const fed = models.requests
    .slice(before)
    .map((r) => r.rawBody)
    .join('\n');
  assert.ok(fed.includes('[everything]') && fed.includes('echo'), 'the tool list reached the model');
  await shotAs(page, 'mcp-turn-light');
  assert.deepEqual(problems, []);
  await context.close();
});

test('projects are added once through the folder dialog and removed; task cards are pinned, archived and deleted', async () => {
  const { page, problems, context } = await newWindow(browser, { colorScheme: 'dark' });
  const now = Date.now();
  const card = (id, title, state, ago, extra = {}) => ({
    id,
    title,
    state,
    progress: 0.4,
    agentRole: '执行者',
    createdAt: now - ago,
    archived: false,
    pinned: false,
    ...extra,
  });
  await seedProfile(page, {
    tasks: [
      card('t-new', '整理下载目录', 'completed', 60_000),
      card('t-mid', '生成周报页面', 'verifying', 3_600_000),
      card('t-old', '分析启动失败', 'blocked', 7_200_000),
    ],
  });
  await openApp(page, host.url);
  await passGate(page);

  await page.locator('.nav-item', { hasText: '项目' }).click();
  await answerDialogsWith(page, '/home/someone/work/app/');
  await page.getByRole('button', { name: /添加工作区文件夹/ }).click();
  await waitForToast(page, '已添加工作区：app');
  assert.deepEqual(await dialogsAsked(page), [{ directory: true, multiple: false, title: '选择工作区文件夹' }]);
  await page.getByRole('button', { name: /添加工作区文件夹/ }).click();
  await waitForToast(page, '该文件夹已在项目列表中');
  assert.equal(await page.locator('.project[data-project-path]').count(), 1);
  const list = await page.evaluate(() => JSON.parse(localStorage.getItem('quve.projects')));
  assert.equal(list.length, 1);
  assert.match(list[0].id, /^proj-\d+$/);
  await shotAs(page, 'projects-dark');
  await page.getByTitle('移除项目').click();
  assert.equal(await page.locator('.project[data-project-path]').count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('quve.projects')), '[]');

  await page.locator('.nav-item', { hasText: '任务' }).click();
  const rows = page.locator('.task-row');
  const order = () => rows.evaluateAll((els) => els.map((e) => e.dataset.taskId));
  assert.deepEqual(await order(), ['t-new', 't-mid', 't-old']);
  assert.equal(await page.getByRole('button', { name: /查看归档/ }).count(), 0);

  await page.locator('[data-task-id="t-old"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: '置顶' }).click();
  await waitForToast(page, '已置顶任务');
  await page.waitForFunction(() => document.querySelector('.task-row')?.dataset.taskId === 't-old');
  await shotAs(page, 'tasks-dark');

  await page.locator('[data-task-id="t-mid"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: '归档' }).click();
  await page.locator('[data-task-id="t-mid"]').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: '查看归档 (1)' }).waitFor();

  await page.locator('[data-task-id="t-new"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: '删除' }).click();
  await page.getByRole('menuitem', { name: '确认删除？再点一次' }).click();
  await page.locator('[data-task-id="t-new"]').waitFor({ state: 'detached' });

  await page.getByRole('button', { name: '查看归档 (1)' }).click();
  assert.deepEqual(await order(), ['t-old', 't-mid']);
  await page.getByRole('button', { name: '隐藏归档' }).click();
  await page.getByTitle('点击取消置顶').click();
  await waitForToast(page, '已取消置顶');
  assert.equal(await page.locator('.task-row__pin').count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('plugins: official switches, the market search, taking and removing, publishing a package', async () => {
  const { page, problems, context } = await newWindow(browser);
  await seedProfile(page, { settings: { vendorBaseUrl: vendor.url } });
  await openApp(page, host.url);
  await passGate(page);
  await page.locator('.nav-item', { hasText: '插件' }).click();

  // A plugin the agent has no tool for is shown as unavailable, never as on.
  const browserCard = page.locator('.plugin-card[data-plugin-id="official-browser"]');
  assert.equal(await browserCard.getByRole('button', { name: '此版本不可用' }).isDisabled(), true);
  assert.match(await browserCard.getAttribute('class'), /plugin-card--off/);
  const computerCard = page.locator('.plugin-card[data-plugin-id="official-computer"]');
  await computerCard.getByRole('button', { name: '已启用 · 停用' }).click();
  await computerCard.getByRole('button', { name: '已停用 · 启用' }).waitFor();
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('quve.plugins'))), {
    'official-computer': { installed: true, enabled: false },
  });

  // Signed out, the publish dialog does not open.
  await invoke(page, 'credential_delete', { key: 'platform.token' });
  await page.getByRole('button', { name: '＋ 发布插件' }).click();
  await waitForToast(page, '请先登录平台账号');
  assert.equal(await page.getByRole('dialog', { name: '发布插件' }).count(), 0);

  await page.getByRole('tab', { name: '插件市场' }).click();
  const chart = page.locator('.market-card[data-plugin-id="plg_chart"]');
  await chart.waitFor();
  await page.waitForFunction(() => {
    const img = document.querySelector('[data-plugin-id="plg_chart"] .market-card__cover img');
    return img?.src.startsWith('blob:') && img.complete && img.naturalWidth === 1;
  });
  const notes = page.locator('.market-card[data-plugin-id="plg_notes"]');
  assert.equal(await notes.locator('.market-card__cover').textContent(), 'N');
  assert.equal(await notes.locator('.market-card__size').textContent(), '1 KB');
  await page.waitForFunction(() =>
    document.querySelector('[data-plugin-id="plg_chart"] .market-card__avatar')?.getAttribute('src')?.startsWith('data:'),
  );

  const searchesBefore = vendor.seen.filter((s) => s.path === '/api/agent/plugins/market').length;
  await page.locator('input[name=pluginSearch]').pressSequentially('chart', { delay: 40 });
  await page.waitForFunction(() => document.querySelectorAll('.market-card').length === 1);
  const searches = vendor.seen.filter((s) => s.path === '/api/agent/plugins/market').slice(searchesBefore);
  assert.deepEqual(
    searches.map((s) => s.query),
    ['?q=chart'],
    'one search after typing settles',
  );

  await chart.getByRole('button', { name: '待装载' }).click();
  await chart.getByRole('button', { name: '✓ 已装载' }).waitFor();
  await waitForToast(page, '已装载「chart-kit」（发布者：小林）');
  await chart.locator('.market-card__badge', { hasText: '已装载' }).waitFor();
  await shotAs(page, 'plugins-market-light');

  await page.getByRole('tab', { name: '已安装插件' }).click();
  const community = page.locator('.plugin-card[data-plugin-id="plg_chart"]');
  await community.locator('.plugin-card__desc', { hasText: '发布者：小林' }).waitFor();
  await community.getByRole('button', { name: '卸载' }).click();
  await community.waitFor({ state: 'detached' });
  assert.equal((await page.evaluate(() => JSON.parse(localStorage.getItem('quve.plugins'))))['plg_chart'], undefined);

  // Signed in: choose a package and a cover, submit; the vendor receives the multipart body.
  await invoke(page, 'credential_set', { key: 'platform.token', secret: vendor.token });
  const dir = mkdtempSync(join(tmpdir(), 'quvera-plugin-'));
  const pkg = join(dir, 'my-tool.zip');
  const cover = join(dir, 'COVER.PNG');
  writeFileSync(pkg, Buffer.from([0x50, 0x4b, 0x03, 0x04, 0x00, 0xff]));
  writeFileSync(cover, Buffer.from([0x89, 0x50, 0x4e, 0x47]));
  await page.getByRole('button', { name: '＋ 发布插件' }).click();
  const dialog = page.getByRole('dialog', { name: '发布插件' });
  await answerDialogsWith(page, pkg);
  await dialog.getByRole('button', { name: '选择文件…' }).click();
  await dialog.getByRole('button', { name: 'my-tool.zip（1 KB）' }).waitFor();
  await answerDialogsWith(page, cover);
  await dialog.getByRole('button', { name: '选择封面（可选）…' }).click();
  await dialog.locator('.publish__chip', { hasText: 'COVER.PNG' }).waitFor();
  assert.equal((await dialogsAsked(page))[0].title, '选择封面图');
  const submit = dialog.getByRole('button', { name: '提交审核' });
  assert.equal(await submit.isDisabled(), true, 'a title is required');
  await dialog.locator('input[name=pluginTitle]').fill('  我的工具 ');
  await dialog.locator('textarea[name=pluginIntro]').fill('一个小工具');
  await shotAs(page, 'publish-dialog-light');
  await submit.click();
  await waitForToast(page, '已提交，官方审核通过后将上架插件市场');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(vendor.submissions.length, 1);
  const { type, body } = vendor.submissions[0];
  const boundary = /boundary=(----QuveraPlug[0-9a-z]+)$/.exec(type)[1];
  const text = body.toString('latin1');
  assert.ok(
    text.startsWith(
      `--${boundary}\r\nContent-Disposition: form-data; name="title"\r\n\r\n${Buffer.from('我的工具').toString('latin1')}\r\n`,
    ),
  );
  assert.ok(
    body.includes(
      Buffer.concat([
        Buffer.from('filename="my-tool.zip"\r\nContent-Type: application/octet-stream\r\n\r\n'),
        Buffer.from([0x50, 0x4b, 0x03, 0x04, 0x00, 0xff]),
        Buffer.from('\r\n'),
      ]),
    ),
  );
  assert.ok(text.includes('name="cover"; filename="COVER.PNG"\r\nContent-Type: image/png\r\n\r\n\x89PNG\r\n'));
  assert.ok(text.endsWith(`--${boundary}--\r\n`));
  assert.deepEqual(problems, []);
  // The keyring is shared with the test files that run after this one.
  await invoke(page, 'credential_delete', { key: 'platform.token' });
  await context.close();
});
