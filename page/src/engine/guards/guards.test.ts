import * as nodeFs from 'node:fs';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startModelServer, type ModelServer } from '../../../../e2e/fixtures/modelServer.mjs';
import { installDiskHost } from '../executor/testing/diskHost';
import { resetBridgeCachesForTests } from '../../host/hostBridge';
import { createStore, prompts, createEngine, type Engine, settingsFor, startTurn, traceLabels } from '../testing/harness';
import { installAgentParts } from '../wiring';
import { claimGoal, NO_PATH_CLAIM, promiseGoal, suspiciousPaths } from './guards';
import { claimedPaths, hasPath } from './words';

const host = installDiskHost();
let server: ModelServer;

beforeAll(async () => {
  server = await startModelServer();
});
afterAll(() => server.close());
let engine: Engine;
beforeEach(() => {
  host.reset();
  resetBridgeCachesForTests();
  engine = createEngine();
  installAgentParts(engine);
});
afterEach(() => server.reset());

async function turn(goal: string) {
  const store = createStore();
  const started = startTurn(engine, store, await settingsFor(server, { executionMode: 'full_access', workspacePath: host.root }), goal);
  await started.done;
  return { store, cid: started.cid, labels: traceLabels(store, started.cid), answer: started.events.at(-1) };
}

describe('promise guard', () => {
  it('re-runs an answer that only promises work on the desktop, once, and joins both answers', async () => {
    server.script({ text: '好的，我马上在桌面创建。' }, { text: '我还没有执行任何操作，暂时无法访问桌面。' });
    const { labels, answer } = await turn('在桌面放一个 todo');
    // The re-run is the same task: the correction and the user's own request, without a new plan.
    expect(prompts(server)[1]).toBe(`${promiseGoal(true)}\n\n【用户的原始请求】在桌面放一个 todo`);
    expect(server.requests).toHaveLength(2);
    expect(labels).toContain('检测到只有文字承诺、没有实际工具调用，正在要求模型立即执行…');
    expect(answer).toEqual({ type: 'done', ok: true, text: '好的，我马上在桌面创建。\n\n我还没有执行任何操作，暂时无法访问桌面。' });
  });

  it('asks for real execution when an action request got no tool', async () => {
    server.script({ text: '完成。' }, { text: '我还没有执行。' });
    const { labels } = await turn('删除旧的日志');
    expect(prompts(server)[1]).toBe(`${promiseGoal(false)}\n\n【用户的原始请求】删除旧的日志`);
    expect(labels).toContain('检测到未调用任何工具的完成性回复，正在要求模型真正执行…');
  });

  it('leaves alone a run that executed a tool, and a plain question', async () => {
    server.script({ toolCall: { name: 'system.time', args: {} } }, { text: '我马上告诉你时间。' });
    await turn('现在几点，打开时钟');
    expect(server.requests).toHaveLength(2);
    server.reset();
    server.script({ text: '这是一个比喻。' });
    await turn('这句话什么意思');
    expect(server.requests).toHaveLength(1);
  });
});

describe('after a refused call', () => {
  async function refusedTurn(goal: string) {
    const store = createStore();
    const settings = await settingsFor(server, { executionMode: 'request', workspacePath: host.root });
    const started = startTurn(engine, store, settings, goal);
    await vi.waitFor(() => expect(store.getState().pendingPermission).not.toBeNull());
    store.getState().pendingPermission!.resolve('deny');
    await started.done;
    return { store, cid: started.cid, answer: started.events.at(-1) };
  }

  it.each([
    ['a report that claims the file anyway', `网页已创建：index.html`],
    ['a promise to do it after all', '好的，我马上重新创建。'],
  ])('the answer stands after %s: one model call hears the refusal, nothing hidden is shown', async (_n, reply) => {
    const page = host.path('index.html');
    server.script({ toolCall: { name: 'filesystem.write', args: { path: page, content: '<html></html>' } } }, { text: reply });
    const { store, cid, answer } = await refusedTurn('在工作区创建一个网页文件');
    expect(server.requests).toHaveLength(2);
    expect(prompts(server)[1]).toContain('用户拒绝了本次工具授权');
    expect(answer).toMatchObject({ text: reply });
    const conv = store.getState().conversations.find((c) => c.id === cid)!;
    expect(JSON.stringify(conv)).not.toContain('系统内部');
    expect(JSON.stringify(store.getState().taskPlans)).not.toContain('系统内部');
    // Nothing was done: the task board must not show the task as complete.
    expect(store.getState().tasks.find((t) => t.cid === cid)).toMatchObject({ state: 'cancelled', progress: 0 });
  });
});

