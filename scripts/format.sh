#!/usr/bin/env bash
# Formats the tree: C++ with clang-format (.clang-format), TypeScript, JavaScript, CSS and JSON with
# prettier (.prettierrc.json). `scripts/format.sh --check` changes nothing and fails when a file is
# not formatted, naming it.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = --check ]; then check=1; elif [ $# -gt 0 ]; then echo "usage: scripts/format.sh [--check]" >&2; exit 2; fi

mapfile -t cpp < <(git ls-files -- '*.cpp' '*.h' '*.hpp')
mapfile -t web < <(git ls-files -- '*.ts' '*.tsx' '*.js' '*.mjs' '*.css' '*.json')

status=0
if [ ${#cpp[@]} -gt 0 ]; then
  if [ $check = 1 ]; then
    clang-format --dry-run --Werror "${cpp[@]}" || status=1
  else
    clang-format -i "${cpp[@]}"
  fi
fi
if [ ${#web[@]} -gt 0 ]; then
  if [ $check = 1 ]; then
    npx prettier --check --log-level warn "${web[@]}" || status=1
  else
    npx prettier --write --log-level warn "${web[@]}"
  fi
fi
if [ $status != 0 ]; then echo "not formatted: run scripts/format.sh" >&2; fi
exit $status
