import * as nodeFs from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { installDiskHost } from './testing/diskHost';
import { toolContext } from './testing/context';
import { toolExecutor } from './index';
import { resetBridgeCachesForTests } from '../../host/hostBridge';
import { SANDBOX_TEXT } from './paths';

const host = installDiskHost();
const run = toolExecutor.execute;

beforeEach(() => {
  host.reset();
  resetBridgeCachesForTests();
});

function ws(): string {
  const dir = host.path('ws');
  nodeFs.mkdirSync(dir, { recursive: true });
  return dir;
}

function manifestLines(): any[] {
  const file = host.path('backups', 'manifest.jsonl');
  if (!nodeFs.existsSync(file)) return [];
  return nodeFs
    .readFileSync(file, 'utf8')
    .trim()
    .split('\n')
    .filter((l) => l.startsWith('{'))
    .map((l) => JSON.parse(l));
}

describe('filesystem.write', () => {
  it('writes a second report beside the first instead of replacing it', async () => {
    const ctx = toolContext({ workspacePath: ws() });
    const first = await run('filesystem.write', { path: 'report.md', content: '# 一' }, ctx);
    const second = await run('filesystem.write', { path: 'report.md', content: '# 二' }, ctx);
    // Neither write replaced a file, so neither summary may speak of a backup.
    expect(first.summary).toBe(`已写入 ${join(ws(), 'report.md')}（3 字符）`);
    expect(second).toEqual({ ok: true, summary: `已写入 ${join(ws(), 'report-2.md')}（3 字符）` });
    expect(nodeFs.readFileSync(join(ws(), 'report.md'), 'utf8')).toBe('# 一');
    expect(nodeFs.readFileSync(join(ws(), 'report-2.md'), 'utf8')).toBe('# 二');
    expect(manifestLines()).toEqual([]);
    expect(ctx.artifacts.artifacts.map((a) => a.name)).toEqual(['report.md', 'report-2.md']);
    expect(ctx.actions).toContainEqual({
      type: 'task_preview_set',
      title: 'report-2.md',
      html: null,
      text: '# 二',
      path: join(ws(), 'report-2.md'),
      url: null,
    });
  });

  it('gives written and appended files their size in bytes, not characters', async () => {
    const ctx = toolContext({ workspacePath: ws() });
    await run('filesystem.write', { path: 'zh.txt', content: '你好 ok' }, ctx);
    expect(ctx.artifacts.artifacts[0].size).toBe(nodeFs.statSync(join(ws(), 'zh.txt')).size);
    expect(ctx.artifacts.artifacts[0].size).toBe(9);
    await run('filesystem.append', { path: 'zh.txt', content: '世界' }, ctx);
    expect(ctx.artifacts.artifacts[0].size).toBe(15);
  });

  it('overwrites on request after a numbered backup and one manifest line', async () => {
    const ctx = toolContext({ workspacePath: ws() });
    const target = join(ws(), 'notes.txt');
    nodeFs.writeFileSync(target, 'old text');
    const result = await run('filesystem.write', { path: target, content: 'new', overwrite: true }, ctx);
    expect(result.summary).toBe(`已写入 ${target}（3 字符，按 overwrite 指令覆盖原文件，覆盖前已自动备份）`);
    expect(nodeFs.readFileSync(target, 'utf8')).toBe('new');
    const [entry, ...more] = manifestLines();
    expect(more).toEqual([]);
    const day = new Date().toISOString().slice(0, 10);
    expect(entry).toMatchObject({ runId: ctx.runId, goal: '整理周报', path: target, size: 8 });
    expect(entry.backup).toBe(host.path('backups', day, ctx.runId, '1_notes.txt'));
    expect(nodeFs.readFileSync(entry.backup, 'utf8')).toBe('old text');
  });

  it('starts a new manifest rather than rewriting one it can only read in part', async () => {
    const ctx = toolContext({ workspacePath: ws() });
    const old = `${'{"ts":1}\n'.repeat(470_000)}`;
    nodeFs.mkdirSync(host.path('backups'), { recursive: true });
    nodeFs.writeFileSync(host.path('backups', 'manifest.jsonl'), old);
    nodeFs.writeFileSync(join(ws(), 'x.txt'), 'before');
    await run('filesystem.write', { path: 'x.txt', content: 'after', overwrite: true }, ctx);
    const kept = nodeFs.readdirSync(host.path('backups')).filter((n) => /^manifest-\d+\.jsonl$/.test(n));
    expect(kept).toHaveLength(1);
    expect(nodeFs.readFileSync(host.path('backups', kept[0]), 'utf8')).toBe(old);
    expect(manifestLines()).toEqual([expect.objectContaining({ path: join(ws(), 'x.txt') })]);
  });

  it('treats only the value true as an overwrite', async () => {
    const ctx = toolContext({ workspacePath: ws() });
    await run('filesystem.write', { path: 'a.md', content: '1' }, ctx);
    const result = await run('filesystem.write', { path: 'a.md', content: '2', overwrite: 'true' }, ctx);
    expect(result.summary).toContain('a-2.md');
  });

  it('refuses a short unfinished page over a complete one, but not a complete page', async () => {
    const ctx = toolContext({ workspacePath: ws() });
    const target = join(ws(), 'site.html');
    const page = `<html><body>${'x'.repeat(10000 - 26)}</body></html>`;
    nodeFs.writeFileSync(target, page);
    const partial = '<html><body>' + 'y'.repeat(988);
    const refused = await run('filesystem.write', { path: target, content: partial, overwrite: true }, ctx);
    expect(refused).toEqual({
      ok: false,
      summary: `拒绝覆盖：${target} 已是完整 HTML（10000 字符），而本次内容仅 1000 字符且未闭合。请改用 filesystem.append 续写，或先用 filesystem.read 读全文再整体重写。`,
    });
    expect(nodeFs.readFileSync(target, 'utf8')).toBe(page);
    const small = '<html><body>ok</body></html>';
    expect((await run('filesystem.write', { path: target, content: small, overwrite: true }, ctx)).ok).toBe(true);
    expect(nodeFs.readFileSync(target, 'utf8')).toBe(small);
  });

  it('removes a fence around the whole file and says so; the preview gets a scrolling background', async () => {
    const ctx = toolContext({ workspacePath: ws() });
    const content = '```html\n<html><body style="background-attachment :FIXED">x</body></html>\n```';
    const result = await run('filesystem.write', { path: 'p.html', content }, ctx);
    expect(result.summary).toMatch(/；已剥离首尾 markdown 围栏）$/);
    expect(nodeFs.readFileSync(join(ws(), 'p.html'), 'utf8')).toBe('<html><body style="background-attachment :FIXED">x</body></html>');
    const preview = ctx.actions.find((a) => a.type === 'task_preview_set') as any;
    expect(preview.html).toBe('<html><body style="background-attachment: scroll">x</body></html>');
  });

  it('tracks eight artifacts per turn and no more', async () => {
    const ctx = toolContext({ workspacePath: ws() });
    for (let i = 1; i <= 9; i++) await run('filesystem.write', { path: `f${i}.css`, content: `a${i}` }, ctx);
    expect(ctx.artifacts.artifacts.map((a) => a.name)).toEqual([
      'f1.css',
      'f2.css',
      'f3.css',
      'f4.css',
      'f5.css',
      'f6.css',
      'f7.css',
      'f8.css',
    ]);
    expect(nodeFs.existsSync(join(ws(), 'f9.css'))).toBe(true);
  });

  it('keeps a climbing relative path inside the sandbox', async () => {
    const ctx = toolContext({ workspacePath: ws(), sandbox: true });
    await expect(run('filesystem.write', { path: '../../../escape.txt', content: 'x' }, ctx)).rejects.toThrow(SANDBOX_TEXT);
    await expect(run('filesystem.write', { path: 'inside/ok.txt', content: 'x' }, ctx)).resolves.toMatchObject({ ok: true });
  });
});

