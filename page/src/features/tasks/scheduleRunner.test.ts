import { describe, expect, it } from 'vitest';
import { createEngine, createStore, initialState, type Schedule, type SendOptions } from '../../engine';
import type { Invoke } from '../../host/shell';
import { localInbox } from '../../ui/localInbox';
import { ScheduleRunner } from './scheduleRunner';

/** The Host's side of the schedules, kept in memory: its file, its alarm and its run files. */
function hostOf(schedules: Schedule[] | 'unreadable') {
  const host = {
    file: schedules === 'unreadable' ? null : JSON.stringify(schedules),
    saves: 0,
    alarm: -1,
    runs: new Map<string, string[]>(),
  };
  const invoke = (async (cmd: string, args: Record<string, unknown> = {}) => {
    switch (cmd) {
      case 'schedules_load':
        if (host.file === null) throw new Error('unreadable');
        return host.file;
      case 'schedules_save':
        host.saves++;
        host.file = String(args.json);
        return null;
      case 'schedule_wake':
        host.alarm = Number(args.atMs);
        return null;
      case 'run_events_append':
        host.runs.set(String(args.runId), [...(host.runs.get(String(args.runId)) ?? []), String(args.event)]);
        return null;
      case 'run_events_load':
        return host.runs.get(String(args.runId)) ?? [];
      default:
        throw new Error(`unexpected ${cmd}`);
    }
  }) as unknown as Invoke;
  return { host, invoke };
}

function setUp(schedules: Schedule[] | 'unreadable', now: number) {
  const store = createStore(initialState(1));
  const engine = createEngine();
  const turns: string[] = [];
  engine.send = async (text: string, opts: SendOptions) => {
    turns.push(text);
    opts.dispatch({
      type: 'task_spending',
      cid: opts.conversationId,
      spending: { tokens: 1234, feeCents: 56, estimated: false, priced: true },
    });
    opts.onEvent?.({ type: 'done', ok: true, text: `答：${text}` });
  };
  const reports: string[] = [];
  const { host, invoke } = hostOf(schedules);
  const runner = new ScheduleRunner(
    store,
    engine,
    invoke,
    (_s, text) => reports.push(text),
    () => now,
  );
  return { store, engine, host, runner, turns, reports };
}

const HOUR = 3_600_000;
const settle = () => new Promise((r) => setTimeout(r, 20));

describe('the schedule runner', () => {
  it('runs a due schedule once however often it is woken, reports it, and arms the next slot', async () => {
    const now = Date.now();
    const s: Schedule = {
      id: 's1',
      goal: '检查邮箱',
      rule: { kind: 'hourly', hours: 1, from: now - 10_000 },
      enabled: true,
      createdAt: now - HOUR,
    };
    const { host, runner, turns, reports, store } = setUp([s], now);
    await runner.start();
    await runner.tick();
    await runner.tick();
    await settle();
    expect(turns).toEqual(['检查邮箱']);
    expect(reports).toHaveLength(1);
    expect(reports[0]).toContain('定时任务已完成');
    const [saved] = JSON.parse(host.file!) as Schedule[];
    expect(saved.lastResult).toMatchObject({ ok: true, late: false });
    expect(saved.current).toBeUndefined();
    expect(host.alarm).toBe(now - 10_000 + HOUR);
    expect(localInbox.list()[0]).toMatchObject({ title: '定时任务已完成：检查邮箱', state: 'unseen' });
    expect(localInbox.list()[0].body).toMatch(/已完成 · 花费 1234 tokens \/ ¥0\.56\n答：检查邮箱/);
    // Its own conversation; the open one stays open.
    const state = store.getState();
    expect(state.conversations.some((c) => c.id.startsWith('c_sched_s1_'))).toBe(true);
    expect(state.activeConversationId?.startsWith('c_sched_')).toBe(false);
  });

  it('leaves an unreadable schedules file alone and runs nothing', async () => {
    const { host, runner, turns } = setUp('unreadable', Date.now());
    await runner.start();
    await settle();
    expect(host.saves).toBe(0);
    expect(host.file).toBeNull();
    expect(turns).toEqual([]);
  });

  it('a run that had already ended before the kill is closed without running again', async () => {
    const now = Date.now();
    const run = { runId: 'schedule-s2-x', conversationId: 'c_sched_s2_x', slot: now - HOUR, late: false };
    const s: Schedule = {
      id: 's2',
      goal: '备份',
      rule: { kind: 'once', at: now - HOUR },
      enabled: true,
      createdAt: now - 2 * HOUR,
      current: run,
    };
    const { host, runner, turns } = setUp([s], now);
    host.runs.set(run.runId, ['{"k":"start"}', '{"k":"end","ok":true}']);
    await runner.start();
    await settle();
    expect(turns).toEqual([]);
    expect((JSON.parse(host.file!) as Schedule[])[0].current).toBeUndefined();
  });
});
