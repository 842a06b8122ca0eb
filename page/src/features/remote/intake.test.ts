import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startModelServer, type ModelServer } from '../../../../e2e/fixtures/modelServer.mjs';
import { createStore, reply, createEngine, type Engine, settingsFor, until } from '../../engine/testing/harness';
import { initialState } from '../../engine/state/welcome';
import type { Store } from '../../engine/state/store';
import type { Settings } from '../../engine/state/types';
import { DuplicateFilter, lanTaskTitle, MAX_WAITING_TASKS, RemoteIntake } from './intake';
import type { PhoneEvent } from './relayClient';

let server: ModelServer;
let toasts: string[];
beforeAll(async () => {
  server = await startModelServer();
});
afterAll(() => server.close());
let engine: Engine;
beforeEach(() => {
  engine = createEngine();
  toasts = [];
  const target = new EventTarget();
  target.addEventListener('quv-toast', (e) => toasts.push((e as CustomEvent).detail));
  (globalThis as { window?: unknown }).window = target;
});
afterEach(() => {
  server.reset();
  delete (globalThis as { window?: unknown }).window;
});

async function setup(): Promise<{ store: Store; intake: RemoteIntake; clock: { now: number } }> {
  const store = createStore({ ...initialState(), settings: await settingsFor(server) });
  const clock = { now: 1_000_000 };
  return { store, clock, intake: new RemoteIntake(store, engine, undefined, new DuplicateFilter(), () => clock.now) };
}

/** The user's own turn in `cid`, started as the composer does. */
function startOwnTurn(store: Store, cid: string, text: string): Promise<void> {
  store.dispatch({ type: 'send_message', text });
  return engine.send(text, { dispatch: store.dispatch, currentSettings: () => store.getState().settings, conversationId: cid });
}

const userTexts = (store: Store) =>
  store.getState().conversations.flatMap((c) => c.messages.filter((m) => m.role === 'user').map((m) => m.text));

