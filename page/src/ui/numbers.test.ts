import { describe, expect, it } from 'vitest';
import { grouped } from './numbers';

describe('grouped', () => {
  it.each([0, 7, 999, 1000, 12345, 999999.6, 1234567, -1234.6, 12.5, 2 ** 40])('writes %d as the en-US locale does', (n) => {
    expect(grouped(n)).toBe(Math.round(n).toLocaleString('en-US'));
  });

  it('never writes a negative zero, and passes what is not a number through', () => {
    expect(grouped(-0.4)).toBe('0');
    expect(grouped(Number.NaN)).toBe('NaN');
  });
});
