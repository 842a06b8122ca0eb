// Runs every end-to-end test file (e2e/*.test.mjs) with Node's test runner.
import { readdirSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
// Names pick files; "--skip NAME" leaves files out.
const argv = process.argv.slice(2);
const skip = argv.flatMap((a, i) => (argv[i - 1] === '--skip' ? [a] : []));
const only = argv.filter((a, i) => a !== '--skip' && argv[i - 1] !== '--skip');
const files = readdirSync(here)
  .filter((f) => f.endsWith('.test.mjs'))
  .filter((f) => only.length === 0 || only.some((o) => f.includes(o)))
  .filter((f) => !skip.some((s) => f.includes(s)))
  .sort()
  .map((f) => join(here, f));
if (files.length === 0) {
  console.error('no end-to-end test files found');
  process.exit(1);
}
// The runner's timeout bounds each file: a file that hangs fails with its name and the run goes on.
const fileTimeout = 15 * 60_000;
const result = spawnSync(process.execPath, ['--test', '--test-concurrency=1', `--test-timeout=${fileTimeout}`, ...files], {
  stdio: 'inherit',
});
process.exit(result.status ?? 1);
