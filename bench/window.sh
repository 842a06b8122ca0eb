#!/usr/bin/env bash
# Desktop window figures (start-up, memory, bridge round trips) under an Xvfb display and a
# D-Bus session of their own, on a fresh HOME and runtime folder: a window another benchmark
# left behind, on a bus or a lock this run shares, would take the launches for itself.
set -euo pipefail
cd "$(dirname "$0")/.."
home="$(mktemp -d /tmp/quvera-bench-home.XXXXXX)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/window/run.mjs
