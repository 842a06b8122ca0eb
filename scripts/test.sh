#!/usr/bin/env bash
# Runs every test layer (or the one named): format (clang-format and prettier, checked), host (GoogleTest
# via CTest), page (type check, lint, dead code, import cycles and Vitest),
# e2e (Playwright against browser mode, WebDriver against the real window), windows (the Windows
# program's Host tests under Wine, and its browser mode end to end).
# The whole run sits inside its own session (scripts/session.sh). Names after "e2e" or "windows" pick
# end-to-end files: `scripts/test.sh e2e agent tray`.
set -euo pipefail
cd "$(dirname "$0")/.."
layer="${1:-all}"
picked=("${@:2}")

source scripts/session.sh

status=0
run_layer() {
  local name="$1" started=$SECONDS
  echo "==> $name"
  shift
  if ! "$@"; then status=1; fi
  echo "<== $name: $((SECONDS - started)) s"
}

if [ "$layer" = all ] || [ "$layer" = format ]; then
  run_layer "formatting" scripts/format.sh --check
fi
if [ "$layer" = all ] || [ "$layer" = host ]; then
  run_layer "host tests" ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "$(nproc)"
fi
if [ "$layer" = all ] || [ "$layer" = page ]; then
  run_layer "page type check" npx tsc --noEmit -p page
  run_layer "page lint" npx eslint --max-warnings 0 page/src
  run_layer "page dead code" npx knip --no-progress
  run_layer "page import cycles" node scripts/import-cycles.mjs page/src
  run_layer "page tests" npx vitest run --config page/vite.config.ts
fi
if [ "$layer" = all ] || [ "$layer" = e2e ]; then
  if [ ${#picked[@]} -gt 0 ] && [ "$layer" = e2e ]; then
    run_layer "end-to-end tests" node e2e/run.mjs "${picked[@]}" --skip windows
  else
    run_layer "end-to-end tests" node e2e/run.mjs --skip windows
  fi
fi
if [ "$layer" = all ] || [ "$layer" = windows ]; then
  # A test program that hangs under Wine is run once more: one run in about five hung in the outbox
  # closing case (it never did natively or in a program of its own), and Wine is the stand-in here.
  run_layer "Windows host tests (Wine)" ctest --test-dir "${WINDOWS_DIR:-build-windows}" --output-on-failure \
    --repeat after-timeout:2
  run_layer "Windows end-to-end tests (Wine)" node e2e/run.mjs windows
fi
exit $status
