import { describe, expect, it } from 'vitest';
import { ScheduleBook } from './book';
import { dueRun } from './rules';
import { proposeSchedule } from '../executor/scheduleTool';
import type { Exec } from '../executor/context';
import type { Settings } from '../state/types';

const HOUR = 3_600_000;

function execWith(book: ScheduleBook | undefined): Exec {
  const ctx = {
    settings: { executionMode: 'full_access', modelId: 'm' } as Settings,
    workspace: '/w',
    schedules: book,
    trace: () => {},
  };
  return { ctx } as unknown as Exec;
}

describe('the agent proposes, the user decides', () => {
  it('a proposal never runs, even in full access, until it is confirmed, and then only from then on', async () => {
    let now = Date.now();
    const book = new ScheduleBook(() => now);
    const r = await proposeSchedule(execWith(book), { goal: '检查邮箱', rule: { kind: 'hourly', hours: 1, from: now } });
    expect(r.ok).toBe(true);
    expect(r.summary).toContain('等待用户');
    const [s] = book.list();
    expect(s).toMatchObject({ proposed: true, enabled: false, executionMode: 'full_access', workspacePath: '/w' });
    now += 5.5 * HOUR;
    expect(dueRun(book.list()[0], now)).toBeNull();
    book.confirm(s.id);
    expect(dueRun(book.list()[0], now)).toBeNull();
    now += HOUR / 2;
    expect(dueRun(book.list()[0], now)).toEqual({ slot: now, late: false });
  });

  it.each([
    ['no goal', { rule: { kind: 'daily', time: '9:00' } }, '缺少 goal'],
    ['a rule that is no rule', { goal: 'x', rule: { kind: 'daily', time: 'soon' } }, 'rule 无效'],
  ])('refuses %s', async (_name, args, said) => {
    const book = new ScheduleBook(() => 0);
    const r = await proposeSchedule(execWith(book), args);
    expect(r.ok).toBe(false);
    expect(r.summary).toContain(said);
    expect(book.list()).toEqual([]);
  });

  it('refuses once the book is full', async () => {
    const book = new ScheduleBook(() => 0);
    for (let i = 0; i < 50; i++) expect(book.add({ goal: `g${i}`, rule: { kind: 'daily', time: '9:00' } })).not.toBeNull();
    const r = await proposeSchedule(execWith(book), { goal: 'one more', rule: { kind: 'daily', time: '9:00' } });
    expect(r.ok).toBe(false);
    expect(book.list()).toHaveLength(50);
  });
});

describe('updates', () => {
  it('a patch with an undefined field removes it, and listeners hear each change', () => {
    const book = new ScheduleBook(() => 0);
    let heard = 0;
    book.subscribe(() => heard++);
    const s = book.add({ goal: 'g', rule: { kind: 'daily', time: '9:00' } })!;
    book.update(s.id, { current: { runId: 'r', conversationId: 'c', slot: 1, late: false } });
    book.update(s.id, { current: undefined });
    expect('current' in book.list()[0]).toBe(false);
    book.update('nobody', { enabled: false });
    expect(heard).toBe(3);
  });
});
