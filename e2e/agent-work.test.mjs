// Working with the agent as a person: a permission dialog that says what will happen where, a
// sent message that is always brought into view, a trace that reads in Chinese and counts what
// it shows, and the built-in browser the palette names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { hostBrowserAndModels, newWindow, openWithModel, send, settled, shot } from './lib/app.mjs';

const parts = hostBrowserAndModels();

const sentToModel = () => JSON.stringify(parts.models.requests.map((r) => r.body?.messages ?? []));

test('the permission dialog names the tool, its risk and where the command runs, and Enter refuses', async () => {
  const { page, problems, context } = await newWindow(parts.browser);
  const workspace = mkdtempSync(join(tmpdir(), 'quvera-work-ws-'));
  await openWithModel(page, parts, { workspacePath: workspace, executionMode: 'request' });
  parts.models.script(
    { toolCall: { name: 'shell.run', args: { command: 'touch made-by-agent', cwd: 'sub' } } },
    { text: '那就先不建了。' },
  );
  await send(page, '建一个文件');

  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  assert.equal(await dialog.locator('.qd-tool__name').innerText(), '执行命令');
  assert.equal(await dialog.locator('.qd-chip').innerText(), '高风险');
  const rows = await dialog.locator('.qd-target__row').allInnerTexts();
  assert.deepEqual(
    rows.map((r) => r.replace(/\s+/g, ' ').trim()),
    ['命令 touch made-by-agent', `文件夹 ${join(workspace, 'sub')}`],
  );
  assert.match(await dialog.innerText(), /“拒绝”只拒绝这一次，下次调用「执行命令」仍会询问/);
  await shot(page, 'permission-shell');

  // The least risky answer has the focus: a stray Enter refuses.
  await page.keyboard.press('Enter');
  await page.locator('.msg--assistant .md', { hasText: '那就先不建了。' }).waitFor();
  assert.match(sentToModel(), /用户拒绝了本次工具授权/);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a sent message is brought into view even when the user had scrolled up', async () => {
  const { page, problems, context } = await newWindow(parts.browser, { viewport: { width: 1024, height: 700 } });
  await openWithModel(page, parts);
  const long = Array.from({ length: 40 }, (_, i) => `第 ${i + 1} 行内容`).join('\n\n');
  for (let i = 1; i <= 3; i++) {
    parts.models.script({ text: long });
    await send(page, `长回答 ${i}`);
    await page.waitForFunction(() => !document.querySelector('.send-btn--stop'));
  }
  const scroller = page.locator('.chat__scroll');
  await scroller.evaluate((el) => el.scrollTo({ top: 0 }));
  await settled(page);
  assert.ok(
    await scroller.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight > 1000),
    'the conversation is scrolled far up',
  );

  parts.models.script({ text: '收到。' });
  await send(page, '这条要看得见');
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'));
  await settled(page);
  const inView = await page.locator('.msg--user', { hasText: '这条要看得见' }).evaluate((el) => {
    const box = el.getBoundingClientRect();
    const port = el.closest('.chat__scroll').getBoundingClientRect();
    return box.top >= port.top && box.bottom <= port.bottom;
  });
  assert.ok(inView, 'the sent message is inside the visible part of the conversation');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a long conversation opens at its end, however tall its messages turn out', async () => {
  const messages = [];
  for (let i = 0; i < 60; i++) {
    messages.push({ id: `m_q${i}`, role: 'user', text: `第 ${i + 1} 个问题`, createdAt: 1_700_000_000_000 + i * 2000, streaming: false });
    const box = Array.from({ length: 30 }, (_, l) => `line_${i}_${l} = compute(${l})`).join('\n');
    messages.push({
      id: `m_a${i}`,
      role: 'assistant',
      text: `第 ${i + 1} 个回答：\n\n\`\`\`python\n${box}\n\`\`\`\n\n完。`,
      createdAt: 1_700_000_000_000 + i * 2000 + 1000,
      streaming: false,
    });
  }
  const conversations = [
    { id: 'c_long', title: '很长的对话', createdAt: 1_700_000_000_000, updatedAt: 1_700_000_200_000, messages },
    {
      id: 'c_short',
      title: '短对话',
      createdAt: 1_700_000_300_000,
      updatedAt: 1_700_000_300_000,
      messages: [{ id: 'm_s', role: 'user', text: '你好', createdAt: 1_700_000_300_000, streaming: false }],
    },
  ];
  const { page, problems, context } = await newWindow(parts.browser, { viewport: { width: 1024, height: 700 } });
  await openWithModel(page, parts, {}, 'e2e-model', { conversations, activeConversationId: 'c_short' });
  await page.locator('.sidebar').getByText('很长的对话').click();
  await page.locator('#msg-m_a59').waitFor();
  await page.waitForTimeout(1500);
  await settled(page);
  const where = await page.locator('.chat__scroll').evaluate((el) => {
    const last = document.getElementById('msg-m_a59').getBoundingClientRect();
    const port = el.getBoundingClientRect();
    return { fromEnd: el.scrollHeight - el.scrollTop - el.clientHeight, lastBottom: last.bottom - port.bottom };
  });
  assert.ok(where.fromEnd < 80, `the view stopped ${where.fromEnd} px above the end`);
  assert.ok(where.lastBottom <= 1, 'the last answer ends inside the view');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a finished trace is folded, counts the rows it shows and names tools in Chinese', async () => {
  const { page, problems, context } = await newWindow(parts.browser);
  const workspace = mkdtempSync(join(tmpdir(), 'quvera-work-ws-'));
  await openWithModel(page, parts, { workspacePath: workspace, executionMode: 'full_access' });
  parts.models.script({ toolCall: { name: 'filesystem.write', args: { path: 'hello.txt', content: 'hello' } } }, { text: '写好了。' });
  await send(page, '写一个文件');
  await page.locator('.msg--assistant .md', { hasText: '写好了。' }).waitFor();
  assert.equal(readFileSync(join(workspace, 'hello.txt'), 'utf8'), 'hello');

  // A finished answer leads with its result: its steps are folded, one click away.
  const trace = page.locator('.msg--assistant').last().locator('.trace');
  const head = trace.locator('.trace__head');
  assert.equal(await head.getAttribute('aria-expanded'), 'false');
  assert.equal(await trace.locator('.trace__item').count(), 0);
  await head.click();
  const rows = await trace.locator('.trace__item').count();
  assert.ok(rows > 0);
  assert.equal(await trace.locator('.trace__meta').innerText(), `${rows} 步`);
  const labels = (await trace.locator('.trace__label').allInnerTexts()).join('\n');
  assert.match(labels, /写入文件/);
  assert.doesNotMatch(labels, /filesystem\.write|→ (failed|completed|running)/);
  await shot(page, 'trace-write');
  assert.deepEqual(problems, []);
  await context.close();
});

