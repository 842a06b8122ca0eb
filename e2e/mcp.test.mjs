// The MCP window against real servers through the Host in browser mode: a server from npm that
// stays running and lists its tools, one that fails at start and says why, removal that ends
// its processes. Both themes are photographed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { repoRoot } from './lib/serve.mjs';
import { hostBrowserAndModels, invoke, newWindow, openApp, savedState, send } from './lib/app.mjs';
import { openSettingsPage, seedProfile, shotAs } from './lib/settings.mjs';

const parts = hostBrowserAndModels();

const thinking = join(repoRoot, 'node_modules/@modelcontextprotocol/server-sequential-thinking/dist/index.js');
const broken = join(repoRoot, 'host/tools/mcp_fixtures/exits_at_start.sh');

function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat[stat.lastIndexOf(')') + 2] !== 'Z';
  } catch {
    return false;
  }
}

async function until(check, what, ms = 10_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
}

async function openMcpWindow(page, colorScheme) {
  await seedProfile(page, { settings: { theme: colorScheme, mcpServers: [{ name: 'thinking', command: 'node', args: [thinking] }] } });
  await openApp(page, parts.host.url);
  // The program's history keeps the gate passed for every later profile on this address.
  const gate = page.getByRole('button', { name: '使用 API Key 直接进入' });
  if (await gate.isVisible().catch(() => false)) await gate.click();
  await openSettingsPage(page, 'MCP 服务器');
  await page.getByRole('button', { name: '打开 MCP 配置窗口' }).click();
  return page.getByRole('dialog', { name: 'MCP 服务器' });
}

for (const colorScheme of ['light', 'dark']) {
  test(`MCP window (${colorScheme}): a running server with its tools, a failing one with its error output, removal ends its process`, async () => {
    assert.ok(existsSync(thinking), 'run npm ci at the repository root');
    const { page, problems, context } = await newWindow(parts.browser, { colorScheme });
    const win = await openMcpWindow(page, colorScheme);

    const card = win.locator('.mcp-server', { hasText: 'thinking' });
    await card.getByRole('button', { name: '连接' }).click();
    await card.locator('.mcp-state', { hasText: '运行中' }).waitFor({ timeout: 20_000 });
    await card.locator('.mcp-tools', { hasText: 'sequentialthinking' }).waitFor();
    await card.locator('.mcp-badge', { hasText: '2025-11-25' }).waitFor();
    const toolSwitch = card.getByRole('switch', { name: '允许使用 sequentialthinking' });
    assert.equal(await toolSwitch.getAttribute('aria-checked'), 'true');
    await toolSwitch.click();
    await until(async () => (await toolSwitch.getAttribute('aria-checked')) === 'false', 'the tool switch');
    const [running] = (await invoke(page, 'mcp_status', {})).filter((s) => s.server === 'thinking');
    assert.equal(running.state, 'running');
    // Switching a tool off changes no way of reaching the server: the same process goes on.
    await new Promise((r) => setTimeout(r, 300));
    const [still] = (await invoke(page, 'mcp_status', {})).filter((s) => s.server === 'thinking');
    assert.equal(still.pid, running.pid);

    await win.locator('input[name=mcpName]').fill('broken');
    await win.locator('textarea[name=mcpCommand]').fill(broken);
    await win.getByRole('button', { name: '添加', exact: true }).click();
    const failed = win.locator('.mcp-server', { hasText: 'broken' });
    await failed.locator('.mcp-state', { hasText: '启动失败' }).waitFor({ timeout: 20_000 });
    await failed.locator('.mcp-failure', { hasText: '进程已退出（退出码 3）' }).waitFor();
    await failed.locator('.mcp-stderr', { hasText: 'Error: EXAMPLE_API_KEY is not set' }).waitFor();
    await failed.getByRole('button', { name: '查看日志' }).click();
    await failed.locator('.mcp-log', { hasText: 'loading configuration from' }).waitFor();
    await win
      .locator('.mcp-section h4')
      .first()
      .evaluate((el) => el.scrollIntoView({ block: 'start' }));
    await shotAs(page, `mcp-servers-${colorScheme}`);

    await card.getByRole('button', { name: '移除' }).click();
    await win.locator('.mcp-server', { hasText: 'thinking' }).waitFor({ state: 'detached' });
    await until(() => !alive(running.pid), 'the removed server to end');
    assert.equal(
      (await invoke(page, 'mcp_status', {})).some((s) => s.server === 'thinking'),
      false,
    );
    assert.deepEqual(problems, []);
    await context.close();
  });
}

