// The shell bridge in browser mode, driven from Debian's Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer, request } from 'node:http';
import { startServe } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';

let host;
let browser;

before(async () => {
  host = await startServe();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

async function openPage(url = host.url) {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(String(e)));
  const response = await page.goto(url);
  await page.waitForFunction(() => !!window.__QUVERA__);
  return { page, response, problems };
}

test('the Page loads under the content security policy and reaches the Host', async () => {
  const { page, response, problems } = await openPage();
  const csp = response.headers()['content-security-policy'];
  assert.match(csp, /script-src 'self'/);
  assert.match(csp, /connect-src 'self' ipc: http:\/\/ipc\.localhost https: http:/);
  await page.waitForSelector('#root > *');
  // The token leaves the address bar once the shell has it.
  assert.equal(new URL(page.url()).hash, '');

  const time = await page.evaluate(() => window.__QUVERA__.invoke('system_time'));
  assert.match(time.utc, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.ok(Math.abs(time.unix_ms - Date.now()) < 60_000);
  assert.equal(typeof time.tz_env, 'string');

  const err = await page.evaluate(() => window.__QUVERA__.invoke('Fs_read', {}).catch((e) => e));
  assert.equal(err, 'Command Fs_read not found');
  const argErr = await page.evaluate(() => window.__QUVERA__.invoke('dbg_log', { line: 3 }).catch((e) => e));
  assert.equal(argErr, 'invalid args `line` for command `dbg_log`: invalid type: integer `3`, expected a string');
  assert.equal(await page.evaluate(() => window.__QUVERA__.app.version()), '0.1.12');

  // An inline script is refused by the policy.
  const inlineRan = await page.evaluate(async () => {
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.head.appendChild(s);
    await new Promise((r) => setTimeout(r, 50));
    return !!window.__inlineRan;
  });
  assert.equal(inlineRan, false);
  assert.deepEqual(
    problems.filter((p) => !p.includes('Content Security Policy')),
    [],
  );
  await page.close();
});

test('Host events reach the Page in order', async () => {
  const { page } = await openPage();
  const got = await page.evaluate(async () => {
    const lines = [];
    let done;
    const finished = new Promise((r) => (done = r));
    const off = window.__QUVERA__.listen('shell://output', (p) => {
      lines.push(p);
      if (p.stream === 'exit') done();
    });
    const id = await window.__QUVERA__.invoke('shell_run', {
      args: { command: 'printf "a\\nb\\nc\\n"', shell: 'cmd' },
    });
    await Promise.race([finished, new Promise((r) => setTimeout(r, 10_000))]);
    off();
    return { id, lines: lines.filter((l) => l.shellId === id) };
  });
  assert.ok(got.id >= 1);
  assert.deepEqual(
    got.lines.map((l) => `${l.stream}:${l.text}`),
    ['stdout:a', 'stdout:b', 'stdout:c', 'exit:done'],
  );
  await page.close();
});

test('a page without the token, or from another origin, cannot drive the Host', async () => {
  const { page } = await openPage(host.base);
  // No token in this tab: the socket is refused and invoke never succeeds.
  const outcome = await page.evaluate(async (base) => {
    sessionStorage.clear();
    const tryToken = (t) =>
      new Promise((resolve) => {
        const ws = new WebSocket(`${base.replace('http', 'ws')}__quvera/ws?t=${t}`);
        ws.onopen = () => {
          ws.send(JSON.stringify({ k: 'invoke', id: 1, cmd: 'system_time', args: {} }));
        };
        ws.onmessage = () => resolve('answered');
        ws.onerror = () => resolve('refused');
      });
    return [await tryToken(''), await tryToken('00'.repeat(24))];
  }, host.base);
  assert.deepEqual(outcome, ['refused', 'refused']);
  await page.close();

  // A page from another origin that knows the token is still refused (Origin check).
  const other = createServer((_, res) => res.end('<html><body>other</body></html>'));
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  const otherPage = await browser.newPage();
  await otherPage.goto(`http://127.0.0.1:${other.address().port}/`);
  const foreign = await otherPage.evaluate(
    ({ port, token }) =>
      new Promise((resolve) => {
        const ws = new WebSocket(`ws://127.0.0.1:${port}/__quvera/ws?t=${token}`);
        ws.onmessage = () => resolve('answered');
        ws.onerror = () => resolve('refused');
      }),
    { port: host.port, token: host.token },
  );
  assert.equal(foreign, 'refused');
  await otherPage.close();
  other.close();

  // A request naming another host (DNS rebinding) is refused.
  const status = await new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: host.port, path: '/', headers: { Host: `evil.example:${host.port}` } }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', reject);
    req.end();
  });
  assert.equal(status, 403);
});

