#!/usr/bin/env bash
# Starts the program: the desktop window where a display exists, browser mode otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/bin/quvera
fi
echo "No display: starting browser mode. Open the QUVERA_URL address below in a browser on this machine."
exec ./build/bin/quvera --serve
