import { describe, expect, it } from 'vitest';
import { releaseNoticeDue } from './ReleaseNotice';

describe('release notice', () => {
  it.each<[string, string, boolean, string | null, boolean]>([
    ['a new install', '0.1.14', false, null, false],
    ['the first start after an update', '0.1.14', false, '0.1.12', true],
    ['a later start of the same version', '0.1.14', false, '0.1.14', false],
    ['an update whose notes were dismissed', '0.1.14', true, '0.1.12', false],
    ['a start before the Host told the version', '', false, '0.1.12', false],
  ])('%s (version %s, dismissed %s, last %s): shown %s', (_n, version, dismissed, last, due) => {
    expect(releaseNoticeDue(version, dismissed, last)).toBe(due);
  });
});
