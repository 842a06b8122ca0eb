#!/usr/bin/env bash
# Prints every speed figure beside its anchor measured in the same run, then one summary of
# which figures meet their targets.
set -uo pipefail
cd "$(dirname "$0")/.."
# Benchmarks that store secrets need the same session as the tests.
source scripts/session.sh
work="$(mktemp -d /tmp/quvera-bench.XXXXXX)"
export BENCH_ROWS="$work/rows.jsonl"
failures="$work/failures"
status=0
run() {
  echo "==> $*"
  local ok=0
  "$@" 2>"$work/stderr" || ok=$?
  cat "$work/stderr" >&2
  if [ "$ok" != 0 ]; then
    status=1
    echo "$2: $(grep -v '^\s*at ' "$work/stderr" | grep . | tail -1)" >>"$failures"
  fi
}
for b in bench/*.mjs; do run node "$b"; done
for b in bench/*.sh bench/*/run.sh; do
  [ -e "$b" ] || continue
  run bash "$b"
done
node bench/lib/summary.mjs "$BENCH_ROWS" "$failures"
rm -rf "$work"
exit $status