describe('filesystem.append', () => {
  it('never drops the part of a long file past the default read limit', async () => {
    const ctx = toolContext({ workspacePath: ws() });
    const target = join(ws(), 'long.md');
    const body = 'z'.repeat(3 * 1024 * 1024);
    nodeFs.writeFileSync(target, body);
    const result = await run('filesystem.append', { path: 'long.md', content: 'END' }, ctx);
    expect(result.summary).toBe(`已追加 3 字符到 ${target}（全文现 ${body.length + 3} 字符）`);
    expect(nodeFs.statSync(target).size).toBe(body.length + 3);
    expect(manifestLines()).toHaveLength(1);
  });

  it('creates a missing file', async () => {
    const ctx = toolContext({ workspacePath: ws() });
    await run('filesystem.append', { path: 'new.txt', content: 'a' }, ctx);
    await run('filesystem.append', { path: 'new.txt', content: 'b' }, ctx);
    expect(nodeFs.readFileSync(join(ws(), 'new.txt'), 'utf8')).toBe('ab');
  });
});

describe('reading, listing and backups', () => {
  it('reads the end of a long file', async () => {
    const ctx = toolContext({ workspacePath: ws() });
    nodeFs.writeFileSync(join(ws(), 'r.txt'), 'h'.repeat(6000) + 't'.repeat(4000));
    const result = await run('filesystem.read', { path: join(ws(), 'r.txt') }, ctx);
    expect(result.summary).toBe(`…(截断)\n${'t'.repeat(4000)}`);
  });

  it('lists a folder and searches by name', async () => {
    const ctx = toolContext({ workspacePath: ws() });
    nodeFs.mkdirSync(join(ws(), 'sub'));
    nodeFs.writeFileSync(join(ws(), 'sub', 'Plan.md'), 'abc');
    expect((await run('filesystem.list', {}, ctx)).summary).toBe('[目录] sub (0B)');
    expect((await run('filesystem.list', { folder: join(ws(), 'sub') }, ctx)).summary).toBe('[文件] Plan.md (3B)');
    expect((await run('filesystem.search', { query: 'plan' }, ctx)).summary).toBe(join(ws(), 'sub', 'Plan.md'));
    expect((await run('filesystem.search', { query: 'none' }, ctx)).summary).toBe('（无匹配文件）');
  });

  it('lists backups newest first and restores one', async () => {
    const ctx = toolContext({ workspacePath: ws() });
    const target = join(ws(), 'doc.txt');
    nodeFs.writeFileSync(target, 'v1');
    await run('filesystem.write', { path: target, content: 'v2', overwrite: true }, ctx);
    await run('filesystem.write', { path: target, content: 'v3', overwrite: true }, ctx);
    nodeFs.appendFileSync(host.path('backups', 'manifest.jsonl'), 'not json\n');
    const list = (await run('backup.list', { query: 'DOC' }, ctx)).summary.split('\n');
    expect(list).toHaveLength(2);
    expect(list[0]).toMatch(new RegExp(`^\\[.+\\] ${target} → .+2_doc\\.txt$`));
    expect((await run('backup.list', { query: 'nothing-like-it' }, ctx)).summary).toBe('（暂无备份记录）');

    const first = manifestLines()[0].backup;
    expect(await run('backup.restore', { backup: first }, ctx)).toEqual({ ok: false, summary: '请提供恢复目标路径 to' });
    expect((await run('backup.restore', { backup: first, to: target }, ctx)).summary).toBe(`已恢复 ${first} → ${target}`);
    expect(nodeFs.readFileSync(target, 'utf8')).toBe('v1');
    expect((await run('backup.read', { backup: first }, ctx)).summary).toBe('v1');
  });
});

