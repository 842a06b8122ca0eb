// A snapshot damaged inside a message (a null in its trace or artifact list) or in a plan must
// not show the crash screen on every start: the damaged entries are left out, the rest of the
// conversation shows, and the original text is kept in a named file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startServe } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';
import { dismissReleaseNotice, newWindow, openApp, seedSnapshot, settled, shot, waitForSaved } from './lib/app.mjs';

let host;
let browser;

before(async () => {
  host = await startServe();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

const trace = (label) => ({ kind: 'tool', label, at: 1 });
const reply = (id, extra) => ({ id, role: 'assistant', text: `${id} 的回答`, createdAt: 1, streaming: false, ...extra });
const conversation = (messages) => ({
  id: 'c_damaged',
  title: '受损的会话',
  createdAt: 1,
  updatedAt: 1,
  messages: [{ id: 'm_user', role: 'user', text: '整理周报', createdAt: 1, streaming: false }, ...messages],
});

const cases = [
  ['a null in a trace', { conversations: [conversation([reply('m_trace', { trace: [trace('读取文件'), null, 7, { kind: 'tool' }] })])] }],
  [
    'a null in an artifact list',
    { conversations: [conversation([reply('m_art', { artifacts: [null, { path: '/tmp/a.md', name: 'a.md', size: 3 }, { name: 5 }] })])] },
  ],
  [
    'a malformed plan',
    {
      conversations: [conversation([reply('m_plan')])],
      taskPlans: {
        c_damaged: { goal: 5, tasks: null },
        t_2: { goal: '计划', tasks: [null, { id: 'p1', title: '第一步', dependsOn: null, state: 'done' }] },
      },
    },
  ],
];

for (const [name, damage] of cases) {
  test(`a snapshot with ${name} starts with the conversation shown and the original kept`, async () => {
    const { page, context, problems } = await newWindow(browser);
    const snapshot = { activeConversationId: 'c_damaged', view: 'chat', ...damage };
    await seedSnapshot(context, snapshot);
    await page.goto(host.url);
    await page.waitForSelector('.app, .crash', { timeout: 15_000 });
    assert.equal(await page.locator('.crash').count(), 0, `crash screen: ${problems.join('\n')}`);
    await openApp(page, host.url);
    await dismissReleaseNotice(page);
    await page.locator('.msg--user .msg__bubble', { hasText: '整理周报' }).waitFor();
    await page.locator('.msg', { hasText: '的回答' }).first().waitFor();
    const notice = page.locator('.save-notice[aria-label="数据修复"]');
    await notice.locator('.save-notice__path').waitFor();
    const path = await notice.locator('.save-notice__path').innerText();
    // The copy is the seeded text itself (which carries the seed's own mark).
    const { e2eSeed: _seed, ...kept } = JSON.parse(readFileSync(path, 'utf8'));
    assert.deepEqual(kept, snapshot);
    await settled(page);
    await shot(page, `damaged-snapshot-${name.replace(/\W+/g, '-')}`);

    // The repaired snapshot is what the next start reads: no crash and nothing left to repair.
    // Nothing else changes here: the repaired state must be written all the same.
    await waitForSaved(page, (state) => state.conversations.some((c) => c.id === 'c_damaged'));
    await page.reload();
    await page.locator('.msg--user .msg__bubble', { hasText: '整理周报' }).waitFor();
    assert.equal(await page.locator('.crash').count(), 0);
    assert.equal(
      await page.locator('.save-notice[aria-label="数据修复"]').count(),
      0,
      await page
        .locator('.save-notice')
        .allInnerTexts()
        .then((t) => t.join('\n')),
    );
    await context.close();
  });
}
