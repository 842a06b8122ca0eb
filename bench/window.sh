#!/usr/bin/env bash
# Desktop window figures (start-up, memory, bridge round trips) under Xvfb in a private
# D-Bus session, like the window tests.
set -euo pipefail
cd "$(dirname "$0")/.."
export HOME="${HOME:-$(mktemp -d /tmp/quvera-bench-home.XXXXXX)}"
unset DISPLAY WAYLAND_DISPLAY
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/window/run.mjs
