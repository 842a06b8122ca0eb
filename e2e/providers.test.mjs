// Setting up a provider the way most users do: a preset, a key, a model picked from the list the
// endpoint gives, and a connection test that says 在线, all on the models page. The endpoint is a
// loopback stand-in that lists its models only to the right key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hostBrowserAndModels, invoke, newWindow, openApp, settled } from './lib/app.mjs';
import { seedProfile, shotAs } from './lib/settings.mjs';

const parts = hostBrowserAndModels();
const SIZES = [
  ['1440', { width: 1440, height: 900 }],
  ['1024', { width: 1024, height: 700 }],
];

async function shotsBothThemes(page, name, { top = false } = {}) {
  if (top) await page.evaluate(() => document.querySelectorAll('.settings *').forEach((el) => el.scrollTop > 0 && (el.scrollTop = 0)));
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
    for (const [label, size] of SIZES) {
      await page.setViewportSize(size);
      await page.waitForTimeout(150);
      await shotAs(page, `${name}-${theme}-${label}`);
    }
  }
  await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
  await page.setViewportSize(SIZES[0][1]);
}

test('DeepSeek preset, a key, a model from the fetched list, and the probe says 在线', async () => {
  const { page, problems, context } = await newWindow(parts.browser);
  await seedProfile(page, {});
  await openApp(page, parts.host.url);
  await page.getByRole('button', { name: '使用 API Key 直接进入' }).click();
  await page.locator('.settings__title', { hasText: '模型设置' }).waitFor();
  const endpoint = page.locator('.settings input[name=endpoint]');
  const modelId = page.locator('.settings input[name=modelId]');

  // The preset fills the address, the protocol and a first model, and offers its usual models.
  await page.getByRole('radio', { name: 'DeepSeek' }).click();
  assert.equal(await endpoint.inputValue(), 'https://api.deepseek.com/v1');
  assert.equal(await modelId.inputValue(), 'deepseek-chat');
  assert.equal(await page.getByRole('radio', { name: 'OpenAI 兼容（/chat/completions）' }).getAttribute('aria-checked'), 'true');
  assert.equal(await page.getByRole('radio', { name: 'DeepSeek' }).getAttribute('aria-checked'), 'true');
  assert.deepEqual(await page.locator('.model-pick').allInnerTexts(), ['deepseek-chat', 'deepseek-reasoner']);
  await page.locator('.set-field__desc', { hasText: '在 platform.deepseek.com 创建 Key' }).waitFor();
  await shotsBothThemes(page, 'providers-deepseek-preset', { top: true });

  // The same service, reached at its stand-in; the list is given only to the right key.
  parts.models.models({ ids: ['deepseek-reasoner', 'deepseek-chat', 'deepseek-v4-preview'], key: 'sk-deepseek' });
  await endpoint.fill(parts.models.apiBase);
  await page.locator('.settings input[name=apiKey]').fill('sk-deepseek');
  await page.locator('.model-picks__source', { hasText: '端点提供 3 个模型' }).waitFor();
  assert.deepEqual(await page.locator('.model-pick').allInnerTexts(), ['deepseek-chat', 'deepseek-reasoner', 'deepseek-v4-preview']);
  assert.equal(parts.models.listRequests.at(-1).headers.authorization, 'Bearer sk-deepseek');
  await page.getByRole('option', { name: 'deepseek-reasoner' }).click();
  assert.equal(await modelId.inputValue(), 'deepseek-reasoner');
  assert.equal(await page.getByRole('option', { name: 'deepseek-reasoner' }).getAttribute('aria-selected'), 'true');

  // The key typed before the model was picked is saved for the model picked.
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await page.locator('.key-status', { hasText: '✓ Key 已在凭据管理器' }).waitFor();
  assert.equal(await invoke(page, 'credential_get', { key: `provider.openai_compatible.${parts.models.apiBase}.deepseek-reasoner` }), 'sk-deepseek');

  parts.models.script({ reasoning: '用户只要我回复一个字。', text: '好' });
  await page.getByRole('button', { name: '测试连接' }).click();
  const result = page.locator('.probe-result--ok', { hasText: '在线' });
  await result.waitFor();
  assert.match(await result.innerText(), /^✓ 在线 · 连接成功，模型已回复：“好”/);
  const probe = parts.models.requests.at(-1);
  assert.equal(probe.headers.authorization, 'Bearer sk-deepseek');
  assert.equal(probe.body.model, 'deepseek-reasoner');
  // Not an OpenAI reasoning family, whatever its name says.
  assert.equal(typeof probe.body.max_tokens, 'number');
  assert.equal(probe.body.max_completion_tokens, undefined);
  await shotsBothThemes(page, 'providers-deepseek-online');

  assert.deepEqual(problems, []);
  await context.close();
});

test('a server on this computer is listed, tested and used without any key', async () => {
  const { page, problems, context } = await newWindow(parts.browser, { colorScheme: 'dark' });
  await seedProfile(page, {});
  await openApp(page, parts.host.url);
  await page.getByRole('button', { name: '使用 API Key 直接进入' }).click();
  await page.locator('.settings__title', { hasText: '模型设置' }).waitFor();
  await page.getByRole('radio', { name: 'Ollama' }).click();
  assert.equal(await page.locator('.settings input[name=endpoint]').inputValue(), 'http://127.0.0.1:11434/v1');

  parts.models.models(['qwen3:8b', 'llama3.1:8b']);
  await page.locator('.settings input[name=endpoint]').fill(parts.models.apiBase);
  await page.getByRole('option', { name: 'qwen3:8b' }).click();
  await page.locator('.set-field__desc', { hasText: '本机服务无需 Key' }).waitFor();
  parts.models.script({ text: '好' });
  await page.getByRole('button', { name: '测试连接' }).click();
  await page.locator('.probe-result--ok', { hasText: '在线' }).waitFor();
  assert.equal(parts.models.requests.at(-1).headers.authorization, undefined);
  await shotAs(page, 'providers-local-dark');

  // And a turn runs on it with no key stored.
  await page.keyboard.press('Escape');
  await page.locator('.settings').waitFor({ state: 'detached' });
  parts.models.script({ text: '本机模型在此。' });
  await page.locator('.composer__input').fill('你好');
  await page.locator('.composer__input').press('Enter');
  await page.locator('.msg--assistant .md', { hasText: '本机模型在此。' }).waitFor({ timeout: 20_000 });
  assert.equal(parts.models.requests.at(-1).body.model, 'qwen3:8b');

  // Set up once, it is kept: the next start goes past the sign-in gate with no key stored.
  await settled(page);
  await page.reload();
  await page.locator('.composer').waitFor();
  assert.equal(await page.locator('.gate').count(), 0);
  assert.equal(await page.locator('.model-picker .chip__text').innerText(), 'qwen3:8b');

  assert.deepEqual(problems, []);
  await context.close();
});
