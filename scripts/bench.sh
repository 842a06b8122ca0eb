#!/usr/bin/env bash
# Prints every speed figure beside its anchor measured in the same run.
set -uo pipefail
cd "$(dirname "$0")/.."
export HOME="$(mktemp -d /tmp/quvera-bench-home.XXXXXX)"
export XDG_DATA_HOME="$HOME/.local/share"
unset DISPLAY WAYLAND_DISPLAY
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
