import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { credentials, resetBridgeCachesForTests } from '../../host/hostBridge';
import { BUCKET_MS, localChart, MAX_BUCKETS, officialChart, parseAt, smoothPath } from './chart';
import { normalizeSummary, tokenSums } from './summary';
import { fetchPoints, fetchUsageSummary } from './vendorUsage';

const pad = (n: number) => String(n).padStart(2, '0');
function local(ms: number, seconds = true): string {
  const d = new Date(ms);
  const s = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
  return seconds ? `${s}:${pad(d.getSeconds())}` : s;
}

describe('summary normalisation', () => {
  const days = [
    { t: '2026-05-01', calls: 2, input_tokens: 1000, output_tokens: 500, tokens: 1500, cost: 0.5 },
    { t: '2026-05-02', calls: 1, input_tokens: 300, output_tokens: 'x', tokens: 300, cost: 0.1 },
  ];
  const keyed = Object.fromEntries(days.map(({ t, ...rest }) => [t, rest]));

  it('reads day lists given as an array or keyed by day the same way', () => {
    const a = normalizeSummary({ models: [{ model: 'n1', calls: 3, tokens: 1800, cost: 0.6, days }] })!;
    const b = normalizeSummary({ models: [{ model: 'n1', calls: 3, tokens: 1800, cost: 0.6, days: keyed }] })!;
    expect(a).toEqual(b);
    expect(a.models[0].days[1].output_tokens).toBe(0);
    expect(tokenSums(a)).toEqual({ input: 1300, output: 500 });
    expect(officialChart(a, Date.now())).toEqual(officialChart(b, Date.now()));
  });

  it('defaults missing or mistyped fields and refuses non-objects', () => {
    expect(normalizeSummary({ totalCalls: '7', models: [{}], recent: [{ at: 5 }] })).toEqual({
      totalCalls: 0,
      totalTokens: 0,
      totalCost: 0,
      models: [{ model: '?', calls: 0, tokens: 0, cost: 0, days: [] }],
      days: [],
      recent: [{ at: '', model: '', tokens: 0, cost: 0 }],
    });
    for (const bad of [null, [], 'text', 3]) expect(normalizeSummary(bad)).toBeNull();
  });
});

