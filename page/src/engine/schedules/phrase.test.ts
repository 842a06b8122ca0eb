import { describe, expect, it } from 'vitest';
import { scheduleRequest } from './phrase';
import type { TimeRule } from './rules';

const now = new Date(2027, 0, 4, 15, 0).getTime();

describe('a schedule asked for in words', () => {
  const cases: [string, TimeRule | null][] = [
    ['把这个设为每天 9:00 执行', { kind: 'daily', time: '9:00' }],
    ['把这个设为每天9：30执行', { kind: 'daily', time: '9:30' }],
    ['设为每天晚上8点半执行', { kind: 'daily', time: '20:30' }],
    ['把它设为工作日早上 8 点执行', { kind: 'weekly', time: '8:00', days: [1, 2, 3, 4, 5] }],
    ['设为每周一、三、五 18:00 执行', { kind: 'weekly', time: '18:00', days: [1, 3, 5] }],
    ['设为每周日上午10点执行', { kind: 'weekly', time: '10:00', days: [0] }],
    ['把这个设为每 3 小时执行一次', { kind: 'hourly', hours: 3, from: now }],
    ['设为每隔两小时运行', { kind: 'hourly', hours: 2, from: now }],
    ['设为每小时执行', { kind: 'hourly', hours: 1, from: now }],
    ['把这个设为明天 8:00 执行', { kind: 'once', at: new Date(2027, 0, 5, 8, 0).getTime() }],
    ['每天 9:00 提醒我开会', null],
    ['把标题设为红色', null],
    ['设为每天 25:00 执行', null],
    ['设为每周 9:00 执行', null],
  ];
  it.each(cases)('%s', (text, want) => {
    expect(scheduleRequest(text, now)).toEqual(want);
  });
});
