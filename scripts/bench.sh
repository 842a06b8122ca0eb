#!/usr/bin/env bash
# Prints every speed figure beside its anchor measured in the same run.
set -uo pipefail
cd "$(dirname "$0")/.."
# Benchmarks that store secrets need the same session as the tests.
source scripts/session.sh
status=0
for b in bench/*.mjs; do
  echo "==> $b"
  node "$b" || status=1
done
for b in bench/*.sh bench/*/run.sh; do
  [ -e "$b" ] || continue
  echo "==> $b"
  bash "$b" || status=1
done
exit $status