describe('remote task intake', () => {
  it('runs a phone task as a turn in the active conversation and streams it back', async () => {
    const { store, intake } = await setup();
    const cid = store.getState().activeConversationId;
    server.script({ text: ['桌面', '已整理'] });
    const events: PhoneEvent[] = [];
    await intake.submit('整理桌面', (e) => events.push(e));

    const conv = store.getState().conversations.find((c) => c.id === cid)!;
    expect(conv.messages.slice(-2).map((m) => [m.role, m.text])).toEqual([
      ['user', '整理桌面'],
      ['assistant', '桌面已整理'],
    ]);
    expect(
      events
        .filter((e) => e.type === 'delta')
        .map((e) => (e as { text: string }).text)
        .join(''),
    ).toBe('桌面已整理');
    expect(events.at(-1)).toEqual({ type: 'done', ok: true, text: '桌面已整理' });
    // The history was taken before the new message: the model sees the goal once.
    const sent = server.requests[0].body.messages.map((m: { content: string }) => m.content).join('\n');
    expect(sent.split('整理桌面').length - 1).toBe(1);
  });

  it('runs a phone task in a conversation of its own, leaving the open chat alone', async () => {
    const { store, intake } = await setup();
    const open = store.getState().activeConversationId;
    const openBefore = store.getState().conversations.find((c) => c.id === open)!.messages.length;
    server.script({ text: '已整理' }, { text: '也整理了' });
    const events: PhoneEvent[] = [];
    await intake.submit('整理桌面', (e) => events.push(e), '手机任务');
    await intake.submit('整理下载', undefined, '手机任务');

    const state = store.getState();
    expect(state.activeConversationId).toBe(open);
    expect(state.conversations.find((c) => c.id === open)!.messages).toHaveLength(openBefore);
    const own = state.conversations.slice(0, 2);
    expect(own.map((c) => c.title)).toEqual([
      expect.stringMatching(/^手机任务 · \d\d:\d\d$/),
      expect.stringMatching(/^手机任务 · \d\d:\d\d$/),
    ]);
    expect(own[0].id).not.toBe(own[1].id);
    expect(own.map((c) => c.messages.map((m) => m.text))).toEqual([
      ['整理下载', '也整理了'],
      ['整理桌面', '已整理'],
    ]);
    expect(events.at(-1)).toEqual({ type: 'done', ok: true, text: '已整理' });
    // A task of its own carries no history of the chat that happened to be open.
    expect(server.requests[0].body.messages.map((m: { content: string }) => m.content).join('\n')).not.toMatch(/欢迎使用/);
  });

  it('opens no conversation for a duplicate phone task', async () => {
    const { store, intake } = await setup();
    server.script({ text: '好' });
    await intake.submit('整理桌面', undefined, '手机任务');
    const count = store.getState().conversations.length;
    await intake.submit('整理桌面', undefined, '手机任务');
    expect(store.getState().conversations).toHaveLength(count);
  });

  it('runs the same goal once within ten minutes, however it is spaced', async () => {
    const { store, intake, clock } = await setup();
    server.script({ text: '一' }, { text: '二' });
    await intake.submit(' 整理 桌面\n 文件 ');

    clock.now += 9 * 60_000;
    const events: PhoneEvent[] = [];
    await intake.submit('整理 桌面 文件', (e) => events.push(e));
    expect(events).toEqual([
      { type: 'trace', label: '检测到 10 分钟内的相同远程任务，已跳过重复执行' },
      { type: 'done', ok: true, text: '重复任务已跳过' },
    ]);
    expect(toasts).toEqual(['已跳过重复的远程任务（10 分钟内相同）']);
    expect(server.requests).toHaveLength(1);

    clock.now += 60_000 + 1000; // ten minutes and one second after the first
    await intake.submit('整理 桌面 文件');
    expect(server.requests).toHaveLength(2);
    expect(userTexts(store).slice(-2)).toEqual(['整理 桌面\n 文件', '整理 桌面 文件']);
  });

  it('hands the turn the settings as they are at each step, not as they were when the task came', async () => {
    const { store } = await setup();
    let read: (() => Settings) | undefined;
    const intake = new RemoteIntake(store, engine, async (_text, opts) => {
      read = opts.currentSettings;
    });
    await intake.submit('整理桌面');
    store.dispatch({ type: 'patch_settings', patch: { executionMode: 'chat' } });
    expect(read?.().executionMode).toBe('chat');
  });

  it('lets a task for a busy conversation wait for its turn, then runs it there with its own reply', async () => {
    const { store, intake } = await setup();
    const cid = store.getState().activeConversationId!;
    server.script({ text: ['第一段', '第二段', '第三段'], gapMs: 80 }, { text: '远程完成' });
    const own = startOwnTurn(store, cid, '长任务');
    await until(() => reply(store, cid).text.length > 0);
    const events: PhoneEvent[] = [];
    const remote = intake.submit('远程任务', (e) => events.push(e));
    await Promise.all([own, remote]);

    const conv = store.getState().conversations.find((c) => c.id === cid)!;
    expect(conv.messages.slice(-4).map((m) => [m.role, m.text, m.streaming])).toEqual([
      ['user', '长任务', false],
      ['assistant', '第一段第二段第三段', false],
      ['user', '远程任务', false],
      ['assistant', '远程完成', false],
    ]);
    expect(events.at(-1)).toEqual({ type: 'done', ok: true, text: '远程完成' });
    // The waiting task started only after the running one had answered, and saw that answer.
    expect(server.requests[1].rawBody).toContain('第一段第二段第三段');
  });

  it('refuses a task beyond the waiting limit without touching the conversation', async () => {
    const { store, intake } = await setup();
    const cid = store.getState().activeConversationId!;
    server.script({ text: '慢', stallAfter: 1 }, ...Array.from({ length: MAX_WAITING_TASKS }, (_, i) => ({ text: `答${i}` })));
    const own = startOwnTurn(store, cid, '长任务');
    await until(() => server.stalledCount() === 1);
    const queued = Array.from({ length: MAX_WAITING_TASKS }, (_, i) => intake.submit(`任务${i}`));
    const messages = store.getState().conversations.find((c) => c.id === cid)!.messages;
    const refused: PhoneEvent[] = [];
    await intake.submit('多出来的任务', (e) => refused.push(e));
    expect(refused).toEqual([{ type: 'done', ok: false, text: `该会话已有 ${MAX_WAITING_TASKS} 个远程任务在排队，请稍后再发` }]);
    expect(store.getState().conversations.find((c) => c.id === cid)!.messages).toBe(messages);
    server.release();
    await Promise.all([own, ...queued]);
    expect(userTexts(store).slice(-MAX_WAITING_TASKS)).toEqual(Array.from({ length: MAX_WAITING_TASKS }, (_, i) => `任务${i}`));
  });
});

describe('duplicate filter', () => {
  it('forgets old entries once it holds more than fifty', () => {
    const filter = new DuplicateFilter();
    for (let i = 0; i < 50; i++) filter.admit(`t${i}`, 0);
    expect(filter.admit('fresh', 700_000)).toBeNull();
    expect(filter.size()).toBe(1);
    expect(filter.admit('fresh', 700_001)).toBe(1);
  });
});

it.each([
  ['{"title":"整理桌面","mode":"work","endpoint":"云端"}', '整理桌面'],
  ['{"title":""}', null],
  ['{"mode":"work"}', null],
  ['not json', null],
  [42, null],
])('the LAN task %s has the title %s', (payload, title) => {
  expect(lanTaskTitle(payload)).toBe(title);
});
