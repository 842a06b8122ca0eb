// @vitest-environment jsdom
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { TaskCard } from '../engine/state/types';
import { multipartBody, searchMarket, submitPlugin, type Submission } from './plugins/market';
import { pluginEnabled, readPlugins, toggleOfficial, writePlugins, PLUGINS_KEY } from './plugins/pluginRecord';
import { addProject, folderName, readProjects, PROJECTS_KEY } from './projects/projects';
import { boardCounts, listedTasks, slotCards } from './tasks/taskOrder';

const card = (id: string, createdAt: number, extra: Partial<TaskCard> = {}): TaskCard => ({
  id,
  title: id,
  state: 'queued',
  progress: 0,
  createdAt,
  archived: false,
  pinned: false,
  ...extra,
});

describe('task board', () => {
  it('lists pinned first (newest pin first), then newest created; archived only when shown', () => {
    const tasks = [
      card('new', 900),
      card('oldPinned', 10, { pinned: true, pinnedAt: 500 }),
      card('laterPinned', 20, { pinned: true, pinnedAt: 800 }),
      card('archived', 1000, { archived: true }),
      card('mid', 400),
    ];
    expect(listedTasks(tasks, false).map((t) => t.id)).toEqual(['laterPinned', 'oldPinned', 'new', 'mid']);
    expect(listedTasks(tasks, true).map((t) => t.id)).toEqual(['laterPinned', 'oldPinned', 'archived', 'new', 'mid']);
  });

  it('fills five slots with the first running cards and counts all of them', () => {
    const tasks = Array.from({ length: 7 }, (_, k) => card(`r${k}`, k, { state: 'running' }));
    tasks.push(
      card('done', 1, { state: 'completed' }),
      card('gone', 1, { state: 'running', archived: true }),
      card('x', 1, { state: 'cancelled' }),
    );
    expect(slotCards(tasks).map((t) => t?.id)).toEqual(['r0', 'r1', 'r2', 'r3', 'r4']);
    expect(boardCounts(tasks)).toEqual({ running: 7, active: 7, completed: 1 });
    expect(slotCards([card('q', 1)])).toEqual([null, null, null, null, null]);
  });
});

describe('stored records', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['{not json', {}],
    ['[1,2]', {}],
    ['"text"', {}],
    ['{"a":{"installed":true},"b":3}', { a: { installed: true } }],
  ])('plugin record %s reads as %j', (raw, expected) => {
    localStorage.setItem(PLUGINS_KEY, raw);
    expect(readPlugins()).toEqual(expected);
  });

  it('switching an official plugin twice leaves it enabled with an entry', () => {
    localStorage.setItem(PLUGINS_KEY, 'corrupt');
    const once = toggleOfficial(readPlugins(), 'official-computer');
    writePlugins(once);
    expect(JSON.parse(localStorage.getItem(PLUGINS_KEY)!)).toEqual({ 'official-computer': { installed: true, enabled: false } });
    expect(toggleOfficial(once, 'official-computer')).toEqual({ 'official-computer': { installed: true, enabled: true } });
  });

  it('an official plugin the agent has no tool for is off whatever the record says', () => {
    expect(pluginEnabled({ 'official-browser': { installed: true, enabled: true } }, 'official-browser')).toBe(false);
    expect(pluginEnabled({}, 'official-web-search')).toBe(false);
    expect(pluginEnabled({}, 'official-computer')).toBe(true);
  });

  it('projects: corrupt list reads empty, names from the last component, duplicates refused', () => {
    localStorage.setItem(PROJECTS_KEY, '{"x":1}');
    expect(readProjects()).toEqual([]);
    expect(folderName('/home/me/work/app/')).toBe('app');
    expect(folderName('C:\\Users\\me\\proj\\')).toBe('proj');
    const first = addProject([], '/home/me/app/', 1700000000000);
    expect(first).toMatchObject({
      ok: true,
      project: { id: 'proj-1700000000000', name: 'app', path: '/home/me/app/', addedAt: '2023-11-14T22:13:20.000Z' },
    });
    if (!first.ok) return;
    expect(addProject(first.list, '/home/me/app/')).toEqual({ ok: false, message: '该文件夹已在项目列表中' });
  });
});

const bytes = (s: string) => new TextEncoder().encode(s);
const text = (b: Uint8Array) => new TextDecoder().decode(b);