// The reference server offers its form-filling tool only to a client that can put questions to
// the user; its question is answered in the question dialog and the answer reaches the model.
test('a server question is answered in the question dialog during a turn', async () => {
  const everything = join(repoRoot, 'node_modules/@modelcontextprotocol/server-everything/dist/index.js');
  const { page, problems, context } = await newWindow(parts.browser);
  const provider = { kind: 'openai_compatible', endpoint: parts.models.apiBase, modelId: 'scripted-ask', timeoutSecs: 60 };
  const mcpServers = [{ name: 'everything', command: 'node', args: [everything, 'stdio'] }];
  await seedProfile(page, { settings: { provider, modelId: 'scripted-ask', executionMode: 'full_access', mcpServers } });
  await openApp(page, parts.host.url);
  await invoke(page, 'credential_set', { key: `provider.openai_compatible.${parts.models.apiBase}.scripted-ask`, secret: 'sk-ask' });
  const enter = page.getByRole('button', { name: '使用 API Key 直接进入' });
  if (await enter.isVisible().catch(() => false)) {
    await enter.click();
    await page.keyboard.press('Escape');
  }
  const before = parts.models.requests.length;
  parts.models.script(
    {
      text: '我来请你填写信息。',
      toolCall: { name: 'mcp.call', args: { server: 'everything', tool: 'trigger-elicitation-request', args: {} } },
    },
    { text: '已收到你的信息。' },
  );
  await send(page, '帮我填写一份资料');
  await page.getByRole('button', { name: '本次允许' }).click({ timeout: 30_000 });
  const dialog = page.getByRole('dialog', { name: '需要你的决定' });
  await dialog.waitFor({ timeout: 30_000 });
  assert.ok((await dialog.textContent()).includes('[everything] Please provide inputs for the following fields:'));
  await dialog.locator('.qd-question').first().locator('input').fill('张三');
  await dialog.getByRole('button', { name: '提交回答，继续任务' }).click();
  await page.locator('.md', { hasText: '已收到你的信息' }).waitFor({ timeout: 60_000 });
  const fed = parts.models.requests
    .slice(before)
    .map((r) => r.rawBody)
    .join('\n');
  assert.ok(fed.includes('张三'), 'the answer reached the model through the tool result');
  assert.deepEqual(problems, []);
  await context.close();
});

// A server of the web on loopback (current revision) that demands a bearer token: the token is
// typed once, kept in the credential store, and never lands in the saved state.
test('an HTTP server added with a bearer token lists its tools; the token stays out of the settings', async () => {
  const web = spawn('node', [join(repoRoot, 'host/tools/mcp_fixtures/modern_server.mjs'), '--http'], {
    env: { ...process.env, MCP_TEST_TOKEN: 'tok-e2e-77' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    const port = await new Promise((resolve) =>
      createInterface({ input: web.stdout }).on('line', (l) => l.startsWith('PORT=') && resolve(l.slice(5))),
    );
    const { page, problems, context } = await newWindow(parts.browser, { colorScheme: 'dark' });
    const win = await openMcpWindow(page, 'dark');
    await win.getByRole('radio', { name: '远程地址（HTTP）' }).click();
    await win.locator('input[name=mcpName]').fill('web');
    await win.locator('input[name=mcpUrl]').fill(`http://127.0.0.1:${port}/mcp`);
    await win.locator('input[name=mcpBearer]').fill('tok-e2e-77');
    await win.getByRole('button', { name: '添加', exact: true }).click();
    const card = win.locator('.mcp-server', { hasText: 'web' });
    await card.locator('.mcp-state', { hasText: '运行中' }).waitFor({ timeout: 20_000 });
    await card.locator('.mcp-badge', { hasText: 'HTTP' }).waitFor();
    await card.locator('.mcp-badge', { hasText: '2026-07-28' }).waitFor();
    await card.locator('.mcp-tools', { hasText: 'picture' }).waitFor();
    assert.equal(await invoke(page, 'credential_get', { key: 'mcp.web.header.Authorization' }), 'Bearer tok-e2e-77');
    await card.evaluate((el) => el.scrollIntoView({ block: 'start' }));
    await shotAs(page, 'mcp-http-dark');
    await until(
      () =>
        savedState(page).then((state) => {
          const text = JSON.stringify(state ?? '');
          return text.includes('mcp.web') || text.includes('"web"');
        }),
      'the state snapshot',
    );
    const saved = JSON.stringify(await savedState(page)) + (await page.evaluate(() => localStorage.getItem('quvera.state.v1') ?? ''));
    assert.ok(!saved.includes('tok-e2e-77'), 'the token is not in the saved state');
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    web.kill('SIGKILL');
  }
});
