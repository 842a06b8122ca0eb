// One row per figure of the speed table: printed where it is measured, and kept for the
// summary `make bench` prints at the end (scripts/bench.sh points BENCH_ROWS at a file).
import { appendFileSync } from 'node:fs';

/**
 * figure: what is measured; value and anchor: the two measurements with their unit; ratio:
 * value / anchor; target: the largest ratio allowed. A figure that could not be measured gives
 * `missing` (why) instead of numbers.
 */
export function row({ figure, value, anchor, unit = 'ms', ratio, target, missing }) {
  const line = missing
    ? `ROW ${figure}: not measured (${missing}) | target <= ${target}`
    : `ROW ${figure}: ${fmt(value)} ${unit} | anchor ${fmt(anchor)} ${unit} | ratio ${ratio.toFixed(2)} | target <= ${target} | ${ratio <= target ? 'meets' : 'SHORT'}`;
  console.log(line);
  if (process.env.BENCH_ROWS) {
    appendFileSync(process.env.BENCH_ROWS, JSON.stringify({ figure, value, anchor, unit, ratio, target, missing }) + '\n');
  }
}

function fmt(x) {
  if (x >= 100) return x.toFixed(0);
  if (x >= 1) return x.toFixed(2);
  return x.toFixed(3);
}
