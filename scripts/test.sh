#!/usr/bin/env bash
# Runs every test layer (or the one named): host (GoogleTest via CTest), page (type check and Vitest),
# e2e (Playwright against browser mode, WebDriver against the real window).
# The whole run sits inside its own session (scripts/session.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
layer="${1:-all}"

source scripts/session.sh

status=0
run_layer() {
  echo "==> $1"
  shift
  if ! "$@"; then status=1; fi
}

if [ "$layer" = all ] || [ "$layer" = host ]; then
  run_layer "host tests" ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure
fi
if [ "$layer" = all ] || [ "$layer" = page ]; then
  run_layer "page type check" npx tsc --noEmit -p page
  run_layer "page tests" npx vitest run --config page/vite.config.ts
fi
if [ "$layer" = all ] || [ "$layer" = e2e ]; then
  run_layer "end-to-end tests" node e2e/run.mjs
fi
exit $status
