import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startDeviceLogin } from './deviceLogin';

// A vendor stand-in whose device login stays pending, and an address where nothing listens.
let vendor: Server;
let closedBase: string;
beforeAll(async () => {
  vendor = createServer((_req, res) => res.end('{"status":"pending"}'));
  await new Promise<void>((r) => vendor.listen(0, '127.0.0.1', () => r()));
  const gone = createServer();
  await new Promise<void>((r) => gone.listen(0, '127.0.0.1', () => r()));
  closedBase = `http://127.0.0.1:${(gone.address() as AddressInfo).port}`;
  await new Promise((r) => gone.close(r));
});
afterAll(() => vendor.close());

function listen() {
  const heard: string[] = [];
  return {
    heard,
    on: {
      network: () => heard.push('network'),
      expired: () => heard.push('expired'),
      signedIn: () => heard.push('signedIn'),
      storeFailed: () => heard.push('storeFailed'),
      unreachable: () => heard.push('unreachable'),
    },
  };
}

describe('device login', () => {
  it('says at once that an unreachable service cannot sign in, and stops waiting', async () => {
    const { heard, on } = listen();
    const watch = startDeviceLogin(closedBase, 'ABCDEFGH12345678', on);
    await vi.waitFor(() => expect(heard).toEqual(['unreachable']), { timeout: 1500 });
    watch.stop();
  });

  it('waits for a service that answers', async () => {
    const { heard, on } = listen();
    const watch = startDeviceLogin(`http://127.0.0.1:${(vendor.address() as AddressInfo).port}`, 'ABCDEFGH12345678', on);
    await new Promise((r) => setTimeout(r, 300));
    watch.stop();
    expect(heard).toEqual([]);
  });
});
