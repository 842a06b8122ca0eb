import { describe, expect, it } from 'vitest';
import { byteSize, contextFill, fuzzyMatch, relativeTime } from './helpers';
import { canTransition, statusLabel } from './taskStatus';
import { defaultSettings, officialModelAfterSignIn } from './settings';

describe('shared helpers', () => {
  const now = new Date(2025, 6, 15, 14, 30).getTime();
  it.each([
    [now - 30_000, '刚刚'],
    [now - 5 * 60_000, '5 分钟前'],
    [now - 3 * 3600_000 - 59_000, '3 小时前'],
    [now - 29 * 86400_000, '29 天前'],
    [new Date(2025, 1, 3, 9, 5).getTime(), '2月3日 09:05'],
    [new Date(2023, 10, 20, 23, 0).getTime(), '2023/11月20日 23:00'],
  ])('relativeTime(%i)', (past, text) => {
    expect(relativeTime(past, now)).toBe(text);
  });

  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [5 * 1024 ** 2, '5.0 MB'],
    [3.5 * 1024 ** 3, '3.50 GB'],
  ])('byteSize(%d)', (n, text) => expect(byteSize(n)).toBe(text));

  it.each([
    [500, 1000, { percent: 50, level: 'ok' }],
    [600, 1000, { percent: 60, level: 'warn' }],
    [849, 1000, { percent: 85, level: 'high' }],
    [5000, 1000, { percent: 100, level: 'high' }],
  ])('contextFill(%d, %d)', (t, l, out) => expect(contextFill(t, l)).toEqual(out));

  it('fuzzy match is a case-insensitive subsequence test', () => {
    expect([fuzzyMatch('', 'x'), fuzzyMatch('FsR', 'filesystem.read'), fuzzyMatch('rf', 'filesystem.read')]).toEqual([true, true, false]);
  });

  it('labels statuses and honours the transition table', () => {
    expect([statusLabel('awaiting_approval'), statusLabel('weird')]).toEqual(['待批准', 'weird']);
    expect([
      canTransition('queued', 'running'),
      canTransition('completed', 'running'),
      canTransition('failed', 'queued'),
      canTransition('awaiting_approval', 'failed'),
    ]).toEqual([true, false, true, false]);
  });
});

describe('the model after signing in', () => {
  const official = defaultSettings();
  it.each([
    [
      'a key form opened and left',
      { kind: 'openai_compatible', endpoint: 'https://api.openai.com/v1', modelId: ' ', timeoutSecs: 300 },
      true,
    ],
    [
      'a configured custom model',
      { kind: 'openai_compatible', endpoint: 'http://127.0.0.1:9/v1', modelId: 'mine', timeoutSecs: 300 },
      false,
    ],
    ['the official model already', official.provider, false],
  ] as const)('%s', (_n, provider, switched) => {
    const patch = officialModelAfterSignIn({ provider: { ...provider }, vendorBaseUrl: 'https://cloud.example' });
    if (!switched) return expect(patch).toBeNull();
    expect(patch).toEqual({
      provider: { ...official.provider, endpoint: 'https://cloud.example' },
      modelId: official.modelId,
      contextLimitTokens: official.contextLimitTokens,
    });
  });
});
