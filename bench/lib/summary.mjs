// The closing note of `make bench`: every figure with its ratio and target, and which fall short.
import { readFileSync, existsSync } from 'node:fs';

const [rowsFile, failuresFile] = process.argv.slice(2);
const rows = existsSync(rowsFile)
  ? readFileSync(rowsFile, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l))
  : [];
const failures = failuresFile && existsSync(failuresFile) ? readFileSync(failuresFile, 'utf8').split('\n').filter(Boolean) : [];

// The figures the table must hold; one that no benchmark reported (its benchmark failed, or
// none measures it yet) is listed as not measured rather than left out.
const EXPECTED = [
  ['window cold start to first paint', 1.2],
  ['window cold start to the full first view', 1.5],
  ['host + WebKit processes after start, RSS', 1.15],
  ['host + WebKit processes after start, PSS', 1.15],
  ['host process alone', 1.1],
  ['memory_load of a', 3],
  ['tool-call parse, 1 MB', 3],
  ['tool-call parse, 10 MB vs 1 MB', 11],
  ['first turn after start', 1.5],
  ['opening a conversation of 200 messages', 3],
  ['scrolling the long conversation', 1.2],
  ['bridge round trip, browser mode', 1.05],
  ['bridge round trip, window', 1.1],
];
for (const [prefix, target] of EXPECTED) {
  if (!rows.some((r) => r.figure.startsWith(prefix))) rows.push({ figure: prefix, target, missing: 'no benchmark reported it' });
}

console.log('\n==> summary (ratios against anchors measured in the same run)');
const width = Math.max(...rows.map((r) => r.figure.length), 10);
for (const r of rows) {
  const status = r.missing ? `not measured: ${r.missing}` : r.ratio <= r.target ? 'meets' : 'SHORT';
  const ratio = r.missing ? '    -' : r.ratio.toFixed(2).padStart(5);
  console.log(`  ${r.figure.padEnd(width)}  ratio ${ratio}  target <= ${String(r.target).padEnd(5)} ${status}`);
}
const short = rows.filter((r) => r.missing || r.ratio > r.target);
if (failures.length) console.log(`benchmarks that did not finish: ${failures.join('; ')}`);
if (!short.length && !failures.length) console.log('every figure meets its target');
else console.log(`short of target or not measured: ${short.map((r) => r.figure).join(', ') || 'none'}`);
