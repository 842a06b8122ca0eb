import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startModelServer, type ModelServer } from '../../../e2e/fixtures/modelServer.mjs';
import { createStore, resetEngine, settingsFor } from '../engine/testing/harness';
import { initialState } from '../engine/state/welcome';
import type { Store } from '../engine/state/store';
import type { Settings } from '../engine/state/types';
import { DuplicateFilter, lanTaskTitle, RemoteIntake } from './intake';
import type { PhoneEvent } from './relayClient';

let server: ModelServer;
let toasts: string[];
beforeAll(async () => {
  server = await startModelServer();
});
afterAll(() => server.close());
beforeEach(() => {
  resetEngine();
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
  return { store, clock, intake: new RemoteIntake(store, undefined, new DuplicateFilter(), () => clock.now) };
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
    expect(events.filter((e) => e.type === 'delta').map((e) => (e as { text: string }).text).join('')).toBe('桌面已整理');
    expect(events.at(-1)).toEqual({ type: 'done', ok: true, text: '桌面已整理' });
    // The history was taken before the new message: the model sees the goal once.
    const sent = server.requests[0].body.messages.map((m: { content: string }) => m.content).join('\n');
    expect(sent.split('整理桌面').length - 1).toBe(1);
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

    clock.now += 60_000 + 1000;  // ten minutes and one second after the first
    await intake.submit('整理 桌面 文件');
    expect(server.requests).toHaveLength(2);
    expect(userTexts(store).slice(-2)).toEqual(['整理 桌面\n 文件', '整理 桌面 文件']);
  });

  it('hands the turn the settings as they are at each step, not as they were when the task came', async () => {
    const { store } = await setup();
    let read: (() => Settings) | undefined;
    const intake = new RemoteIntake(store, async (_text, opts) => {
      read = opts.currentSettings;
    });
    await intake.submit('整理桌面');
    store.dispatch({ type: 'patch_settings', patch: { executionMode: 'chat' } });
    expect(read?.().executionMode).toBe('chat');
  });

  it('counts a task the busy conversation refused', async () => {
    const { intake } = await setup();
    server.script({ text: '慢', delayMs: 400 });
    const first = intake.submit('长任务');
    const refused: PhoneEvent[] = [];
    await intake.submit('第二个任务', (e) => refused.push(e));
    expect(refused.at(-1)).toMatchObject({ type: 'done', ok: false });
    const again: PhoneEvent[] = [];
    await intake.submit('第二个任务', (e) => again.push(e));
    expect(again.at(-1)).toEqual({ type: 'done', ok: true, text: '重复任务已跳过' });
    await first;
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
