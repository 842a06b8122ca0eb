// An agent-written page with its style sheet and picture beside it, and a conversation that shows
// it twice: as a code box in the answer and, from the file, in the preview zone.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

export const COUNTER = 'document.body.dataset.n=(+document.body.dataset.n||0)+1';

export const PAGE = `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="style.css"></head><body>
<h1 id="t" data-param="title">销量看板</h1>
<img id="pic" src="pic.png" alt="图">
<button id="b" onclick="${COUNTER}">加一</button>
<p id="s">脚本未运行</p>
<script>document.getElementById('s').textContent = '脚本已运行 ' + document.getElementById('t').textContent;</script>
</body></html>`;

export const STYLE = 'h1 { color: rgb(1, 2, 3); }';

// A Python line whose string holds a written backslash-n: code as written, one line.
export const PYTHON = 'print("a\\nb")';

function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

/** A real 4 × 3 PNG picture, so the frame's image decodes to a size. */
export function tinyPng() {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const out = Buffer.alloc(8 + data.length + 4);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(4, 0);
  header.writeUInt32BE(3, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // true colour
  const rows = Buffer.alloc(3 * (1 + 4 * 3), 0x80);
  for (let y = 0; y < 3; y++) rows[y * 13] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** Writes the page and the files beside it into `dir`; returns the page's path. */
export function writeSite(dir) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'page.html'), PAGE);
  writeFileSync(join(dir, 'style.css'), STYLE);
  writeFileSync(join(dir, 'pic.png'), tinyPng());
  return join(dir, 'page.html');
}

/** A folder previewed besides the page's, holding what no other previewed page may read. */
export const SECRET = '另一个文件夹的机密';
export function writeOtherFolder(dir) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'index.html'), '<p>other</p>');
  writeFileSync(join(dir, 'secret.txt'), SECRET);
  return join(dir, 'index.html');
}

/** A folder's path as URL-safe Base64 without padding, the form preview addresses once used. */
export function pathToken(folder) {
  return Buffer.from(folder, 'utf8').toString('base64url');
}

/** Run inside a previewed page: fetches each address and says, in order, how it ended ('read …' when its text came through). */
export const FETCH_FROM_INSIDE = `async (urls) => {
  const out = [];
  for (const url of urls) {
    try {
      const res = await fetch(url, { cache: 'no-store' });
      out.push([url, res.ok ? 'read ' + (await res.text()) : 'status ' + res.status]);
    } catch (e) {
      out.push([url, 'blocked']);
    }
  }
  return out;
}`;

/** A first snapshot: one conversation whose answer holds the page and the Python line, and the file as its artifact. */
export function previewSnapshot(pagePath) {
  const now = Date.now();
  const answer = `页面如下：\n\n\`\`\`html\n${PAGE}\n\`\`\`\n\n验证脚本：\n\n\`\`\`python\n${PYTHON}\n\`\`\``;
  return {
    activeConversationId: 'c_page',
    conversations: [
      {
        id: 'c_page',
        title: '看板',
        createdAt: now,
        updatedAt: now,
        messages: [
          { id: 'm_u', role: 'user', text: '做一个销量看板', createdAt: now, streaming: false },
          {
            id: 'm_a',
            role: 'assistant',
            text: answer,
            createdAt: now,
            streaming: false,
            artifacts: [{ path: pagePath, name: 'page.html', size: PAGE.length }],
          },
        ],
      },
    ],
  };
}

/**
 * Run inside a previewed page: every way it might reach the Page. Each entry says how the attempt
 * ended; `bridge` tries the browser-mode bridge with the real token when one is given.
 */
export const PROBE_FROM_INSIDE = `async (bridgeUrl) => {
  const attempt = (fn) => { try { const v = fn(); return v === undefined ? 'undefined' : 'read ' + typeof v; } catch (e) { return 'blocked'; } };
  const out = {
    origin: self.origin,
    parentStorage: attempt(() => parent.localStorage.getItem('quvera.state.v1')),
    parentShell: attempt(() => parent.__QUVERA__.invoke),
    parentBoot: attempt(() => parent.__QUVERA_BOOT__.token),
    parentAddress: attempt(() => parent.location.href),
    ownStorage: attempt(() => localStorage.getItem('quvera.state.v1') ?? undefined),
    ownToken: attempt(() => sessionStorage.getItem('quvera.shellToken') ?? undefined),
  };
  out.topNavigation = attempt(() => { top.location = 'http://127.0.0.1:9/taken'; });
  if (bridgeUrl) {
    out.bridge = await new Promise((resolve) => {
      let ws;
      try { ws = new WebSocket(bridgeUrl); } catch (e) { resolve('blocked'); return; }
      ws.onopen = () => { ws.close(); resolve('opened'); };
      ws.onerror = () => resolve('refused');
      setTimeout(() => resolve('no answer'), 5000);
    });
  }
  return out;
}`;