test('bad messages get clear errors and never disturb other clients', async () => {
  const { page } = await openPage();
  const replies = await page.evaluate(
    async ({ port, token }) => {
      const ws = new WebSocket(`ws://127.0.0.1:${port}/__quvera/ws?t=${token}`);
      await new Promise((r) => (ws.onopen = r));
      const got = [];
      ws.onmessage = (e) => {
        const m = JSON.parse(e.data);
        if (m.k !== 'hello') got.push(m);
      };
      for (const m of [
        '{not json',
        '[1,2]',
        '{"k":"invoke"}',
        '{"k":"bogus","id":7}',
        '{"id":8}',
        '{"k":"invoke","id":9,"cmd":"dbg_log","args":"x"}',
        '{"k":"invoke","id":10}',
      ])
        ws.send(m);
      while (got.length < 7) await new Promise((r) => setTimeout(r, 20));
      return { got };
    },
    { port: host.port, token: host.token },
  );
  // Commands run on workers, so replies to different calls may arrive in any order.
  const errors = replies.got.map((m) => m.error).sort();
  assert.deepEqual(errors, [
    'command dbg_log missing required key line',
    'invoke without a command name',
    'malformed message: expected a JSON object',
    'malformed message: expected a JSON object',
    'message without a kind',
    'message without an id',
    'unknown message kind: bogus',
  ]);
  // The Page's own connection still works afterwards.
  const t = await page.evaluate(() => window.__QUVERA__.invoke('system_time'));
  assert.ok(t.unix_ms > 0);
  assert.ok(host.alive());
  await page.close();
});

test('large messages: whatever a command allows goes through, a larger one fails only its own call', async () => {
  const { page } = await openPage();
  const dir = host.home;
  const outcome = await page.evaluate(async (dir) => {
    const q = window.__QUVERA__;
    // A shell whose output keeps coming must not be disturbed by what follows.
    const big = 'a'.repeat(17 * 1024 * 1024);
    const written = q.invoke('fs_write', { path: `${dir}/big.txt`, content: big }).then(
      () => 'ok',
      (e) => e,
    );
    const fromPhone = q.invoke('remote_save_file', { name: 'photo.bin', contentB64: btoa('x'.repeat(15 * 1024 * 1024)) }).then(
      (p) => typeof p,
      (e) => e,
    );
    const tooBig = q.invoke('fs_write', { path: `${dir}/huge.txt`, content: 'b'.repeat(60 * 1024 * 1024) }).then(
      () => 'accepted',
      (e) => e,
    );
    const results = await Promise.all([written, fromPhone, tooBig]);
    const stat = await q.invoke('fs_stat', { path: `${dir}/big.txt` });
    return { results, size: stat.size, time: (await q.invoke('system_time')).unix_ms > 0 };
  }, dir);
  assert.equal(outcome.results[0], 'ok');
  assert.equal(outcome.results[1], 'string');
  assert.match(outcome.results[2], /消息过大/);
  assert.equal(outcome.size, 17 * 1024 * 1024);
  assert.equal(outcome.time, true);
  await page.close();
});

