import { describe, expect, it } from 'vitest';
import { dueRun, latestSlot, nextDue, nextSlot, readRule, type Schedule, type TimeRule } from './rules';

// Local wall-clock times, as the rules read them.
const at = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const HOUR = 3_600_000;

describe('nextSlot', () => {
  // 2027-01-04 is a Monday.
  const cases: [string, TimeRule, number, number | null][] = [
    ['daily, later the same day', { kind: 'daily', time: '9:00' }, at(2027, 1, 4, 8, 59), at(2027, 1, 4, 9)],
    ['daily, exactly at the slot goes to the next day', { kind: 'daily', time: '09:00' }, at(2027, 1, 4, 9), at(2027, 1, 5, 9)],
    ['daily across a month end', { kind: 'daily', time: '23:30' }, at(2027, 1, 31, 23, 45), at(2027, 2, 1, 23, 30)],
    [
      'weekdays on a Friday evening go to Monday',
      { kind: 'weekly', time: '8:00', days: [1, 2, 3, 4, 5] },
      at(2027, 1, 8, 20),
      at(2027, 1, 11, 8),
    ],
    ['only Sundays', { kind: 'weekly', time: '10:15', days: [0] }, at(2027, 1, 4), at(2027, 1, 10, 10, 15)],
    ['a weekly rule with no days never runs', { kind: 'weekly', time: '8:00', days: [] }, at(2027, 1, 4), null],
    ['a bad clock never runs', { kind: 'daily', time: '25:00' }, at(2027, 1, 4), null],
    ['once, still ahead', { kind: 'once', at: at(2027, 1, 5, 8) }, at(2027, 1, 4), at(2027, 1, 5, 8)],
    ['once, passed', { kind: 'once', at: at(2027, 1, 5, 8) }, at(2027, 1, 5, 8), null],
    ['every 3 hours from its start', { kind: 'hourly', hours: 3, from: at(2027, 1, 4, 1) }, at(2027, 1, 4, 5), at(2027, 1, 4, 7)],
    ['every hour before its start', { kind: 'hourly', hours: 1, from: at(2027, 1, 4, 12) }, at(2027, 1, 4, 5), at(2027, 1, 4, 12)],
  ];
  it.each(cases)('%s', (_name, rule, after, want) => {
    expect(nextSlot(rule, after)).toBe(want);
  });
});

describe('missed slots make one run', () => {
  it('a week away from a daily rule gives only the latest slot', () => {
    const rule: TimeRule = { kind: 'daily', time: '9:00' };
    expect(latestSlot(rule, at(2027, 1, 1, 10), at(2027, 1, 8, 12))).toBe(at(2027, 1, 8, 9));
  });

  it('months away from an hourly rule gives the latest slot', () => {
    const rule: TimeRule = { kind: 'hourly', hours: 2, from: at(2027, 1, 1) };
    expect(latestSlot(rule, at(2027, 1, 1), at(2027, 3, 1, 3, 30))).toBe(at(2027, 3, 1, 2));
  });

  it('nothing is due before the first slot', () => {
    expect(latestSlot({ kind: 'daily', time: '9:00' }, at(2027, 1, 4, 10), at(2027, 1, 5, 8))).toBeNull();
  });
});

describe('dueRun', () => {
  const base: Schedule = { id: 's', goal: 'g', rule: { kind: 'daily', time: '9:00' }, enabled: true, createdAt: at(2027, 1, 1, 12) };
  const cases: [string, Partial<Schedule>, number, { slot: number; late: boolean } | null][] = [
    ['on time', {}, at(2027, 1, 2, 9, 0) + 5_000, { slot: at(2027, 1, 2, 9), late: false }],
    ['found late after a closed program, once', {}, at(2027, 1, 6, 14), { slot: at(2027, 1, 6, 9), late: true }],
    ['already run for that slot', { lastSlot: at(2027, 1, 6, 9) }, at(2027, 1, 6, 14), null],
    ['a slot before the schedule was made is not made up', { createdAt: at(2027, 1, 2, 9, 30) }, at(2027, 1, 2, 10), null],
    ['a proposal runs nothing', { proposed: true }, at(2027, 1, 3, 9), null],
    ['a disabled schedule runs nothing', { enabled: false }, at(2027, 1, 3, 9), null],
    ['past its end', { endAt: at(2027, 1, 2, 23) }, at(2027, 1, 3, 10), null],
    [
      'a run in progress is not started twice',
      { current: { runId: 'r', conversationId: 'c', slot: 1, late: false } },
      at(2027, 1, 3, 10),
      null,
    ],
  ];
  it.each(cases)('%s', (_name, patch, now, want) => {
    expect(dueRun({ ...base, ...patch }, now)).toEqual(want);
  });

  it('the next due time skips spent slots', () => {
    expect(nextDue({ ...base, lastSlot: at(2027, 1, 2, 9) }, at(2027, 1, 2, 8))).toBe(at(2027, 1, 3, 9));
  });
});

describe('readRule', () => {
  const now = at(2027, 1, 4);
  const cases: [string, unknown, TimeRule | null][] = [
    ['daily', { kind: 'daily', time: '9:00' }, { kind: 'daily', time: '9:00' }],
    ['a full-width colon', { kind: 'daily', time: '9：00' }, { kind: 'daily', time: '9：00' }],
    ['weekly keeps valid days once', { kind: 'weekly', time: '8:00', days: [1, 1, 9, 5] }, { kind: 'weekly', time: '8:00', days: [1, 5] }],
    ['hourly counts from now', { kind: 'hourly', hours: 2 }, { kind: 'hourly', hours: 2, from: now }],
    ['once from text', { kind: 'once', at: '2027-01-05T08:00' }, { kind: 'once', at: at(2027, 1, 5, 8) }],
    ['zero hours', { kind: 'hourly', hours: 0 }, null],
    ['no time', { kind: 'daily' }, null],
    ['unknown kind', { kind: 'monthly', time: '9:00' }, null],
    ['not an object', 'daily', null],
  ];
  it.each(cases)('%s', (_name, raw, want) => {
    expect(readRule(raw, now)).toEqual(want);
  });
  it('every hour from the slot on', () => {
    expect(nextSlot({ kind: 'hourly', hours: 1, from: now }, now + HOUR / 2)).toBe(now + HOUR);
  });
});
