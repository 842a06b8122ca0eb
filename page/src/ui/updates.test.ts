import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { compareVersions, manifestCheck } from './updates';

describe('version comparison', () => {
  it.each([
    ['1.10.0', '1.9.9', 1],
    ['0.1.14', '0.1.14', 0],
    ['0.1.2', '0.1.14', -1],
    ['1.0', '1.0.0', 0],
  ])('%s vs %s', (a, b, sign) => expect(Math.sign(compareVersions(a, b))).toBe(sign));
});

describe('manifest check against a vendor stand-in', () => {
  const manifests = new Map<string, { status: number; body: string }>();
  let server: Server;
  let base = '';
  beforeAll(async () => {
    server = createServer((req, res) => {
      const m = manifests.get(req.url ?? '');
      res.writeHead(m?.status ?? 404, { 'Content-Type': 'application/json' });
      res.end(m?.body ?? '{}');
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise<void>((r) => server.close(() => r())));

  const set = (path: string, body: unknown, status = 200) =>
    manifests.set(path, { status, body: typeof body === 'string' ? body : JSON.stringify(body) });

  it('reports a newer stable version with its download address or the default one', async () => {
    manifests.clear();
    set('/desktop-version.json', { version: '0.2.0' });
    expect(await manifestCheck(base, '0.1.14', 'stable')).toEqual({ version: '0.2.0', dl: `${base}/dl` });
    set('/desktop-version.json', { version: '0.2.0', dl: 'https://x.test/q.exe' });
    expect(await manifestCheck(base, '0.1.14', 'stable')).toEqual({ version: '0.2.0', dl: 'https://x.test/q.exe' });
    expect(await manifestCheck(base, '0.2.0', 'stable')).toBeNull();
  });

  it('on beta, a valid beta manifest that is not newer ends the check', async () => {
    manifests.clear();
    set('/updates/latest-beta.json', { version: '0.1.14' });
    set('/desktop-version.json', { version: '9.0.0' });
    expect(await manifestCheck(base, '0.1.14', 'beta')).toBeNull();
  });

  it.each([
    ['two numbers', { version: '0.3' }],
    ['not JSON', 'oops'],
    ['a failed status', null],
  ])('on beta, a beta manifest with %s falls through to the stable one', async (_n, beta) => {
    manifests.clear();
    if (beta === null) set('/updates/latest-beta.json', {}, 500);
    else set('/updates/latest-beta.json', beta);
    set('/desktop-version.json', { version: '0.5.0' });
    expect(await manifestCheck(base, '0.1.14', 'beta')).toMatchObject({ version: '0.5.0' });
  });
});
