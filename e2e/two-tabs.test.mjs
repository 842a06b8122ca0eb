// Two tabs of the browser mode share one local storage. The tab opened first keeps saving; a
// later tab saves nothing (its snapshot would replace the first tab's conversations), says why,
// and takes over from what the first tab saved once that tab is closed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  hostBrowserAndModels,
  dismissReleaseNotice,
  invoke,
  newWindow,
  openApp,
  savedState,
  seedSnapshot,
  settled,
  shot,
  waitForSaved,
} from './lib/app.mjs';

const MODEL = 'scripted-tabs';
const parts = hostBrowserAndModels();

/** The first tab, past the gate with a key for the scripted model stored. */
async function enter(page) {
  await openApp(page, parts.host.url);
  await dismissReleaseNotice(page);
  await invoke(page, 'credential_set', { key: `provider.openai_compatible.${parts.models.apiBase}.${MODEL}`, secret: 'sk-tabs' });
  const gate = page.getByRole('button', { name: '使用 API Key 直接进入' });
  if (await gate.isVisible().catch(() => false)) {
    await gate.click();
    await page.locator('.gate').waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
  }
}

const stored = (page) => savedState(page);
const ids = async (page) => ((await stored(page))?.conversations ?? []).map((c) => c.id);
const conv = (id, title) => ({
  id,
  title,
  createdAt: 1,
  updatedAt: 1,
  messages: [{ id: `${id}_m`, role: 'user', text: `${title}的内容`, createdAt: 1, streaming: false }],
});

test('a second tab never overwrites the first tab’s conversations, and takes over when the first closes', async () => {
  const { page: first, context } = await newWindow(parts.browser);
  const provider = { kind: 'openai_compatible', endpoint: parts.models.apiBase, modelId: MODEL, timeoutSecs: 60 };
  await seedSnapshot(context, {
    conversations: [conv('c_seed', '原有会话')],
    activeConversationId: 'c_seed',
    settings: { provider, modelId: MODEL },
  });
  await enter(first);

  const second = await context.newPage();
  await openApp(second, parts.host.url);
  await second.locator('.sidebar__new').waitFor();

  // The first tab starts a conversation and saves it.
  const before = await ids(first);
  await first.locator('.sidebar__new').click();
  await waitForSaved(first, (state) => state.conversations.length > before.length);
  const saved = await ids(first);
  const added = saved.filter((id) => !before.includes(id));
  assert.equal(added.length, 1);

  // The second tab's own state changes too (its button reached under the notice): were it to
  // save, its snapshot, which never saw the new conversation, would replace the first tab's.
  await second.locator('.sidebar__new').dispatchEvent('click');
  await second.locator('.sidebar__new').dispatchEvent('click');
  await sleep(2500);
  assert.deepEqual(await ids(first), saved);

  await first.reload();
  await first.waitForSelector('.app');
  assert.deepEqual(await ids(first), saved);

  // The tab that writes nothing says why. The writing role is free while a tab reloads, so the
  // reload may have handed it to the other tab: one of the two says so, never both.
  const notice = (page) => page.getByRole('dialog', { name: '已在其他标签页打开' });
  let reader = null;
  for (let i = 0; i < 100 && !reader; i++) {
    const [a, b] = [await notice(first).count(), await notice(second).count()];
    assert.ok(a + b <= 1, 'both tabs say another one writes');
    if (a + b === 1) reader = a ? first : second;
    else await sleep(200);
  }
  assert.ok(reader, 'neither tab says that another one writes');
  await settled(reader);
  await shot(reader, 'second-tab-notice');

  // Once the first tab is gone, the second starts again from what it saved and saves from then on.
  await first.close();
  await second.waitForFunction(() => !document.querySelector('[aria-label="已在其他标签页打开"]') && document.querySelector('.app'), null, {
    timeout: 15_000,
  });
  await second
    .waitForFunction((n) => document.querySelectorAll('.conv-item').length >= n, saved.length, { timeout: 15_000 })
    .catch(() => {});
  assert.ok((await ids(second)).includes(added[0]));
  // Its own change is saved now: it opens the earlier conversation (a second "新任务" would only
  // reuse the empty one the first tab made).
  await second.locator('.conv-item', { hasText: '原有会话' }).click();
  await waitForSaved(second, (state) => state.activeConversationId === 'c_seed');
  assert.ok((await ids(second)).includes(added[0]));
  await context.close();
});
