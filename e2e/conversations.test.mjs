// Managing and keeping conversations as a person would: the model titles the first exchange, the
// last answer is regenerated with the old one kept, a rename survives a reload, and the
// conversation leaves the program as Markdown and as HTML that read back whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { hostBrowserAndModels, newWindow, openWithModel, send } from './lib/app.mjs';

const parts = hostBrowserAndModels();

const ANSWER = [
  '目录里有两个脚本：',
  '',
  '| 文件 | 作用 |',
  '|---|---|',
  '| backup.sh | 每日备份 |',
  '| clean.sh | 清理旧档 |',
  '',
  '```sh',
  'tar czf "/srv/backup/$(date +%F).tgz" /home',
  '```',
].join('\n');

/**
 * Browser mode has no native save dialog: the test answers it with a path, as a user choosing a
 * file would; the file is then written by the Host for real.
 */
async function answerSaveDialog(page, path) {
  await page.evaluate((p) => {
    window.__QUVERA__.dialog.save = async () => p;
  }, path);
}

async function conversationMenu(page, title) {
  await page.locator('.sidebar .conv-item', { hasText: title }).click({ button: 'right' });
  return page.getByRole('menu');
}

async function waitForFile(path) {
  for (let i = 0; i < 100 && !existsSync(path); i++) await new Promise((r) => setTimeout(r, 100));
  return readFileSync(path, 'utf8');
}

