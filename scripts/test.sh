#!/usr/bin/env bash
# Runs every test layer (or the one named): host (GoogleTest via CTest), page (Vitest),
# e2e (Playwright against browser mode, WebDriver against the real window).
# Secrets need a Secret Service and the window needs a display, so the whole run sits
# inside its own D-Bus session with an unlocked keyring on a fresh HOME, under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
layer="${1:-all}"

if [ -z "${QUVERA_TEST_SESSION:-}" ]; then
  export QUVERA_TEST_SESSION=1
  export HOME="$(mktemp -d /tmp/quvera-test-home.XXXXXX)"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_RUNTIME_DIR="$HOME/.run"; mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
  unset DISPLAY WAYLAND_DISPLAY
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$layer"
fi

# Inside the session: unlock a fresh keyring so libsecret has a real Secret Service.
echo -n "quvera-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true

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
  run_layer "page tests" npx vitest run --config page/vite.config.ts
fi
if [ "$layer" = all ] || [ "$layer" = e2e ]; then
  run_layer "end-to-end tests" node e2e/run.mjs
fi
exit $status
