import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';

// The vendor client keeps its small records in local storage and tells avatar views through
// window events; Node gives neither, so a plain map and an event target stand in.
const storage = new Map<string, string>();
Object.assign(globalThis, {
  localStorage: {
    getItem: (k: string) => storage.get(k) ?? null,
    setItem: (k: string, v: string) => void storage.set(k, String(v)),
    removeItem: (k: string) => void storage.delete(k),
  },
  window: globalThis,
});

const { passwordLogin, avatarAddress, accountName, signOut, isSignedIn } = await import('../../ui/account/account');
const { centredSquare, encodeWithinLimit } = await import('./avatarImage');
const control = await import('../../ui/account/control');
const { syncControl, controlState } = await import('../../ui/account/controlStore');
const { badgeText, inboxEntries, visibleAnnouncement } = await import('./inbox');
const { chooseUpdate, foundMessage } = await import('./releaseChoice');

beforeEach(() => storage.clear());

describe('pure rules', () => {
  it('a found version promises a background download only when this build updates itself', () => {
    const found = { version: '0.2.0', notes: '修复', mandatory: true };
    expect(foundMessage(found)).toBe('发现新版本 0.2.0 · 必须更新\n修复\n正在后台自动下载，完成后弹窗一键安装…');
    expect(foundMessage(found, 'https://v.test/dl')).toBe('发现新版本 0.2.0 · 必须更新\n修复\n此版本不会自动更新，请前往官网下载安装：https://v.test/dl');
  });

  it('drops every "security." key from the remote configuration and keeps the rest', () => {
    const snap = control.stripSecurityKeys({ remote_config: { 'security.auth_gate': false, 'security.x.y': 1, theme: 'dark', securityNote: 1 } });
    expect(snap.remote_config).toEqual({ theme: 'dark', securityNote: 1 });
  });

  it.each([
    ['abc', false],
    ['ins-0123456789abcdef01234567', true],
    ['has space inside', false],
  ])('stored installation id %s kept: %s', (stored, kept) => {
    storage.set(control.INSTALLATION_KEY, stored);
    const id = control.installationId();
    if (kept) expect(id).toBe(stored);
    else expect(id).toMatch(/^ins-[0-9a-f]{24}$/);
    expect(storage.get(control.INSTALLATION_KEY)).toBe(id);
  });

  it('crops the centred square of a landscape and a portrait picture', () => {
    expect(centredSquare(4000, 3000)).toEqual({ sx: 500, sy: 0, side: 3000 });
    expect(centredSquare(300, 901)).toEqual({ sx: 0, sy: 300, side: 300 });
  });

  it('lowers the JPEG quality in steps of 0.1, at most three encodings', () => {
    const tried: number[] = [];
    encodeWithinLimit((q) => (tried.push(q), 'x'.repeat(100)), 10);
    expect(tried).toEqual([0.3, 0.2, 0.1]);
    const once: number[] = [];
    encodeWithinLimit((q) => (once.push(q), 'x'), 10);
    expect(once).toEqual([0.3]);
  });

  it.each([
    ['/avatars/7.jpg', 'http://v.test/avatars/7.jpg'],
    ['https://cdn.test/a.png', 'https://cdn.test/a.png'],
    ['data:image/jpeg;base64,AA', 'data:image/jpeg;base64,AA'],
    [null, null],
  ])('avatar %s is drawn from %s', (stored, address) => expect(avatarAddress('http://v.test/', stored)).toBe(address));

  it('sorts the inbox newest first, filters by tab and counts unseen entries', () => {
    const inbox = [
      { id: 'a', type: 'reward', created_at: '2026-01-02', state: 'unseen' },
      { id: 'b', type: 'release', created_at: '2026-03-01', state: 'seen' },
      { id: 'c', type: 'model', created_at: '2026-02-01', state: 'unseen' },
    ];
    expect(inboxEntries({ inbox }, '全部').map((e) => e.id)).toEqual(['b', 'c', 'a']);
    expect(inboxEntries({ inbox }, '更新').map((e) => e.id)).toEqual(['b']);
    expect(inboxEntries({ inbox }, '产品').map((e) => e.id)).toEqual(['c']);
    expect(badgeText({ inbox })).toBe('2');
    const many = Array.from({ length: 10 }, (_, i) => ({ id: `n${i}`, state: 'unseen' }));
    expect(badgeText({ inbox: many })).toBe('9+');
    expect(badgeText(null)).toBe('');
  });

  it('shows an announcement until it is closed for the current revision', () => {
    const snap = { config_revision: 41, maintenance: { announcement: '维护通知' } };
    expect(visibleAnnouncement(snap, null)).toBe('维护通知');
    expect(visibleAnnouncement(snap, '41')).toBeNull();
    expect(visibleAnnouncement({ ...snap, config_revision: 42 }, '41')).toBe('维护通知');
    expect(visibleAnnouncement({ config_revision: 1 }, null)).toBeNull();
  });

  it.each([
    ['manifest only', { version: '1.2.0' }, null, '1.2.0', false],
    ['newer release wins over an older manifest', { version: '1.2.0' }, { version: '1.3.0', mandatory: true }, '1.3.0', true],
    ['manifest as new as the release wins', { version: '1.3.0' }, { version: '1.3.0', mandatory: true }, '1.3.0', false],
    ['a release not newer than this version is ignored', null, { version: '1.0.0' }, null, false],
  ])('%s', (_name, manifest, release, version, mandatory) => {
    const found = chooseUpdate('1.0.0', manifest, release);
    expect(found?.version ?? null).toBe(version);
    if (found) expect(found.mandatory).toBe(mandatory);
  });
});

