// File search and memory log speed in browser mode. fs_search walks a generated tree of
// 100,000 files and is printed beside GNU find with the same depth limit and name test,
// measured in the same run; memory_load of a 4,000-line log is printed beside an fs_read of
// the same file (the same bytes over the same bridge, as one string).
import { mkdirSync, mkdtempSync, writeFileSync, rmSync, closeSync, openSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServe } from '../e2e/lib/serve.mjs';
import { launchChromium } from '../e2e/lib/browser.mjs';
import { row } from './lib/rows.mjs';

const FILES = Number(process.env.BENCH_SEARCH_FILES || 100_000);
const RUNS = 7;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// 10 × 10 × 10 folders of 100 files at depths 1-3, and a few below the depth limit.
function makeTree(root) {
  let made = 0;
  for (let a = 0; a < 10 && made < FILES; a++)
    for (let b = 0; b < 10 && made < FILES; b++)
      for (let c = 0; c < 10 && made < FILES; c++) {
        const dir = join(root, `a${a}`, `b${b}`, `c${c}`);
        mkdirSync(dir, { recursive: true });
        for (let f = 0; f < 100 && made < FILES; f++, made++) {
          const name = made % 10_000 === 0 ? `Needle-${made}.txt` : `file-${made}.dat`;
          closeSync(openSync(join(dir, name), 'w'));
        }
      }
  const deep = join(root, '1', '2', '3', '4', '5', '6', '7', '8');
  mkdirSync(deep, { recursive: true });
  writeFileSync(join(deep, 'needle-too-deep.txt'), '');
  return made;
}

const root = mkdtempSync(join(tmpdir(), 'quvera-bench-search-'));
const made = makeTree(root);
const host = await startServe();
const browser = await launchChromium();
try {
  const memoryDir = join(host.home, 'data', 'com.quvera.desktop', 'memory');
  mkdirSync(memoryDir, { recursive: true });
  const round = (i) =>
    JSON.stringify({ id: `m_${i}`, user: '请帮我整理本周的工作计划'.repeat(4), answer: 'x'.repeat(400), at: Date.now() });
  writeFileSync(join(memoryDir, 'rounds.jsonl'), Array.from({ length: 4000 }, (_, i) => round(i)).join('\n') + '\n');

  const page = await browser.newPage();
  await page.goto(host.url);
  await page.waitForFunction(() => !!window.__QUVERA__);

  const find = () => {
    const t0 = process.hrtime.bigint();
    const r = spawnSync('find', [root, '-maxdepth', '7', '-type', 'f', '-iname', '*needle*'], { encoding: 'utf8' });
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    return { ms, count: r.stdout.split('\n').filter(Boolean).length };
  };
  const search = () =>
    page.evaluate(async (dir) => {
      const t0 = performance.now();
      const found = await window.__QUVERA__.invoke('fs_search', { dir, query: 'needle', limit: null });
      return { ms: performance.now() - t0, count: found.length };
    }, root);

  // Warm the page cache for both, then alternate so drift hits both alike.
  find();
  await search();
  const findTimes = [];
  const searchTimes = [];
  let counts;
  for (let i = 0; i < RUNS; i++) {
    const f = find();
    const s = await search();
    findTimes.push(f.ms);
    searchTimes.push(s.ms);
    counts = [s.count, f.count];
  }
  const fs = median(searchTimes);
  const fd = median(findTimes);
  console.log(
    `host-files: fs_search over ${made} files (depth limit 7), median of ${RUNS}: ${fs.toFixed(1)} ms ` +
      `— anchor GNU find -maxdepth 7 -iname: ${fd.toFixed(1)} ms, ratio ${(fs / fd).toFixed(2)} (target ≤ 1.5); ` +
      `matches ${counts[0]} vs find ${counts[1]}`,
  );
  row({ figure: 'fs_search over 100,000 files vs GNU find', value: fs, anchor: fd, ratio: fs / fd, target: 1.5 });

  const roundsFile = join(memoryDir, 'rounds.jsonl');
  const mem = await page.evaluate(async (file) => {
    const q = window.__QUVERA__;
    const time = async (fn, n) => {
      const xs = [];
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        await fn();
        xs.push(performance.now() - t0);
      }
      return xs.sort((a, b) => a - b)[Math.floor(n / 2)];
    };
    const lines = (await q.invoke('memory_load', { maxLines: null })).length;
    // Alternate so drift hits both alike.
    const load = [];
    const read = [];
    for (let i = 0; i < 15; i++) {
      load.push(await time(() => q.invoke('memory_load', { maxLines: null }), 1));
      read.push(await time(() => q.invoke('fs_read', { path: file, maxBytes: 64 * 1024 * 1024 }), 1));
    }
    const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    return { lines, load: median(load), read: median(read) };
  }, roundsFile);
  row({
    figure: `memory_load of a ${mem.lines}-line log vs fs_read of the same file`,
    value: mem.load,
    anchor: mem.read,
    ratio: mem.load / mem.read,
    target: 3,
  });
} finally {
  await browser.close();
  await host.stop();
  rmSync(root, { recursive: true, force: true });
}
