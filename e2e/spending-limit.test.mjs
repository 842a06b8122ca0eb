// A task's token limit end to end in parts.browser mode: set on the model page, the task stops before
// the call that would start past it, the Host's run record says it was stopped, and raising the
// limit under the reply continues the same task to its answer while the footer shows its spending.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  dismissReleaseNotice,
  hostBrowserAndModels,
  invoke,
  newWindow,
  openApp,
  seedSnapshot,
  settled,
  shot,
  waitForSaved,
} from './lib/app.mjs';

const parts = hostBrowserAndModels();

const TOKEN_LIMIT_TEXT = '已达到本任务 Token 上限，已停止。';

/** Light and dark shots of the same moment (the theme follows the system's). */
async function shots(page, name) {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await settled(page);
    await shot(page, `limit-${name}-${scheme}`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

/** The task cards as the Page last stored them, once their states are `states` (in any order). */
async function storedTasks(page, states) {
  const want = [...states].sort().join(',');
  const state = await waitForSaved(
    page,
    (s) =>
      (s.tasks ?? [])
        .map((t) => t.state)
        .sort()
        .join(',') === want,
    15_000,
  );
  return state.tasks;
}

/** The stored token limit, once the store holds `value`. */
function storedLimit(page, value) {
  return waitForSaved(page, (s) => s.settings?.taskTokenLimit === value, 15_000);
}

test('a task stops at its token limit, is recorded as stopped, and "提高上限并继续" completes it', async () => {
  const { page, problems, context } = await newWindow(parts.browser);
  const provider = { kind: 'openai_compatible', endpoint: parts.models.apiBase, modelId: 'scripted-limit', timeoutSecs: 300 };
  await seedSnapshot(context, { settings: { provider, modelId: provider.modelId, executionMode: 'full_access' } });
  await openApp(page, parts.host.url);
  await dismissReleaseNotice(page);
  await page.getByRole('button', { name: '使用 API Key 直接进入' }).click();
  await page.locator('.gate').waitFor({ state: 'detached' });
  await invoke(page, 'credential_set', {
    key: `provider.openai_compatible.${parts.models.apiBase}.scripted-limit`,
    secret: 'sk-limit-e2e',
  });

  // The gate leaves the settings open on the model page.
  await page.locator('.settings__title', { hasText: '模型设置' }).waitFor();
  const limitField = page.getByRole('textbox', { name: '单任务 Token 上限' });
  await limitField.fill('-1');
  await page.getByRole('alert').filter({ hasText: '未保存：请输入大于 0 的整数（Token 数）；留空表示不限制' }).waitFor();
  await limitField.fill('1000');
  await page.getByRole('alert').waitFor({ state: 'detached' });
  await limitField.scrollIntoViewIfNeeded();
  await shots(page, 'settings');
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: '新任务' }).click();

  const root = await invoke(page, 'smart_root');
  // 400 tokens a round: the third round starts at 800, a fourth would start at 1200.
  const round = (n) => ({
    text: `第 ${n} 轮：看一下目录。`,
    toolCall: { name: 'filesystem.list', args: { path: root } },
    usage: { input: 300, output: 100 },
  });
  parts.models.reset();
  parts.models.script(round(1), round(2), round(3));
  const input = page.locator('.composer__input');
  await input.fill('看三次目录然后总结');
  await input.press('Enter');

  const note = page.locator('.spend-stop');
  await note.waitFor({ timeout: 30_000 });
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'));
  assert.equal(parts.models.requests.length, 3);
  const answer = page.locator('.msg--assistant').last();
  // The shown text follows the reply's at most a moment behind.
  await answer.locator('.md', { hasText: TOKEN_LIMIT_TEXT }).waitFor();
  assert.match(await answer.locator('.md').innerText(), new RegExp(`第 3 轮：看一下目录。\\s+${TOKEN_LIMIT_TEXT}$`));
  assert.equal(await note.locator('.spend-stop__text').innerText(), '本任务已用 1,200 tokens');

  const [stopped] = await storedTasks(page, ['cancelled']);
  const events = await invoke(page, 'run_events_load', { runId: stopped.id });
  const last = JSON.parse(events.at(-1));
  assert.equal(last.type, 'run.completed');
  assert.equal(last.stopped, true);
  await shots(page, 'stopped');

  await page.getByRole('button', { name: '提高上限并继续' }).click();
  const raised = page.locator('input[name=raisedLimit]');
  assert.equal(await raised.inputValue(), '2400');
  await raised.fill('1200');
  await page.getByRole('button', { name: '继续', exact: true }).click();
  await page.getByRole('alert').filter({ hasText: '新的上限需高于本任务已用的 1,200 tokens' }).waitFor();
  await shots(page, 'raise');

  // The continued task holds its answer open a moment, so the footer can be read while it runs.
  parts.models.script({ text: ['三次都看过了，', '目录里一切正常。'], stallAfter: 1, usage: { input: 300, output: 100 } });
  await raised.fill('2400');
  await page.getByRole('button', { name: '继续', exact: true }).click();
  const footer = page.locator('.composer__spend');
  await footer.waitFor({ timeout: 15_000 });
  assert.match(await footer.innerText(), /本任务 1,200 \/ 2,400 tokens$/);
  await shots(page, 'running');
  parts.models.release();

  await page.locator('.msg--assistant .md', { hasText: '目录里一切正常。' }).waitFor({ timeout: 30_000 });
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'));
  assert.equal(parts.models.requests.length, 4);
  const resumed = parts.models.requests[3].body.messages;
  assert.equal(resumed.at(-2).role, 'assistant');
  assert.doesNotMatch(resumed.at(-2).content, /已达到本任务/);
  const text = await answer.locator('.md').innerText();
  assert.match(text, /第 3 轮：看一下目录。\s*三次都看过了，目录里一切正常。$/);
  assert.doesNotMatch(text, /已达到本任务/);
  assert.equal(await note.count(), 0);
  assert.equal(await footer.count(), 0);
  await storedTasks(page, ['cancelled', 'completed']);
  await storedLimit(page, 2400);
  await shots(page, 'completed');

  assert.deepEqual(problems, []);
  await context.close();
});