describe('against a vendor stand-in', () => {
  let server: Server;
  let base = '';
  const seen: { url: string; headers: IncomingMessage['headers']; body: string }[] = [];
  let answer: { status: number; body: string } = { status: 200, body: '{}' };
  beforeAll(async () => {
    server = createServer((req, res) => {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        seen.push({ url: req.url ?? '', headers: req.headers, body });
        res.writeHead(answer.status, { 'Content-Type': 'application/json' });
        res.end(answer.body);
      });
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise<void>((r) => server.close(() => r())));
  beforeEach(() => {
    seen.length = 0;
  });

  it.each([
    ['token and name', 200, { token: 't1', name: '小明' }, { ok: true, name: '小明' }],
    ['token without a name takes the e-mail', 200, { token: 't1' }, { ok: true, name: 'a@b.c' }],
    ['success status without a token', 200, { name: 'x' }, { ok: false, message: '登录失败(200)' }],
    ['refusal with a message', 401, { message: '密码错误' }, { ok: false, message: '密码错误' }],
    ['refusal that is not JSON', 502, 'bad gateway', { ok: false, message: '登录失败(502)' }],
  ])('password login: %s', async (_name, status, body, result) => {
    answer = { status, body: typeof body === 'string' ? body : JSON.stringify(body) };
    expect(await passwordLogin(base, '  a@b.c  ', 'p w ')).toEqual(result);
    expect(seen[0].url).toBe('/api/auth/login');
    expect(JSON.parse(seen[0].body)).toEqual({ email: 'a@b.c', pwd: 'p w ' });
    expect(await isSignedIn()).toBe(result.ok);
    await signOut();
  });

  it('signs out by forgetting token and name', async () => {
    answer = { status: 200, body: JSON.stringify({ token: 't2', name: 'n' }) };
    await passwordLogin(base, 'a@b.c', 'x');
    expect(await accountName()).toBe('n');
    await signOut();
    expect(await isSignedIn()).toBe(false);
    expect(await accountName()).toBeNull();
  });

  it('bootstrap sends the identity headers, strips security keys and keeps the last good snapshot', async () => {
    storage.set(control.INSTALLATION_KEY, 'ins-aaaaaaaaaaaaaaaaaaaaaaaa');
    storage.set(control.CHANNEL_KEY, 'beta');
    control.dropIdentity();
    answer = { status: 200, body: JSON.stringify({ config_revision: 7, remote_config: { 'security.permission_check': false, theme: 'x' } }) };
    expect(await syncControl(base)).toBe(true);
    expect(seen[0].url).toBe('/api/control/v1/bootstrap');
    expect(seen[0].headers).toMatchObject({
      'x-quve-version': '0.0.0', 'x-quve-build': '', 'x-quve-platform': 'windows', 'x-quve-flavor': 'full',
      'x-quve-installation': 'ins-aaaaaaaaaaaaaaaaaaaaaaaa', 'x-quve-channel': 'beta',
    });
    expect(controlState()).toMatchObject({ status: 'ok', snap: { config_revision: 7, remote_config: { theme: 'x' } } });
    expect(JSON.parse(storage.get(control.LAST_GOOD_KEY)!).remote_config).toEqual({ theme: 'x' });

    answer = { status: 503, body: '{}' };
    expect(await syncControl(base)).toBe(false);
    expect(controlState()).toMatchObject({ status: 'offline', snap: { config_revision: 7 } });
    expect(controlState().lastSync).toBeGreaterThanOrEqual(0);

    storage.set(control.LAST_GOOD_KEY, '{corrupt');
    await syncControl(base);
    expect(controlState()).toMatchObject({ status: 'offline', snap: null });
  });

  it('a control-plane base set in local storage takes the control calls', async () => {
    storage.set(control.CONTROL_BASE_KEY, base);
    answer = { status: 200, body: '{}' };
    await control.sendNotificationState('http://127.0.0.1:9', 'n1', 'seen');
    expect(seen[0].url).toBe('/api/control/v1/notifications/state');
    expect(JSON.parse(seen[0].body)).toEqual({ notification_id: 'n1', state: 'seen' });
  });
});