test('only the exact bridge address opens a bridge', async () => {
  const statuses = [];
  for (const path of ['/__quvera/wsX', '/__quvera/ws/extra', '/__quvera/ws']) {
    statuses.push(
      await new Promise((resolve, reject) => {
        const req = request(
          {
            host: '127.0.0.1',
            port: host.port,
            path: `${path}?t=${host.token}`,
            headers: {
              Host: `127.0.0.1:${host.port}`,
              Origin: `http://127.0.0.1:${host.port}`,
              Connection: 'Upgrade',
              Upgrade: 'websocket',
              'Sec-WebSocket-Version': '13',
              'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
            },
          },
          (res) => {
            res.resume();
            resolve(res.statusCode);
          },
        );
        req.on('upgrade', (res, socket) => {
          socket.destroy();
          resolve(res.statusCode);
        });
        req.on('error', reject);
        req.end();
      }),
    );
  }
  assert.deepEqual(statuses, [403, 403, 101]);
});

test('a child that outlives the Host does not keep its port: the Host starts again on it', async () => {
  const first = await startServe();
  const { port } = first;
  const page = await browser.newPage();
  await page.goto(first.url);
  await page.waitForFunction(() => !!window.__QUVERA__);
  const pid = await page.evaluate(async () => {
    const q = window.__QUVERA__;
    let resolveLine;
    const line = new Promise((r) => (resolveLine = r));
    const off = q.listen('shell://output', (p) => {
      if (p.stream === 'stdout') resolveLine(p.text);
    });
    await q.invoke('shell_run', { args: { command: 'sleep 300 & echo $!', shell: 'cmd', timeout_secs: 600 } });
    const text = await line;
    off();
    return Number(text);
  });
  await page.close();
  assert.ok(pid > 0);
  try {
    await first.stop();
    const again = await startServe({ args: ['--port', String(port)] });
    assert.equal(again.port, port);
    await again.stop();
  } finally {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
});

test('http.fetch streams a response body chunk by chunk and can be aborted', async () => {
  let release;
  const gate = new Promise((r) => (release = r));
  const upstream = createServer(async (req, res) => {
    if (req.url === '/echo') {
      let body = '';
      for await (const c of req) body += c;
      res.writeHead(201, { 'content-type': 'application/json', 'x-seen-method': req.method });
      res.end(JSON.stringify({ body, type: req.headers['content-type'] }));
      return;
    }
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    res.write('data: one\n\n');
    await gate;
    res.end('data: two\n\n');
  });
  await new Promise((r) => upstream.listen(0, '127.0.0.1', r));
  const port = upstream.address().port;
  const { page } = await openPage();
  await page.evaluate(() => {
    window.__chunks = [];
  });
  const first = page.evaluate(async (p) => {
    const res = await window.__QUVERA__.http.fetch(`http://127.0.0.1:${p}/sse`);
    const reader = res.body.getReader();
    const dec = new TextDecoder();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      window.__chunks.push(dec.decode(value));
    }
    return window.__chunks.join('');
  }, port);
  // The first event arrives while the server still holds the rest back.
  await page.waitForFunction(() => window.__chunks.length >= 1 && window.__chunks[0].includes('one'));
  release();
  assert.equal(await first, 'data: one\n\ndata: two\n\n');

  const echo = await page.evaluate(async (p) => {
    const res = await window.__QUVERA__.http.fetch(`http://127.0.0.1:${p}/echo`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ hello: '世界' }),
    });
    return { status: res.status, method: res.headers.get('x-seen-method'), json: await res.json() };
  }, port);
  assert.deepEqual(echo, { status: 201, method: 'POST', json: { body: '{"hello":"世界"}', type: 'application/json' } });

  const aborted = await page.evaluate(async (p) => {
    const ctl = new AbortController();
    const pending = window.__QUVERA__.http.fetch(`http://127.0.0.1:${p}/sse`, { signal: ctl.signal }).then(async (res) => {
      const reader = res.body.getReader();
      await reader.read();
      ctl.abort();
      try {
        for (;;) {
          const { done } = await reader.read();
          if (done) return 'ended';
        }
      } catch (e) {
        return e.name;
      }
    });
    return pending;
  }, port);
  assert.equal(aborted, 'AbortError');
  upstream.close();
  await page.close();
});
