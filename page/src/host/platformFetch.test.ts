import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { LOCAL_ONLY_REFUSAL, lockVendor, platformFetch } from './platformFetch';

// Two loopback servers: the vendor service's stand-in and some other service (a model server).
let vendor: Server;
let other: Server;
const hits: string[] = [];
const base = (s: Server) => `http://127.0.0.1:${(s.address() as AddressInfo).port}`;

function serve(name: string): Promise<Server> {
  const server = createServer((req, res) => {
    hits.push(`${name} ${req.url}`);
    res.end('{}');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

beforeAll(async () => {
  vendor = await serve('vendor');
  other = await serve('other');
});
afterAll(() => {
  vendor.close();
  other.close();
});
afterEach(() => {
  lockVendor(() => null);
  hits.length = 0;
});

describe('the vendor lock', () => {
  it('refuses every address of the locked service before sending, and nothing else', async () => {
    lockVendor(() => `${base(vendor)}/api/`);
    await expect(platformFetch(`${base(vendor)}/api/points`)).rejects.toThrow(LOCAL_ONLY_REFUSAL);
    await expect(platformFetch(`${base(vendor)}/relay/pair`, { method: 'POST' })).rejects.toThrow(LOCAL_ONLY_REFUSAL);
    expect((await platformFetch(`${base(other)}/v1/chat/completions`)).ok).toBe(true);
    expect(hits).toEqual(['other /v1/chat/completions']);
  });

  it('is read at each call: unlocked, the same address is reached', async () => {
    let on = true;
    lockVendor(() => (on ? base(vendor) : null));
    await expect(platformFetch(`${base(vendor)}/api/me`)).rejects.toThrow(LOCAL_ONLY_REFUSAL);
    on = false;
    expect((await platformFetch(`${base(vendor)}/api/me`)).ok).toBe(true);
    expect(hits).toEqual(['vendor /api/me']);
  });
});