test('a conversation gets a written title, a regenerated answer, a new name, and exports as Markdown and HTML', async () => {
  const { page, problems, context } = await newWindow(parts.browser);
  const workspace = mkdtempSync(join(tmpdir(), 'quvera-conv-ws-'));
  await openWithModel(page, parts, { workspacePath: workspace, executionMode: 'full_access' });
  parts.models.reset();
  parts.models.title('备份脚本盘点');
  parts.models.script({ text: '先看目录。', toolCall: { name: 'filesystem.list', args: { path: workspace } } }, { text: ANSWER });
  await send(page, '看看有哪些备份脚本\n列个表');
  const answer = page.locator('.msg--assistant').last();
  await answer.locator('.md table').waitFor();

  // The first exchange gives the title, from one call apart from the turn's own.
  await page.locator('.sidebar .conv-item__title', { hasText: '备份脚本盘点' }).waitFor();
  assert.equal(parts.models.titleRequests.length, 1);
  const out = mkdtempSync(join(tmpdir(), 'quvera-export-'));

  // Export: Markdown with the trace (the tool call among it) folded, then HTML.
  await answerSaveDialog(page, join(out, 'chat.md'));
  await (await conversationMenu(page, '备份脚本盘点')).getByRole('menuitem', { name: '导出为 Markdown' }).click();
  const md = await waitForFile(join(out, 'chat.md'));
  assert.match(md, /^# 备份脚本盘点\n/);
  assert.match(md, /^## 用户 · .*\n\n看看有哪些备份脚本\n列个表$/m);
  assert.match(md, /\| backup\.sh \| 每日备份 \|/);
  assert.match(md, /```sh\ntar czf .*\n```/);
  assert.match(md, /<details>\n<summary>Agent Trace（\d+ 步）<\/summary>[\s\S]*<\/details>/);
  assert.match(md, /^- \*\*tool\*\* .*(filesystem\.list|列出)/m);

  await answerSaveDialog(page, join(out, 'chat.html'));
  await (await conversationMenu(page, '备份脚本盘点')).getByRole('menuitem', { name: '导出为 HTML' }).click();
  const html = await waitForFile(join(out, 'chat.html'));
  assert.match(html, /^<!doctype html>/);
  assert.match(html, /<td>backup\.sh<\/td><td>每日备份<\/td>/);
  assert.match(html, /<code class="language-sh">tar czf &quot;\/srv\/backup\/\$\(date \+%F\)\.tgz&quot; \/home<\/code>/);
  assert.match(html, /<details class="trace"><summary>Agent Trace/);
  assert.doesNotMatch(html, /<script|<link|src=/i);

  // Regenerate: the new answer streams in, the old one is a version away.
  parts.models.script({ text: '第二个回答：只有 backup.sh 是备份脚本。' });
  await answer.hover();
  await answer.getByTitle('重新生成').click();
  await answer.locator('.md', { hasText: '第二个回答' }).waitFor();
  assert.equal(await answer.locator('.msg__versions-at').innerText(), '2 / 2');
  await answer.getByTitle('上一个版本').click();
  await answer.locator('.md table').waitFor();
  assert.equal(await answer.locator('.msg__versions-at').innerText(), '1 / 2');
  const sent = parts.models.requests.at(-1).body.messages;
  assert.equal(sent.at(-1).content.includes('看看有哪些备份脚本'), true, 'the same question went again');
  assert.equal(JSON.stringify(sent).includes('第二个回答'), false);

  // Rename in place; the name and both answers survive a reload.
  await (await conversationMenu(page, '备份脚本盘点')).getByRole('menuitem', { name: '重命名' }).click();
  const field = page.getByLabel('对话名称');
  await field.fill('我的备份');
  await field.press('Enter');
  await page.locator('.sidebar .conv-item__title', { hasText: '我的备份' }).waitFor();
  await page.waitForTimeout(1500);
  await page.reload();
  await page.locator('.sidebar .conv-item__title', { hasText: '我的备份' }).waitFor();
  await page.locator('.sidebar .conv-item', { hasText: '我的备份' }).click();
  assert.equal(await page.locator('.msg--assistant').last().locator('.msg__versions-at').innerText(), '2 / 2');

  // After the regenerate and the rename: the same file name again does not overwrite, the
  // first free variant is taken, and the earlier answer is kept in it.
  await answerSaveDialog(page, join(out, 'chat.md'));
  await (await conversationMenu(page, '我的备份')).getByRole('menuitem', { name: '导出为 Markdown' }).click();
  const again = await waitForFile(join(out, 'chat-2.md'));
  assert.match(again, /^# 我的备份\n/);
  assert.match(
    again,
    /第二个回答：只有 backup\.sh 是备份脚本。[\s\S]*<summary>较早的回答 1 · [^<]*<\/summary>\n\n先看目录。[\s\S]*\| backup\.sh \|/,
  );
  assert.deepEqual(problems, []);
  await context.close();
});

test('a narrow window folds the inspector, and a search hit opens its conversation at the message found', async () => {
  const messages = [];
  for (let i = 0; i < 40; i++) {
    const word = i === 8 ? '，顺便说说独角兽' : '';
    messages.push({
      id: `m_q${i}`,
      role: 'user',
      text: `第 ${i + 1} 个问题${word}`,
      createdAt: 1_700_000_000_000 + i * 2000,
      streaming: false,
    });
    const lines = Array.from({ length: 12 }, (_, l) => `第 ${l + 1} 行回答`).join('\n\n');
    messages.push({ id: `m_a${i}`, role: 'assistant', text: lines, createdAt: 1_700_000_000_000 + i * 2000 + 1000, streaming: false });
  }
  const conversations = [
    { id: 'c_long', title: '很长的对话', createdAt: 1_700_000_000_000, updatedAt: 1_700_000_100_000, messages },
    {
      id: 'c_short',
      title: '短对话',
      createdAt: 1_700_000_300_000,
      updatedAt: 1_700_000_300_000,
      messages: [{ id: 'm_s', role: 'user', text: '你好', createdAt: 1_700_000_300_000, streaming: false }],
    },
  ];
  const { page, problems, context } = await newWindow(parts.browser, { viewport: { width: 1024, height: 700 } });
  await openWithModel(page, parts, {}, 'e2e-model', { conversations, activeConversationId: 'c_short', inspectorOpen: true });

  // Three columns would leave the chat too narrow: the inspector is folded, its toggle still there.
  await page.locator('.chat').waitFor();
  assert.equal(await page.locator('.inspector').count(), 0);
  // Wide again, the inspector the width folded comes back; narrow again, it folds again.
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.locator('.inspector').waitFor();
  await page.setViewportSize({ width: 1024, height: 700 });
  await page.waitForFunction(() => !document.querySelector('.inspector'));
  const toggle = page.locator('.topbar button[title^="检查器"]');
  await toggle.click();
  await page.locator('.inspector').waitFor();
  await toggle.click();
  await page.waitForFunction(() => !document.querySelector('.inspector'));
  const footer = await page.locator('.composer').evaluate((el) => el.scrollWidth - el.clientWidth);
  assert.ok(footer <= 1, `the composer overflows by ${footer} px`);

  await page.locator('.sidebar__search').click();
  const palette = page.getByRole('dialog', { name: '命令面板' });
  await palette.locator('input').fill('独角兽');
  await palette.getByText('顺便说说独角兽').waitFor();
  await palette.locator('input').press('Enter');
  const hit = page.locator('#msg-m_q8');
  await hit.waitFor();
  await page.waitForFunction(() => document.getElementById('msg-m_q8')?.classList.contains('msg--hit'));
  // Checked after the messages around it have settled to their heights.
  await page.waitForTimeout(800);
  const inView = (id) =>
    page.evaluate((id) => {
      const box = document.getElementById(id).getBoundingClientRect();
      const port = document.querySelector('.chat__scroll').getBoundingClientRect();
      return box.top >= port.top && box.bottom <= port.bottom;
    }, id);
  assert.ok(await inView('msg-m_q8'), 'the message found is in view');
  assert.equal(await inView('msg-m_a39'), false, 'the conversation did not open at its end');
  assert.deepEqual(problems, []);
  await context.close();
});