describe('usage chart', () => {
  const now = new Date(2026, 4, 10, 12, 2, 30).getTime();

  it('keeps 48 hours of five-minute buckets; calls before the window land in the first bucket', () => {
    const summary = normalizeSummary({
      recent: [
        { at: local(now - 3 * 86400_000), model: 'a', tokens: 100, cost: 0.01 },
        { at: local(now - 60_000), model: 'a', tokens: 40, cost: 0.02 },
        { at: local(now - 2 * 86400_000 + 600_000), model: '', tokens: 7, cost: 0 },
      ],
    });
    const chart = officialChart(summary, now)!;
    expect(chart.mode).toBe('five');
    expect(chart.labels).toHaveLength(MAX_BUCKETS);
    const a = chart.series.find((s) => s.model === 'a')!;
    expect(a.values[0]).toBe(100);
    expect(a.values[MAX_BUCKETS - 1]).toBe(40);
    expect(chart.cost[MAX_BUCKETS - 1]).toBeCloseTo(0.02);
    expect(chart.series.map((s) => s.model)).toEqual(['a', '未知模型']);
    expect(chart.labels[MAX_BUCKETS - 1]).toBe('05-10 12:00');
  });

  it('parses a timestamp without seconds as that minute, local time', () => {
    const minute = new Date(2026, 4, 10, 9, 7, 0).getTime();
    expect(parseAt('2026-05-10 09:07')).toBe(minute);
    expect(parseAt('2026-05-10T09:07:00')).toBe(minute);
    expect(parseAt('not a time')).toBeNaN();
    const chart = officialChart(normalizeSummary({ recent: [{ at: '2026-05-10 09:07', model: 'm', tokens: 1 }] }), minute + BUCKET_MS)!;
    expect(chart.labels).toEqual(['05-10 09:05', '05-10 09:10']);
  });

  it('daily mode: sorted days, zero-only models get no series, colours in order', () => {
    const chart = officialChart(
      normalizeSummary({
        models: [
          { model: 'b', days: [{ t: '2026-05-02', tokens: 5, cost: 1 }, { t: '2026-05-01', tokens: 3, cost: 2 }] },
          { model: 'z', days: [{ t: '2026-05-03', tokens: 0, cost: 0.5 }] },
          { model: 'c', days: [{ t: '2026-05-03', tokens: 9, cost: 0 }] },
        ],
      }),
      now,
    )!;
    expect(chart).toEqual({
      mode: 'daily',
      labels: ['2026-05-01', '2026-05-02', '2026-05-03'],
      series: [
        { model: 'b', color: '#4a72f5', values: [3, 5, 0] },
        { model: 'c', color: '#8b5cf6', values: [0, 0, 9] },
      ],
      cost: [2, 1, 0.5],
    });
  });

  it('has no official chart without recent calls or models', () => {
    expect(officialChart(normalizeSummary({ totalCalls: 4 }), now)).toBeNull();
    expect(officialChart(null, now)).toBeNull();
  });

  it('joins two points with a line and three or more with a curve', () => {
    expect(smoothPath([{ x: 0, y: 0 }, { x: 6, y: 6 }])).toBe('M0,0 L6,6');
    expect(smoothPath([{ x: 0, y: 0 }, { x: 6, y: 6 }, { x: 12, y: 0 }])).toBe('M0,0 C1,1 4,6 6,6 C8,6 11,1 12,0');
  });

  it('local chart needs two log entries', () => {
    const e = (t: number, model: string, tokens: number) => ({ t, model, tokens, feeCents: 0 });
    expect(localChart([e(1, 'a', 5)])).toBeNull();
    const chart = localChart([e(1, 'a', 50), e(2, 'b', 100), e(3, 'a', 0)])!;
    expect(chart.lines.map((l) => [l.model, l.points.map((p) => [p.x, p.y])])).toEqual([
      ['a', [[4, 70], [556, 124]]],
      ['b', [[280, 16]]],
    ]);
  });
});

describe('vendor usage calls', () => {
  let server: Server;
  let base = '';
  const seen: { url: string; auth: string }[] = [];
  let reply: (res: ServerResponse, req: IncomingMessage) => void = (res) => res.end('{}');

  beforeAll(async () => {
    server = createServer((req, res) => {
      seen.push({ url: req.url ?? '', auth: String(req.headers.authorization ?? '') });
      reply(res, req);
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise<void>((r) => server.close(() => r())));
  afterEach(() => {
    seen.length = 0;
    resetBridgeCachesForTests();
  });

  it('sends nothing without an account token', async () => {
    expect(await fetchUsageSummary(base)).toBeNull();
    expect(await fetchPoints(base)).toBeNull();
    expect(seen).toEqual([]);
  });

  it.each([
    ['a summary', 200, JSON.stringify({ totalCalls: 2, totalCost: 0.5 }), { totalCalls: 2, totalCost: 0.5 }],
    ['not JSON', 200, '<html>', null],
    ['a list', 200, '[1,2]', null],
    ['a failure status', 401, JSON.stringify({ totalCalls: 9 }), null],
  ])('usage answered with %s', async (_name, status, body, expected) => {
    await credentials.set('platform.token', 'tok-1');
    reply = (res) => {
      res.statusCode = status;
      res.end(body);
    };
    const summary = await fetchUsageSummary(base);
    if (expected === null) expect(summary).toBeNull();
    else expect(summary).toMatchObject(expected);
    expect(seen).toEqual([{ url: '/api/usage', auth: 'Bearer tok-1' }]);
  });

  it('reads the points balance only when it is a number', async () => {
    await credentials.set('platform.token', 'tok-2');
    reply = (res) => res.end(JSON.stringify({ ok: true, points: 1234 }));
    expect(await fetchPoints(base)).toBe(1234);
    reply = (res) => res.end(JSON.stringify({ points: '1234' }));
    expect(await fetchPoints(base)).toBeNull();
    expect(seen.map((s) => s.url)).toEqual(['/api/cards/info', '/api/cards/info']);
  });
});