test('"打开内置浏览器" opens a web page beside the chat', async () => {
  const site = createServer((req, res) =>
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end('<title>示例站点</title><h1>来自本机的网页</h1>'),
  );
  await new Promise((r) => site.listen(0, '127.0.0.1', r));
  const address = `127.0.0.1:${site.address().port}/start`;
  const { page, problems, context } = await newWindow(parts.browser);
  await openWithModel(page, parts);
  await page.keyboard.press('Control+K');
  await page.getByRole('dialog', { name: '命令面板' }).locator('input').fill('内置浏览器');
  await page.keyboard.press('Enter');

  const bar = page.getByRole('textbox', { name: '网址' });
  await bar.waitFor();
  assert.ok(await bar.evaluate((el) => el === document.activeElement), 'the address field has the focus');
  await bar.fill('javascript:alert(1)');
  await bar.press('Enter');
  assert.equal(await bar.getAttribute('aria-invalid'), 'true');

  await bar.fill(`http://${address}`);
  await bar.press('Enter');
  const frame = page.frameLocator('.zone__frame');
  await frame.locator('h1', { hasText: '来自本机的网页' }).waitFor();
  await shot(page, 'builtin-browser');
  assert.deepEqual(problems, []);
  await context.close();
  await new Promise((r) => site.close(r));
});