describe('workspace.preview and the executor frame', () => {
  it.each([
    [{ html: '<p>x</p>', title: 'T' }, true, '已在右侧"任务展区"渲染 HTML 预览。'],
    [{ url: 'https://example.com/' }, true, '已在右侧"任务展区"打开网页。'],
    [{ url: 'javascript:alert(1)' }, false, 'workspace.preview 的 url 只支持 http/https 网址。'],
    [{}, false, 'workspace.preview 需要 path/html/url 之一。'],
  ])('preview %j', async (args, ok, summary) => {
    expect(await run('workspace.preview', args, toolContext())).toEqual({ ok, summary });
  });

  it('shows a file from disk', async () => {
    const ctx = toolContext({ workspacePath: ws() });
    const file = join(ws(), 'a.html');
    nodeFs.writeFileSync(file, '<b>hi</b>');
    const result = await run('workspace.preview', { path: file }, ctx);
    expect(result.summary).toBe(`已在右侧"任务展区"展示 ${file}（读取磁盘完整文件；HTML 可交互，文档可点"编辑"直接改）。`);
    expect(ctx.actions).toEqual([{ type: 'task_preview_set', title: 'a.html', html: '<b>hi</b>', text: null, path: file, url: null }]);
  });

  it('refuses arguments too large for one bridge message before touching the Host', async () => {
    const calls = host.calls.length;
    const result = await run('clipboard.write', { text: '字'.repeat(4_000_000) }, toolContext());
    expect(result).toEqual({ ok: false, summary: 'clipboard.write 的参数过大（约 12000011 字节），请拆分后分多次调用。' });
    expect(host.calls.length).toBe(calls);
  });

  it('answers an unknown name and turns Host failures into thrown messages', async () => {
    expect(await run('filesystem.delete', {}, toolContext())).toEqual({ ok: false, summary: '未实现工具 filesystem.delete' });
    await expect(run('filesystem.read', { path: host.path('missing.txt') }, toolContext())).rejects.toThrow(/no such file/i);
    await expect(run('filesystem.write', { path: 'x.txt', content: 'a' }, toolContext())).resolves.toMatchObject({ ok: true });
  });
});