describe('plugin submission body', () => {
  const sub: Submission = { title: ' 图表 ', intro: ' 画图 ', file: { name: 'a.zip', bytes: bytes('PK\x03') } };

  it('writes the fields, the package and the closing boundary with CRLF line ends', () => {
    expect(text(multipartBody(sub, 'B'))).toBe(
      '--B\r\nContent-Disposition: form-data; name="title"\r\n\r\n图表\r\n' +
        '--B\r\nContent-Disposition: form-data; name="intro"\r\n\r\n画图\r\n' +
        '--B\r\nContent-Disposition: form-data; name="file"; filename="a.zip"\r\nContent-Type: application/octet-stream\r\n\r\nPK\x03\r\n' +
        '--B--\r\n',
    );
  });

  it.each([
    ['SHOT.PNG', 'image/png'],
    ['shot.jpg', 'image/jpeg'],
    ['', 'image/png'],
  ])('cover %j is sent as %s', (name, type) => {
    const body = text(multipartBody({ ...sub, cover: { name, bytes: bytes('img') } }, 'B'));
    expect(body).toContain(`name="cover"; filename="${name || 'cover.png'}"\r\nContent-Type: ${type}\r\n\r\nimg\r\n--B--\r\n`);
  });

  it('leaves out an empty cover and escapes quotes and line breaks in names', () => {
    const body = text(
      multipartBody({ ...sub, file: { name: 'x"\r\n.zip', bytes: bytes('1') }, cover: { name: 'c.png', bytes: new Uint8Array() } }, 'B'),
    );
    expect(body).not.toContain('cover');
    expect(body).toContain('filename="x%22%0D%0A.zip"');
  });
});

describe('plugin market calls', () => {
  let server: Server;
  let base = '';
  let status = 200;
  let answer = '';
  const requests: { url: string; auth: string; type: string; body: string }[] = [];
  beforeAll(async () => {
    server = createServer((req, res) => {
      const chunks: Buffer[] = [];
      req.on('data', (c: Buffer) => chunks.push(c));
      req.on('end', () => {
        requests.push({
          url: req.url ?? '',
          auth: String(req.headers.authorization ?? ''),
          type: String(req.headers['content-type'] ?? ''),
          body: Buffer.concat(chunks).toString(),
        });
        res.statusCode = status;
        res.end(answer);
      });
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise<void>((r) => server.close(() => r())));
  beforeEach(() => {
    requests.length = 0;
    status = 200;
  });

  it('searches with the encoded query and keeps only usable entries', async () => {
    answer = JSON.stringify({ plugins: [{ id: 7, title: 'T', file_size: 1 }, { title: 'no id' }] });
    expect(await searchMarket(base, 'a b&c')).toMatchObject([{ id: '7', title: 'T', file_size: 1, downloads: 0 }]);
    expect(requests[0].url).toBe('/api/agent/plugins/market?q=a%20b%26c');
    for (const [s, a] of [
      [200, '{"plugins":{}}'],
      [500, '{"plugins":[{"id":"x"}]}'],
      [200, 'oops'],
    ] as const) {
      status = s;
      answer = a;
      expect(await searchMarket(base, '')).toEqual([]);
    }
  });

  it.each([
    ['accepted', 200, { ok: true, id: 'plg_1', message: '已提交' }, { ok: true, id: 'plg_1', message: '已提交' }],
    ['refused with a message', 400, { message: '缺少插件文件' }, { ok: false, message: '缺少插件文件' }],
    ['refused with an error', 413, { error: 'too big' }, { ok: false, message: 'too big' }],
    ['refused without text', 502, 'not json', { ok: false, message: '提交失败(502)' }],
  ])('submission %s', async (_name, s, body, expected) => {
    status = s;
    answer = typeof body === 'string' ? body : JSON.stringify(body);
    expect(await submitPlugin(base, 'tok', { title: 't', intro: '', file: { name: 'p.js', bytes: bytes('x') } })).toEqual(expected);
    const [req] = requests;
    expect(req.auth).toBe('Bearer tok');
    const boundary = /^multipart\/form-data; boundary=(----QuveraPlug[0-9a-z]+)$/.exec(req.type)?.[1];
    expect(boundary).toBeTruthy();
    expect(req.body.endsWith(`--${boundary}--\r\n`)).toBe(true);
  });

  it('asks for sign-in without a token and sends nothing', async () => {
    expect(await submitPlugin(base, null, { title: 't', intro: '', file: { name: 'p', bytes: bytes('x') } })).toEqual({
      ok: false,
      message: '请先登录平台账号（设置 → 数据与统计 → 账号）',
    });
    expect(requests).toEqual([]);
  });
});
