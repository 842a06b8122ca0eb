// The agent's tools end to end in browser mode: a turn writes a file through "filesystem.write"
// after the permission request is allowed, an overwrite leaves a backup, and "shell.run" feeds
// the real command output back to the model; a stop during a long command ends its process tree.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { startServe } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';
import { startModelServer } from './fixtures/modelServer.mjs';
import { dismissReleaseNotice, invoke, newWindow, openApp, seedSnapshot } from './lib/app.mjs';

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

function lastPrompt(request) {
  const messages = request.body?.messages ?? [];
  return messages[messages.length - 1]?.content ?? '';
}

/** Sends a goal; answers the permission dialog when the gate has not yet allowed the tool. */
async function runTurn(page, text, { asks }) {
  const input = page.locator('.composer__input');
  await input.fill(text);
  await input.press('Enter');
  await page.locator('.msg--user .msg__bubble', { hasText: text }).waitFor();
  if (asks) {
    const allow = page.getByRole('button', { name: '本次允许' });
    await allow.waitFor({ timeout: 20_000 });
    await allow.click();
  }
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'), null, { timeout: 30_000 });
}

test('a turn writes a file, an overwrite is backed up, and a shell command returns its real output', async () => {
  const { page, problems, context } = await newWindow(browser);
  // A custom endpoint chosen before start; its key goes into the system credential store.
  const provider = { kind: 'openai_compatible', endpoint: models.apiBase, modelId: 'scripted-agent', timeoutSecs: 300 };
  await seedSnapshot(context, { settings: { provider, modelId: provider.modelId } });
  await openApp(page, host.url);
  await dismissReleaseNotice(page);
  await page.getByRole('button', { name: '使用 API Key 直接进入' }).click();
  await page.locator('.gate').waitFor({ state: 'detached' });
  await invoke(page, 'credential_set', { key: `provider.openai_compatible.${models.apiBase}.scripted-agent`, secret: 'sk-agent-e2e' });
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: '新任务' }).click();

  const root = await invoke(page, 'smart_root');
  const target = `${root}/agent-e2e/notes.txt`;

  models.script(
    { text: '写入笔记。', toolCall: { name: 'filesystem.write', args: { path: target, content: '第一版' } } },
    { text: '好了。' },
  );
  await runTurn(page, '把笔记写到文件里', { asks: true });
  assert.equal(await invoke(page, 'fs_read', { path: target }), '第一版');
  assert.match(lastPrompt(models.requests[1]), new RegExp(`最新工具结果——filesystem\\.write（ok=true）：已写入 ${target}（3 字符）`));
  await page.locator('.artifact__name', { hasText: 'notes.txt' }).first().waitFor();

  models.script({ toolCall: { name: 'filesystem.write', args: { path: target, content: '第二版', overwrite: true } } }, { text: '好了。' });
  // Allowed once already in this session: the gate does not ask again.
  await runTurn(page, '把笔记文件改成第二版', { asks: false });
  assert.equal(await invoke(page, 'fs_read', { path: target }), '第二版');
  const manifest = (await invoke(page, 'fs_read', { path: `${root}/backups/manifest.jsonl` }))
    .trim()
    .split('\n')
    .map((l) => JSON.parse(l));
  assert.equal(manifest.length, 1);
  assert.equal(manifest[0].path, target);
  assert.match(manifest[0].backup, new RegExp(`^${root}/backups/\\d{4}-\\d\\d-\\d\\d/r_[0-9a-z]+/1_notes\\.txt$`));
  assert.equal(await invoke(page, 'fs_read', { path: manifest[0].backup }), '第一版');

  models.script({ toolCall: { name: 'shell.run', args: { command: 'echo agent-$((6*7)) && pwd' } } }, { text: '命令跑完了。' });
  await runTurn(page, '运行一个检查命令', { asks: true });
  const fed = lastPrompt(models.requests.at(-1));
  assert.match(fed, /最新工具结果——shell\.run（ok=true）：agent-42\n/);
  await page.locator('.msg--assistant .md', { hasText: '命令跑完了。' }).waitFor();

  assert.deepEqual(problems, []);
  await context.close();
});

/** A process that is gone or only waits to be reaped. */
function gone(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.startsWith('Z') ?? true;
  } catch {
    return true;
  }
}

test('a stop during a running shell command ends its process tree within a second and frees the conversation', async () => {
  const { page, problems, context } = await newWindow(browser);
  const provider = { kind: 'openai_compatible', endpoint: models.apiBase, modelId: 'scripted-stop', timeoutSecs: 300 };
  await seedSnapshot(context, { settings: { provider, modelId: provider.modelId } });
  await openApp(page, host.url);
  await dismissReleaseNotice(page);
  await page.getByRole('button', { name: '使用 API Key 直接进入' }).click();
  await page.locator('.gate').waitFor({ state: 'detached' });
  await invoke(page, 'credential_set', { key: `provider.openai_compatible.${models.apiBase}.scripted-stop`, secret: 'sk-stop-e2e' });
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: '新任务' }).click();

  const root = await invoke(page, 'smart_root');
  const pidFile = `${root}/stop-e2e-pids.txt`;
  // The shell itself, a child in its group and one that left for a session of its own.
  const command = `echo $$ > ${pidFile}; sleep 300 & echo $! >> ${pidFile}; setsid sleep 300 & echo $! >> ${pidFile}; sleep 300`;
  models.reset();
  models.script({ text: '开始运行。', toolCall: { name: 'shell.run', args: { command } } });
  const input = page.locator('.composer__input');
  await input.fill('运行一个很久的命令');
  await input.press('Enter');
  const allow = page.getByRole('button', { name: '本次允许' });
  await allow.waitFor({ timeout: 20_000 });
  await allow.click();

  const deadline = Date.now() + 20_000;
  let pids = [];
  while (pids.length < 3 && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 50));
    if (existsSync(pidFile)) pids = readFileSync(pidFile, 'utf8').trim().split('\n').filter(Boolean).map(Number);
  }
  assert.equal(pids.length, 3, 'the command wrote its process ids');
  for (const pid of pids) assert.equal(gone(pid), false, `process ${pid} runs before the stop`);

  await page.locator('.send-btn--stop').click();
  const stoppedAt = Date.now();
  while (pids.some((pid) => !gone(pid)) && Date.now() - stoppedAt < 1000) await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(
    pids.filter((pid) => !gone(pid)),
    [],
    'every process of the command is gone within a second',
  );
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'), null, { timeout: 5_000 });
  // The stopped turn asked the model once and never fed the killed command back.
  assert.equal(models.requests.length, 1);

  models.script({ text: '下一条照常回答。' });
  await input.fill('下一条消息');
  await input.press('Enter');
  await page.locator('.msg--assistant .md', { hasText: '下一条照常回答。' }).waitFor({ timeout: 20_000 });
  assert.equal(await page.locator('.msg--assistant', { hasText: '该会话已有任务在运行' }).count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});
