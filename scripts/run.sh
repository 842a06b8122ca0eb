#!/usr/bin/env bash
# Starts the program: the desktop window where a display exists, browser mode otherwise.
# A local quvera-cloud runs beside it on 127.0.0.1:32120, the desktop's default vendor
# service address, unless one already answers there.
set -euo pipefail
cd "$(dirname "$0")/.."

cloud_pid=""
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
if [ -x build/bin/quvera-cloud ] && ! (exec 3<>/dev/tcp/127.0.0.1/32120) 2>/dev/null; then
  mkdir -p "$data_home/quvera-cloud"
  build/bin/quvera-cloud --port 32120 --data "$data_home/quvera-cloud" >"$data_home/quvera-cloud/cloud.log" 2>&1 &
  cloud_pid=$!
  trap '[ -n "$cloud_pid" ] && kill "$cloud_pid" 2>/dev/null || true' EXIT
  echo "quvera-cloud: http://127.0.0.1:32120 (data in $data_home/quvera-cloud; add an account with"
  echo "  build/bin/quvera-cloud --data \"$data_home/quvera-cloud\" user add EMAIL NAME   — the password is read from stdin)"
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  ./build/bin/quvera
else
  echo "No display: starting browser mode. Open the QUVERA_URL address below in a browser on this machine."
  ./build/bin/quvera --serve
fi
