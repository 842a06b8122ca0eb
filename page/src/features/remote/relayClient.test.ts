import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createEngine } from '../../engine/createEngine';
import { makePermissionCallback } from '../../engine/permissions/prompts';
import { defaultSettings } from '../../engine/state/settings';
import { createStore } from '../../engine/state/store';
import { answerFromPhone, sessionChannel } from './approvals';
import { RELAY_ALPHABET } from './ids';
import { RelayClient, type RelayEnv, type RelayStatus } from './relayClient';
import { startVendorRelay, type VendorRelay } from './testing/vendorRelay';

let vendor: VendorRelay;
let logs: string[];
let saved: { name: string; contentB64: string }[];
let clients: RelayClient[];

beforeEach(async () => {
  vendor = await startVendorRelay();
  logs = [];
  saved = [];
  clients = [];
});
afterEach(async () => {
  for (const c of clients) c.stop();
  await vendor.close();
});

function makeClient(patch: Partial<RelayEnv> = {}): RelayClient {
  const client = new RelayClient({
    base: () => vendor.base,
    fetch: (url, init) => fetch(url, init),
    log: (line) => logs.push(line),
    machineName: async () => 'desk-1',
    version: async () => '0.1.12',
    saveFile: async (name, contentB64) => {
      saved.push({ name, contentB64 });
      return `/home/u/Downloads/Quvera-Remote/${name}`;
    },
    randomBytes: (b) => crypto.getRandomValues(b),
    timing: { heartbeatMs: 60_000, pollWaitMs: 20_000, unknownSessionPauseMs: 50, failurePauseMs: 50, deltaMs: 100 },
    ...patch,
  });
  clients.push(client);
  return client;
}

async function until<T>(probe: () => T | undefined | false, ms = 3000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = probe();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 10));
  }
}

const pushed = () => vendor.pushes.map((p) => JSON.parse(p.msgs[0]));

describe('relay session', () => {
  it('registers, links the phone, and restarts with a new id and key', async () => {
    const client = makeClient();
    const statuses: RelayStatus[] = [];
    client.subscribe((s) => statuses.push(s));
    expect(client.phoneLink()).toBe('');
    await client.ensureStarted();
    expect(statuses).toEqual(['starting', 'online']);
    expect(logs).toContain('remote: ensureStarted without hooks (panel caller first)');
    const [reg] = vendor.registrations;
    expect(reg.sid).toHaveLength(32);
    expect(reg.key).toHaveLength(48);
    expect([...reg.sid + reg.key].every((c) => RELAY_ALPHABET.includes(c))).toBe(true);
    expect(reg).toMatchObject({ name: 'desk-1', ver: '0.1.12' });

    const link = new URL(client.phoneLink());
    expect(link.origin + link.pathname).toBe(`${vendor.base}/remote`);
    expect(Object.fromEntries(link.searchParams)).toMatchObject({ sid: reg.sid, k: reg.key, name: 'desk-1', v: '0.1.12' });
    expect(Number.parseInt(link.searchParams.get('t')!, 36)).toBeGreaterThan(Date.now() - 60_000);
    await until(() => vendor.polls.some((p) => p.sid === reg.sid && p.key === reg.key && p.wait_ms === 20_000));

    await client.restart();
    const second = vendor.registrations[1];
    expect(second.sid).not.toBe(reg.sid);
    expect(second.key).not.toBe(reg.key);
    expect(new URL(client.phoneLink()).searchParams.get('sid')).toBe(second.sid);
    // The old session's loop ends after its current poll.
    const count = vendor.polls.length;
    await until(() => vendor.polls.length > count + 2);
    expect(vendor.polls.slice(count + 1).every((p) => p.sid === second.sid)).toBe(true);
  });

  it.each([
    [429, '服务器中继繁忙，稍后重试'],
    [500, '中继注册失败(500)'],
  ])('a %i answer to the first registration leaves no session', async (status, detail) => {
    vendor.registerStatus.push(status);
    const client = makeClient();
    await client.ensureStarted();
    expect(client.currentStatus()).toEqual({ status: 'error', detail });
    expect(client.isStarted()).toBe(false);
    // No link to a session the service never registered.
    expect(client.phoneLink()).toBe('');
  });

  it('an unreachable service is named in the status and offers no link', async () => {
    const client = makeClient({ base: () => 'http://127.0.0.1:9' });
    await client.ensureStarted();
    expect(client.currentStatus().status).toBe('error');
    expect(client.currentStatus().detail).toMatch(/^无法连接中继：/);
    // In the user's words, not the fetch's or curl's.
    expect(client.currentStatus().detail).toMatch(/^无法连接中继：[^a-zA-Z]+$/);
    expect(client.phoneLink()).toBe('');
  });
});

