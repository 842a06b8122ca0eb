// A new user with nothing but a base URL, a model id and a key: the gate leads to a form that
// takes the key, "测试连接" tells a wrong key from a right one in Chinese, and the first message
// streams an answer from the model the screen names, whose status comes from real calls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hostBrowserAndModels, invoke, newWindow, openApp, settled } from './lib/app.mjs';
import { seedProfile, shotAs } from './lib/settings.mjs';

const parts = hostBrowserAndModels();

const MODEL = 'first-model-7b';
const unauthorized = { status: 401, body: { error: { message: 'Incorrect API key provided', type: 'invalid_request_error' } } };

test('a new user reaches a streamed answer with only a base URL, a model id and a key', async () => {
  const { page, problems, context } = await newWindow(parts.browser);
  await seedProfile(page, {});
  await openApp(page, parts.host.url);
  const status = page.locator('.composer__status');

  await page.getByRole('button', { name: '使用 API Key 直接进入' }).click();
  await page.locator('.settings__title', { hasText: '模型设置' }).waitFor();
  // Landed on a form with a key field, without choosing a protocol first.
  assert.equal(await page.getByRole('radio', { name: 'OpenAI 兼容（/chat/completions）' }).getAttribute('aria-checked'), 'true');
  const keyField = page.locator('.settings input[name=apiKey]');
  await keyField.waitFor();

  await page.locator('.settings input[name=endpoint]').fill(parts.models.apiBase);
  await page.locator('.settings input[name=modelId]').fill(MODEL);
  // Nothing is listed as saved while the model is only being typed.
  await page.waitForTimeout(1200);
  assert.equal(await page.locator('.saved-model').count(), 0);

  // A wrong key: one small request, and the reason in Chinese with what to check.
  parts.models.script(unauthorized);
  await keyField.fill('sk-wrong');
  await page.getByRole('button', { name: '测试连接' }).click();
  const result = page.locator('.probe-result');
  await result.waitFor();
  assert.match(await result.innerText(), /^✗ API Key 无效或无权访问该模型（HTTP 401）：请检查 Key/);
  const probe = parts.models.requests.at(-1);
  assert.equal(probe.headers.authorization, 'Bearer sk-wrong');
  assert.equal(probe.body.model, MODEL);
  assert.equal(probe.body.messages.length, 1, 'the test is one small request, not a turn');
  await shotAs(page, 'first-model-wrong-key-light');
  await page.evaluate(() => (document.documentElement.dataset.theme = 'dark'));
  await page.waitForTimeout(500);
  await shotAs(page, 'first-model-wrong-key-dark');
  await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));

  // The right key, saved; the test now passes with the stored key.
  await keyField.fill('sk-right');
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await page.locator('.key-status', { hasText: '✓ Key 已在凭据管理器' }).waitFor();
  assert.equal(await invoke(page, 'credential_get', { key: `provider.openai_compatible.${parts.models.apiBase}.${MODEL}` }), 'sk-right');
  assert.deepEqual(await page.locator('.saved-model__id').allInnerTexts(), [`● ${MODEL}`]);
  parts.models.script({ text: '好' });
  await page.getByRole('button', { name: '测试连接' }).click();
  await page.locator('.probe-result--ok', { hasText: '连接成功' }).waitFor();
  assert.equal(parts.models.requests.at(-1).headers.authorization, 'Bearer sk-right');

  // The first message streams; the top bar and the footer name the model the turn called.
  await page.keyboard.press('Escape');
  await page.locator('.settings').waitFor({ state: 'detached' });
  assert.equal(await page.locator('.model-picker .chip__text').innerText(), MODEL);
  await page.locator('.sidebar__new').click();
  parts.models.script({ text: ['你好，', '我是', '第一个模型。'], gapMs: 60 });
  const input = page.locator('.composer__input');
  await input.fill('你好');
  await input.press('Enter');
  await page.locator('.msg--assistant .md', { hasText: '你好，' }).waitFor({ timeout: 20_000 });
  await page.locator('.msg--assistant .md', { hasText: '你好，我是第一个模型。' }).waitFor({ timeout: 20_000 });
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'));
  const turn = parts.models.requests.at(-1);
  assert.equal(turn.body.model, MODEL);
  assert.equal(turn.headers.authorization, 'Bearer sk-right');
  await status.locator('.status--ok', { hasText: `${MODEL} 在线` }).waitFor();
  // The window of an official model is not this one's: a custom model starts at the default.
  await page.locator('.inspector .insp-muted', { hasText: '/ 131,072 tokens' }).waitFor();
  await settled(page);
  await shotAs(page, 'first-model-answer-light');

  assert.deepEqual(problems, []);
  await context.close();
});

