// The closing note of `make bench`: every figure with its ratio and target, and which fall short.
import { readFileSync, existsSync } from 'node:fs';

const [rowsFile, failuresFile] = process.argv.slice(2);
const rows = existsSync(rowsFile)
  ? readFileSync(rowsFile, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
  : [];
const failures = failuresFile && existsSync(failuresFile) ? readFileSync(failuresFile, 'utf8').split('\n').filter(Boolean) : [];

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