describe('claim guard', () => {
  it('re-runs once when a claimed page does not exist, and the fix run writes it', async () => {
    const missing = host.path('site', 'index.html');
    server.script(
      { text: `页面已写入 ${missing}，请查看。` },
      { toolCall: { name: 'filesystem.write', args: { path: missing, content: '<html><body>hi</body></html>' } } },
      { text: `已写入 ${host.path('nowhere.html')} 文件。` },
    );
    const { labels, answer } = await turn('写一个首页');
    expect(prompts(server)[1]).toBe(`${claimGoal([missing])}\n\n【用户的原始请求】写一个首页`);
    expect(labels.filter((l) => l.startsWith('检测到'))).toEqual(['检测到"已写入"的说法与磁盘实际不符，正在要求模型真正写入文件…']);
    expect(server.requests).toHaveLength(3);
    expect(nodeFs.existsSync(missing)).toBe(true);
    expect(answer).toMatchObject({ ok: true, text: expect.stringContaining(`页面已写入 ${missing}，请查看。\n\n已写入`) });
  });

  it('does not check an answer that only wrote the clipboard', async () => {
    server.script({ toolCall: { name: 'clipboard.write', args: { text: 'x' } } }, { text: '已写入剪贴板。' });
    host.override('clipboard_write', () => null);
    await turn('把 x 复制一下');
    expect(server.requests).toHaveLength(2);
  });
});

describe('suspicious paths', () => {
  it.each([
    ['已保存到：D:\\out\\a.md。然后', ['D:\\out\\a.md']],
    ['已生成 /home/u/a b.txt 和 已创建为/tmp/x)', ['/home/u/a', '/tmp/x']],
    ['已写入/已创建 这些说法', []],
    ['已写入 C:/x.html，已写入 C:/x.html', ['C:/x.html']],
  ])('claims in %s', (answer, paths) => {
    expect(claimedPaths(answer)).toEqual(paths);
  });

  it.each([
    ['存到/tmp/out.txt', true],
    ['D:\\work\\a.md', true],
    ['/home/u', true],
    ['and/or', false],
    ['https://example.com/a', false],
    ['1/2 的人', false],
  ])('%s counts as a path: %s', (text, expected) => {
    expect(hasPath(text)).toBe(expected);
  });

  it('reports missing, stale and unnamed claims', async () => {
    const fresh = host.path('fresh.md');
    const stale = host.path('stale.md');
    nodeFs.writeFileSync(fresh, 'x');
    nodeFs.writeFileSync(stale, 'x');
    const old = new Date(Date.now() - 60_000);
    nodeFs.utimesSync(stale, old, old);
    const started = Date.now() - 1000;
    expect(await suspiciousPaths(`文件已写入 ${fresh}`, started)).toEqual([]);
    expect(await suspiciousPaths(`文件已写入 ${stale}`, started)).toEqual([`${stale}（存在但本轮未更新）`]);
    expect(await suspiciousPaths(`文件已写入 ${host.path('gone.md')}`, started)).toEqual([host.path('gone.md')]);
    expect(await suspiciousPaths('文档已保存好了', started)).toEqual([NO_PATH_CLAIM]);
    expect(await suspiciousPaths('内容已保存到剪贴板', started)).toEqual([]);
  });
});