describe('the sandbox and links inside the workspace', () => {
  // A folder outside both allowed places, reached through links the agent (or anyone) left in
  // the workspace. Every tool that writes must judge the place the write lands, not the text.
  function plant(): { outside: string; ctx: ReturnType<typeof toolContext> } {
    const outside = host.path('..', 'outside');
    nodeFs.mkdirSync(outside, { recursive: true });
    nodeFs.symlinkSync(outside, join(ws(), 'linked'));
    nodeFs.symlinkSync(join(outside, 'planted.txt'), join(ws(), 'dangling.txt'));
    nodeFs.symlinkSync(join(outside, 'report-2.md'), join(ws(), 'report-2.md'));
    nodeFs.writeFileSync(join(ws(), 'report.md'), '# 一');
    return { outside, ctx: toolContext({ workspacePath: ws(), sandbox: true }) };
  }

  const escapes: [string, string, Record<string, unknown>, string][] = [
    ['a linked folder', 'filesystem.write', { path: 'linked/out.txt', content: 'x' }, 'out.txt'],
    ['a linked folder, absolute', 'filesystem.write', { path: '@ws/linked/out.txt', content: 'x' }, 'out.txt'],
    ['a dangling link', 'filesystem.write', { path: 'dangling.txt', content: 'x' }, 'planted.txt'],
    ['a numbered copy that is a link', 'filesystem.write', { path: 'report.md', content: '# 二' }, 'report-2.md'],
    ['a climb after a link', 'filesystem.write', { path: 'linked/../linked/out.txt', content: 'x' }, 'out.txt'],
    ['an append', 'filesystem.append', { path: 'linked/out.txt', content: 'x' }, 'out.txt'],
    ['an append through a dangling link', 'filesystem.append', { path: 'dangling.txt', content: 'x' }, 'planted.txt'],
  ];
  it.each(escapes)('refuses a write through %s', async (_name, tool, args, landed) => {
    const { outside, ctx } = plant();
    const given = { ...args, path: String(args.path).replace('@ws', ws()) };
    await expect(run(tool, given, ctx)).rejects.toThrow(SANDBOX_TEXT);
    expect(nodeFs.existsSync(join(outside, landed))).toBe(false);
  });

  it('refuses a restore through a link', async () => {
    const { outside, ctx } = plant();
    const copy = host.path('backups', 'kept.txt');
    nodeFs.mkdirSync(host.path('backups'), { recursive: true });
    nodeFs.writeFileSync(copy, 'kept');
    await expect(run('backup.restore', { backup: copy, to: join(ws(), 'linked', 'kept.txt') }, ctx)).rejects.toThrow(SANDBOX_TEXT);
    expect(nodeFs.existsSync(join(outside, 'kept.txt'))).toBe(false);
  });

  it('still writes where the links stay inside, and into a workspace that is itself a link', async () => {
    const { ctx } = plant();
    nodeFs.mkdirSync(join(ws(), 'real'));
    nodeFs.symlinkSync(join(ws(), 'real'), join(ws(), 'alias'));
    await expect(run('filesystem.write', { path: 'alias/in.txt', content: 'x' }, ctx)).resolves.toMatchObject({ ok: true });
    expect(nodeFs.readFileSync(join(ws(), 'real', 'in.txt'), 'utf8')).toBe('x');
    const aliasWs = host.path('ws-alias');
    nodeFs.symlinkSync(ws(), aliasWs);
    const viaAlias = toolContext({ workspacePath: aliasWs, sandbox: true });
    await expect(run('filesystem.write', { path: 'through-alias.txt', content: 'x' }, viaAlias)).resolves.toMatchObject({ ok: true });
    expect(nodeFs.existsSync(join(ws(), 'through-alias.txt'))).toBe(true);
  });
});
