// A vendor service stand-in on loopback for the settings, usage and plugin views: the usage
// summary, the points balance, the plugin market (with a cover picture) and plugin submission.
import { createServer } from 'node:http';

const pad = (n) => String(n).padStart(2, '0');
function localStamp(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}
const localDay = (ms) => localStamp(ms).slice(0, 10);

// A 1×1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkqPlfDwAFNQJBmbY1pgAAAABJRU5ErkJggg==', 'base64');

export async function startVendor({ token = 'vendor-token', points = 8888 } = {}) {
  const now = Date.now();
  const recent = [
    { at: localStamp(now - 5 * 3600_000), model: 'norvel-2.1-turbo', tokens: 5200, cost: 0.052 },
    { at: localStamp(now - 3 * 3600_000), model: 'norvel-2.1-pro', tokens: 9100, cost: 0.18 },
    { at: localStamp(now - 2 * 3600_000), model: 'norvel-2.1-turbo', tokens: 2600, cost: 0.026 },
    { at: localStamp(now - 40 * 60_000), model: 'norvel-2.1-turbo', tokens: 7400, cost: 0.074 },
    { at: localStamp(now - 10 * 60_000).slice(0, 16), model: 'norvel-2.1-pro', tokens: 3300, cost: 0.066 },
  ];
  const days = (model, list) =>
    Object.fromEntries(
      list.map(([offset, tokens, cost]) => [
        localDay(now - offset * 86400_000),
        { calls: 2, input_tokens: Math.round(tokens * 0.7), output_tokens: Math.round(tokens * 0.3), tokens, cost },
      ]),
    );
  const usage = {
    totalCalls: 5,
    totalTokens: 27600,
    totalCost: 0.398,
    models: [
      {
        model: 'norvel-2.1-turbo',
        calls: 3,
        tokens: 15200,
        cost: 0.152,
        days: days('t', [
          [2, 4000, 0.04],
          [1, 3000, 0.03],
          [0, 15200, 0.152],
        ]),
      },
      {
        model: 'norvel-2.1-pro',
        calls: 2,
        tokens: 12400,
        cost: 0.246,
        days: Object.entries(
          days('p', [
            [1, 2000, 0.04],
            [0, 12400, 0.246],
          ]),
        ).map(([t, d]) => ({ t, ...d })),
      },
    ],
    recent,
  };
  const market = [
    {
      id: 'plg_chart',
      title: 'chart-kit',
      intro: '把表格数据画成图表',
      file_name: 'chart-kit.zip',
      file_size: 20480,
      cover: '/covers/chart.png',
      publisher_name: '小林',
      publisher_avatar: '/avatars/missing.png',
      downloads: 42,
    },
    { id: 'plg_notes', title: 'notes', intro: '', file_name: 'notes.js', file_size: 1, publisher_name: '阿青', downloads: 7 },
  ];
  const submissions = [];
  const seen = [];

  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size <= 8_000_000) chunks.push(c);
    });
    req.on('end', () => {
      seen.push({ method: req.method, path: url.pathname, query: url.search });
      const json = (status, body) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(body));
      };
      const authed = req.headers.authorization === `Bearer ${token}`;
      if (url.pathname === '/api/usage') return authed ? json(200, usage) : json(401, { error: 'unauthorized' });
      if (url.pathname === '/api/cards/info') return authed ? json(200, { ok: true, points }) : json(401, { error: 'unauthorized' });
      if (url.pathname === '/api/agent/plugins/market') {
        const q = (url.searchParams.get('q') ?? '').toLowerCase();
        return json(200, { ok: true, plugins: market.filter((p) => !q || p.title.toLowerCase().includes(q)) });
      }
      if (url.pathname === '/api/agent/plugins/submit' && req.method === 'POST') {
        if (!authed) return json(401, { message: '未登录' });
        submissions.push({ type: req.headers['content-type'], body: Buffer.concat(chunks) });
        return json(200, { ok: true, id: 'plg_new', message: '已提交' });
      }
      if (url.pathname === '/covers/chart.png') {
        res.writeHead(200, { 'Content-Type': 'image/png' });
        return res.end(PNG);
      }
      res.writeHead(404);
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    token,
    points,
    market,
    submissions,
    seen,
    close: () => new Promise((r) => server.close(r)),
  };
}
