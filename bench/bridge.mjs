// Bridge round trips in browser mode, measured in Chromium. Each figure is printed
// beside an anchor measured in the same page and run: an HTTP GET of a tiny embedded
// file from the same Host over a kept-alive connection.
import { writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServe } from '../e2e/lib/serve.mjs';
import { launchChromium } from '../e2e/lib/browser.mjs';

const N = Number(process.env.BENCH_CALLS || 10_000);
const host = await startServe();
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(host.url);
  await page.waitForFunction(() => !!window.__QUVERA__);
  await page.evaluate(() => window.__QUVERA__.invoke('system_time'));

  const dir = mkdtempSync(join(tmpdir(), 'quvera-bench-'));
  const big = join(dir, 'two-mib.txt');
  writeFileSync(big, 'x'.repeat(2 * 1024 * 1024));

  const result = await page.evaluate(
    async ({ n, big }) => {
      const median = (xs) => {
        const s = [...xs].sort((a, b) => a - b);
        return s[Math.floor(s.length / 2)];
      };
      const q = window.__QUVERA__;
      const time = async (fn, count) => {
        for (let i = 0; i < Math.min(200, count); i++) await fn();
        const xs = new Float64Array(count);
        for (let i = 0; i < count; i++) {
          const t0 = performance.now();
          await fn();
          xs[i] = performance.now() - t0;
        }
        return median(xs);
      };
      // The page clock is coarse (0.1 ms), so time batches of 100 calls and take the
      // median batch: the median per call over n sequential calls without clock noise.
      const batches = [];
      for (let b = 0; b < n / 100; b++) {
        const t0 = performance.now();
        for (let i = 0; i < 100; i++) await q.invoke('system_time');
        batches.push((performance.now() - t0) / 100);
      }
      const invoke = median(batches);
      const anchor = await time(() => fetch('/favicon.ico', { cache: 'no-store' }).then((r) => r.arrayBuffer()), Math.min(n, 2000));
      let fsRead = null;
      try {
        await q.invoke('fs_read', { path: big });
        fsRead = await time(() => q.invoke('fs_read', { path: big }), 30);
      } catch (e) {
        fsRead = String(e);
      }
      return { invoke, anchor, fsRead };
    },
    { n: N, big },
  );
  const fmt = (ms) => `${ms.toFixed(3)} ms`;
  console.log(`bridge: system_time round trip, median over ${N} sequential calls: ${fmt(result.invoke)} ` +
    `(target ≤ 0.150 ms, goal 0.100 ms) — anchor HTTP GET of a tiny file: ${fmt(result.anchor)}, ` +
    `ratio ${(result.invoke / result.anchor).toFixed(2)}`);
  if (typeof result.fsRead === 'number') {
    console.log(`bridge: fs_read of 2 MiB, median of 30: ${fmt(result.fsRead)} (target ≤ 25 ms) — ` +
      `ratio to anchor ${(result.fsRead / result.anchor).toFixed(1)}`);
  } else {
    console.log(`bridge: fs_read of 2 MiB not measured: ${result.fsRead}`);
  }
} finally {
  await browser.close();
  await host.stop();
}
