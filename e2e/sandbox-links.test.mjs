// The sandbox against links inside the workspace, through the real Host: a write whose path
// reads as inside but leads outside (a linked folder, a dangling link) is refused, and nothing
// lands outside; a link that stays inside is written through.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { hostBrowserAndModels, newWindow, openWithModel, send } from './lib/app.mjs';

const parts = hostBrowserAndModels();
const SANDBOX_TEXT = '沙箱模式：路径在工作区与 Quvera 存储位之外，已拦截';

function workspaceWithLinks() {
  const base = mkdtempSync(join(tmpdir(), 'quvera-links-'));
  const workspace = join(base, 'ws');
  const outside = join(base, 'outside');
  mkdirSync(join(workspace, 'real'), { recursive: true });
  mkdirSync(outside);
  symlinkSync(outside, join(workspace, 'linked'));
  symlinkSync(join(outside, 'planted.txt'), join(workspace, 'dangling.txt'));
  symlinkSync('real', join(workspace, 'alias'));
  return { workspace, outside };
}

const cases = [
  ['a linked folder', 'filesystem.write', 'linked/out.txt', 'out.txt'],
  ['a dangling link', 'filesystem.write', 'dangling.txt', 'planted.txt'],
  ['a linked folder', 'filesystem.append', 'linked/log.txt', 'log.txt'],
];

for (const [name, tool, path, landed] of cases) {
  test(`with the sandbox on, ${tool} through ${name} is refused and nothing lands outside`, async () => {
    const { page, context } = await newWindow(parts.browser);
    const { workspace, outside } = workspaceWithLinks();
    await openWithModel(page, parts, { workspacePath: workspace, executionMode: 'full_access', sandbox: true });
    const before = parts.models.requests.length;
    parts.models.script({ toolCall: { name: tool, args: { path, content: '越界内容' } } }, { text: '已处理。' });
    await send(page, '写一个文件');
    await page.locator('.msg--assistant .md', { hasText: '已处理。' }).waitFor();
    assert.equal(existsSync(join(outside, landed)), false);
    const told = JSON.stringify(parts.models.requests.slice(before).map((r) => r.body?.messages ?? []));
    assert.ok(told.includes(SANDBOX_TEXT), told.slice(-600));
    await context.close();
  });
}

test('with the sandbox on, a link that stays inside the workspace is written through', async () => {
  const { page, context } = await newWindow(parts.browser);
  const { workspace } = workspaceWithLinks();
  await openWithModel(page, parts, { workspacePath: workspace, executionMode: 'full_access', sandbox: true });
  parts.models.script({ toolCall: { name: 'filesystem.write', args: { path: 'alias/in.txt', content: '里面' } } }, { text: '写好了。' });
  await send(page, '写一个文件');
  await page.locator('.msg--assistant .md', { hasText: '写好了。' }).waitFor();
  assert.equal(readFileSync(join(workspace, 'real', 'in.txt'), 'utf8'), '里面');
  await context.close();
});