describe('messages from the phone', () => {
  it('hands tasks to the hooks, drops them without hooks, and skips unreadable ones', async () => {
    const tasks: string[] = [];
    const client = makeClient();
    await client.ensureStarted();
    const sid = vendor.registrations[0].sid;
    vendor.queue(sid, JSON.stringify({ type: 'task', text: 'early' }));
    await until(() => logs.includes('remote: task dropped (no hooks) — App 尚未注入执行回调'));

    await client.ensureStarted({ onTask: (t) => tasks.push(t), onStatus: () => {} });
    vendor.queue(sid, '{broken', JSON.stringify({ type: 'task', text: '' }), JSON.stringify({ type: 'task', text: '整理桌面' }));
    await until(() => tasks.length === 1);
    expect(tasks).toEqual(['整理桌面']);
    expect(client.currentStatus().status).toBe('phone');
    expect(logs.some((l) => l.startsWith('remote: poll msg parse fail: ') && l.endsWith('raw={broken'))).toBe(true);
    expect(logs).toContain('remote: task dispatch: 整理桌面');
  });

  it('receives files into the Host and tells the phone how it went', async () => {
    const client = makeClient();
    await client.ensureStarted();
    const sid = vendor.registrations[0].sid;
    vendor.files.set('f1', new Uint8Array([0, 255, 104, 105]));
    vendor.queue(sid, JSON.stringify({ type: 'file', id: 'f1', name: 'a.bin', size: 4 }), JSON.stringify({ type: 'file', id: 'gone' }));
    await until(() => pushed().length === 4);
    expect(saved).toEqual([{ name: 'a.bin', contentB64: 'AP9oaQ==' }]);
    const labels = pushed().map((e) => e.label);
    expect(labels).toContain('正在接收文件 a.bin');
    expect(labels).toContain('文件已保存：/home/u/Downloads/Quvera-Remote/a.bin');
    expect(labels).toContain('正在接收文件 file');
    expect(labels).toContain('文件接收失败：file HTTP 404');
    expect(logs).toContain('remote: file received a.bin (4B) -> /home/u/Downloads/Quvera-Remote/a.bin');
  });
});

describe('events to the phone', () => {
  it('gathers close deltas into one push and keeps the order of what follows', async () => {
    const client = makeClient();
    client.sendToPhone({ type: 'trace', label: 'not started' });
    await client.ensureStarted();
    const { sid, key } = vendor.registrations[0];
    client.sendToPhone({ type: 'trace', label: '调用模型' });
    client.sendToPhone({ type: 'delta', text: '你' });
    client.sendToPhone({ type: 'delta', text: '好' });
    client.sendToPhone({ type: 'delta', text: '。' });
    client.sendToPhone({ type: 'done', ok: true, text: '你好。' });
    client.sendToPhone({ type: 'delta', text: 'late' });
    await until(() => vendor.pushes.length === 4);
    expect(pushed()).toEqual([
      { type: 'trace', label: '调用模型' },
      { type: 'delta', text: '你好。' },
      { type: 'done', ok: true, text: '你好。' },
      { type: 'delta', text: 'late' },
    ]);
    expect(vendor.pushes.every((p) => p.sid === sid && p.k === key && p.msgs.length === 1)).toBe(true);
  });
});

describe('permission requests over the session', () => {
  it('the phone is shown the request and its decision answers the one the desktop dialog shows', async () => {
    const engine = createEngine({ events: { emit: () => {} } });
    const store = createStore();
    const client = makeClient();
    engine.phoneApprovals.addChannel(sessionChannel((event) => client.sendToPhone(event)));
    await client.ensureStarted({ onTask: () => {}, onStatus: () => {}, onDecision: (m) => void answerFromPhone(engine.phoneApprovals, m) });
    const { sid } = vendor.registrations[0];
    const decided = makePermissionCallback({
      dispatch: store.dispatch,
      settings: () => defaultSettings(),
      conversationId: 'c1',
      prompts: engine.prompts,
      phone: engine.phoneApprovals,
      fromPhone: true,
    })({ tool: 'shell.run', scopes: ['shell.execute'], risk: 'high', detail: '{"command":"rm -rf build"}', target: { kind: 'command', value: 'rm -rf build' } });

    const shown = await until(() => pushed().find((e) => e.type === 'approval'));
    const { id } = store.getState().pendingPermission!;
    expect(shown).toMatchObject({ id, toolName: '执行命令', riskLabel: '高风险', target: { label: '命令', value: 'rm -rf build' } });
    vendor.queue(
      sid,
      JSON.stringify({ type: 'decision', id: 'perm_guess', decision: 'allow' }),
      JSON.stringify({ type: 'decision', id, decision: 'always_allow' }),
      JSON.stringify({ type: 'decision', id, decision: 'deny' }),
      JSON.stringify({ type: 'decision', id, decision: 'allow' }),
    );
    await expect(decided).resolves.toBe('deny');
    await until(() => pushed().some((e) => e.type === 'approval_closed'));
    expect(pushed().filter((e) => e.type === 'approval_closed')).toEqual([{ type: 'approval_closed', id, decision: 'deny', by: 'phone' }]);
    expect(store.getState().pendingPermission).toBeNull();
  });
});
