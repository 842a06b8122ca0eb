// The Node stand-in of the Host answers the shared contract table as the real Host does (the
// end-to-end tests run the same table against the real one).
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { HOST_CONTRACT } from '../../../../../e2e/fixtures/hostContract.mjs';
import { installDiskHost } from './diskHost';

const host = installDiskHost();
const shell = (globalThis as unknown as { window: { __QUVERA__: { invoke(cmd: string, args?: unknown): Promise<unknown> } } }).window
  .__QUVERA__;

describe('Host stand-in contract', () => {
  it.each(HOST_CONTRACT.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    host.reset();
    const dir = mkdtempSync(join(host.root, 'contract-'));
    expect(await c.run((cmd, args) => shell.invoke(cmd, args) as Promise<any>, dir)).toEqual(c.want);
  });
});
