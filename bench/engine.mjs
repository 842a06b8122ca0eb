// Engine speed: SSE decoding plus extraction, and tool-call parsing. Each figure is printed
// beside an anchor measured in the same run on the same bytes.
//   SSE anchor: TextDecoder + split on blank lines + JSON.parse, the floor of any decoder.
//   Tool-call anchor: one plain pass over the same text counting braces outside strings.
import { createServer } from 'vite';
import { fileURLToPath } from 'node:url';
import { row } from './lib/rows.mjs';

const root = fileURLToPath(new URL('../page', import.meta.url));
const vite = await createServer({
  root,
  configFile: false,
  logLevel: 'error',
  server: { middlewareMode: true, hmr: false },
  appType: 'custom',
});
try {
  const { SseDecoder } = await vite.ssrLoadModule('/src/engine/providers/sse.ts');
  const { extractChatDelta } = await vite.ssrLoadModule('/src/engine/providers/openai.ts');
  const { parseToolCall } = await vite.ssrLoadModule('/src/engine/turn/toolCall.ts');

  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const time = (fn, runs = 5) => {
    fn();
    const xs = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      fn();
      xs.push(performance.now() - t0);
    }
    return median(xs);
  };

  // ---- SSE: a stream of small chat-completion events, delivered in 16 KiB chunks.
  function sseStream(bytes) {
    const events = [];
    let size = 0;
    for (let i = 0; size < bytes; i++) {
      const e = `data: {"id":"c","choices":[{"index":0,"delta":{"content":"片段${i % 97} text"},"finish_reason":null}]}\n\n`;
      events.push(e);
      size += Buffer.byteLength(e);
    }
    const buf = new TextEncoder().encode(events.join(''));
    const chunks = [];
    for (let i = 0; i < buf.length; i += 16384) chunks.push(buf.subarray(i, i + 16384));
    return { chunks, bytes: buf.length };
  }
  function decodeAll(chunks) {
    const d = new SseDecoder();
    let text = 0;
    for (const c of chunks) {
      for (const p of d.pushBytes(c)) {
        if (p === '[DONE]') continue;
        const got = extractChatDelta(JSON.parse(p));
        if (got.content) text += got.content.length;
      }
    }
    return text;
  }
  function anchorAll(chunks) {
    const dec = new TextDecoder();
    let rest = '';
    let n = 0;
    for (const c of chunks) {
      const parts = (rest + dec.decode(c, { stream: true })).split('\n\n');
      rest = parts.pop();
      for (const p of parts) n += JSON.parse(p.slice(6)).choices.length;
    }
    return n;
  }

  const small = sseStream(10 * 1024 * 1024);
  const large = sseStream(100 * 1024 * 1024);
  const tSmall = time(() => decodeAll(small.chunks));
  const tAnchor = time(() => anchorAll(small.chunks));
  const tLarge = time(() => decodeAll(large.chunks), 3);
  const mbps = small.bytes / 1e6 / (tSmall / 1000);
  console.log(`sse decode+extract 10 MB: ${tSmall.toFixed(1)} ms = ${mbps.toFixed(0)} MB/s (target >= 50)`);
  console.log(`  anchor (TextDecoder+split+JSON.parse): ${tAnchor.toFixed(1)} ms; ratio ${(tSmall / tAnchor).toFixed(2)}x`);
  console.log(`  100 MB: ${tLarge.toFixed(1)} ms; 10x size takes ${(tLarge / tSmall).toFixed(2)}x time (target <= 11)`);

  // ---- Tool-call parsing: a reply full of calls that never complete.
  // Timed in processor time: on a machine shared with other work, wall time at 10 MB mostly
  // measures how often the process was descheduled (even the plain pass then takes 15-30x its
  // 1 MB time), not how the parse scales. The value and its anchor are timed the same way, in
  // the steady state: the parse of 1 MB runs some 30 times before the optimising compiler takes
  // it over (the anchor, a few lines, is optimised at once), and the compiler's own threads
  // count in processor time.
  const cpuTime = (fn, runs = 5, warm = 40) => {
    for (let i = 0; i < warm; i++) fn();
    const xs = [];
    for (let i = 0; i < runs; i++) {
      const t0 = process.cpuUsage();
      fn();
      const d = process.cpuUsage(t0);
      xs.push((d.user + d.system) / 1000);
    }
    return median(xs);
  };
  const unit = 'text [TOOL:filesystem.write]{"path":"a\\"{b","content":"{{ [TOOL:x.y]{ ';
  const reply = (bytes) => unit.repeat(Math.ceil(bytes / unit.length));
  const r1 = reply(1024 * 1024);
  const r10 = reply(10 * 1024 * 1024);
  const p1 = cpuTime(() => {
    if (parseToolCall(r1) !== null) throw new Error('unexpected call');
  });
  const onePass = (text) => {
    let depth = 0;
    let inString = false;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (inString) {
        if (c === 92) i++;
        else if (c === 34) inString = false;
      } else if (c === 34) inString = true;
      else if (c === 123) depth++;
      else if (c === 125) depth--;
    }
    return depth;
  };
  const pAnchor = cpuTime(() => onePass(r1));
  const p10 = cpuTime(() => parseToolCall(r10), 5, 10);
  row({
    figure: 'tool-call parse, 1 MB with no complete call, vs one brace-counting pass',
    value: p1,
    anchor: pAnchor,
    ratio: p1 / Math.max(pAnchor, 0.01),
    target: 3,
  });
  row({ figure: 'tool-call parse, 10 MB vs 1 MB (linear)', value: p10, anchor: p1, ratio: p10 / p1, target: 11 });
  // What linear means on this machine: a 10 MB text no longer fits the processor's caches, so
  // even the plain counting pass takes more than ten times its 1 MB time.
  const pass10 = cpuTime(() => onePass(r10), 5, 10);
  console.log(`  the brace-counting pass alone: 10 MB takes ${(pass10 / pAnchor).toFixed(1)}x its 1 MB time`);
} finally {
  await vite.close();
}
