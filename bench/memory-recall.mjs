// Memory recall speed: one search over a 4,000-record round log whose searched conversation
// holds 2,000 records (target: at most 5 ms per search). Printed beside an anchor from the same
// run on the same records: one lower-cased indexOf of a single term over that conversation,
// the floor of any keyword scan.
import { createServer } from 'vite';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../page', import.meta.url));
const vite = await createServer({
  root,
  configFile: false,
  logLevel: 'error',
  server: { middlewareMode: true, hmr: false },
  appType: 'custom',
});
try {
  const { searchRecords, termsOf } = await vite.ssrLoadModule('/src/engine/memory/recall.ts');

  // Mixed Chinese and English rounds of realistic length (150 to 600 characters) drawn from a
  // few thousand common characters and a few hundred words; one in 50 mentions the turn's topic.
  let seed = 7;
  const rand = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
  const english = Array.from({ length: 400 }, (_, i) => `w${i.toString(36)}${'abcdefgh'[i % 8]}`);
  const topic = ['季度报告', '网页', '部署', ' nginx ', ' proxy ', '缓存', ' cache ', '发布日志'];
  function text(n) {
    let out = '';
    const length = 150 + rand(450);
    while (out.length < length) {
      if (n % 50 === 0 && rand(8) === 0) out += topic[rand(topic.length)];
      else if (rand(5) === 0) out += ` ${english[rand(english.length)]} `;
      else out += String.fromCharCode(0x4e00 + rand(3000));
    }
    return out;
  }
  const records = [];
  for (let n = 1; n <= 4000; n++) {
    records.push({ n, conv: n % 2 === 0 ? 'c_main' : `c_${n % 7}`, role: n % 4 < 2 ? 'user' : 'assistant', text: text(n), ts: n });
  }
  const turn = '帮我把季度报告的网页部署到 nginx proxy 上，并检查 cache 配置和发布日志';
  const lowered = new WeakMap();

  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  function time(fn, runs = 41) {
    for (let i = 0; i < 5; i++) fn();
    const xs = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      fn();
      xs.push(performance.now() - t0);
    }
    return median(xs);
  }

  const mine = records.filter((r) => r.conv === 'c_main').length;
  let found = [];
  const search = time(() => {
    found = searchRecords(records, turn, 'c_main', lowered);
  });
  const cold = time(() => searchRecords(records, turn, 'c_main'));
  const anchor = time(() => {
    let hits = 0;
    for (const r of records) if (r.conv === 'c_main' && r.text.toLowerCase().indexOf('nginx') >= 0) hits++;
    return hits;
  });
  const terms = termsOf(turn).length;
  console.log(`memory recall: ${records.length} records, ${mine} in the conversation, ${terms} terms, ${found.length} recalled`);
  console.log(`  search (prepared records) : ${search.toFixed(2)} ms   target <= 5 ms   ${search <= 5 ? 'ok' : 'SLOW'}`);
  console.log(`  search (first, uncached):   ${cold.toFixed(2)} ms`);
  console.log(`  anchor one-term scan:       ${anchor.toFixed(2)} ms   ratio ${(search / anchor).toFixed(1)}x`);
} finally {
  await vite.close();
}