test('the footer says 未验证 before any call, 连接失败 with the reason after a failed one, and 在线 after a retry', async () => {
  const { page, problems, context } = await newWindow(parts.browser, { colorScheme: 'dark' });
  const provider = { kind: 'openai_compatible', endpoint: parts.models.apiBase, modelId: 'status-model', timeoutSecs: 60 };
  await seedProfile(page, { settings: { provider, modelId: 'norvel-2.1-turbo', theme: 'dark' } });
  await openApp(page, parts.host.url);
  // The key is in the credential store before this start, as after an earlier session.
  await invoke(page, 'credential_set', { key: `provider.openai_compatible.${parts.models.apiBase}.status-model`, secret: 'sk-revoked' });
  await page.reload();
  await page.locator('.composer').waitFor();
  const status = page.locator('.composer__status');

  // The stored settings still carry an official model id: the screen follows the provider.
  assert.equal(await page.locator('.model-picker .chip__text').innerText(), 'status-model');
  await status.locator('.status--unknown', { hasText: 'status-model 未验证' }).waitFor();
  assert.equal(await status.innerText().then((t) => t.includes('在线')), false);

  parts.models.script(unauthorized);
  await page.locator('.sidebar__new').click();
  const input = page.locator('.composer__input');
  await input.fill('在吗');
  await input.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'), null, { timeout: 20_000 });
  const failed = status.locator('.status--bad', { hasText: 'status-model 连接失败' });
  await failed.waitFor();
  assert.match(await failed.getAttribute('title'), /401/);
  await shotAs(page, 'footer-failed-dark');

  // The failed reply offers the next step and a retry that replaces the failed round.
  await page.locator('.msg__failed').getByRole('button', { name: '去设置' }).waitFor();
  parts.models.script({ text: '在的。' });
  await page.locator('.msg__failed').getByRole('button', { name: '重试' }).click();
  await page.locator('.msg--assistant .md', { hasText: '在的。' }).waitFor({ timeout: 20_000 });
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'));
  assert.deepEqual(await page.locator('.msg--user .msg__bubble').allInnerTexts(), ['在吗']);
  assert.equal(await page.locator('.msg__failed').count(), 0);
  await status.locator('.status--ok', { hasText: 'status-model 在线' }).waitFor();

  assert.deepEqual(problems, []);
  await context.close();
});

test('editing the model id says plainly that its key must be entered again; the full editor takes a key', async () => {
  const { page, problems, context } = await newWindow(parts.browser);
  await seedProfile(page, {});
  await openApp(page, parts.host.url);
  await page.getByRole('button', { name: '使用 API Key 直接进入' }).click();
  await page.locator('.settings input[name=endpoint]').fill(parts.models.apiBase);
  await page.locator('.settings input[name=modelId]').fill('edit-a');
  await page.locator('.settings input[name=apiKey]').fill('sk-edit-a');
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await page.locator('.key-status', { hasText: '✓ Key 已在凭据管理器' }).waitFor();

  await page.locator('.settings input[name=modelId]').fill('edit-b');
  await page.locator('.key-status', { hasText: '请为当前组合重新输入并保存' }).waitFor();

  // The full editor stores the key under the model it saves, and its row buttons read as words.
  await page.getByRole('button', { name: '＋ 添加新模型' }).click();
  const editor = page.getByRole('dialog', { name: '添加自定义模型' });
  await editor.locator('input[name=editorModelId]').fill('edit-c');
  await editor.locator('input[name=editorEndpoint]').fill(parts.models.apiBase);
  await editor.locator('input[name=editorApiKey]').fill('sk-edit-c');
  assert.equal(await editor.getByRole('button', { name: '删除' }).count(), 2);
  await editor.getByRole('button', { name: '保存并使用' }).click();
  await editor.waitFor({ state: 'detached' });
  assert.equal(await invoke(page, 'credential_get', { key: `provider.openai_compatible.${parts.models.apiBase}.edit-c` }), 'sk-edit-c');
  await page.locator('.key-status', { hasText: '✓ Key 已在凭据管理器' }).waitFor();
  assert.equal(await page.locator('.settings input[name=modelId]').inputValue(), 'edit-c');

  assert.deepEqual(problems, []);
  await context.close();
});
