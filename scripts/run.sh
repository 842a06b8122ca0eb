#!/usr/bin/env bash
# Starts the program: the desktop window where a display exists, browser mode otherwise.
# A local quvera-cloud runs beside it on 127.0.0.1:32120, the desktop's default vendor
# service address, unless one already answers there.
set -euo pipefail
cd "$(dirname "$0")/.."
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"

# API keys are kept only in a Secret Service. Without a desktop session (over SSH, on a server)
# none runs, so the program gets a private one: a keyring daemon on a D-Bus session of its own,
# its keyring file in the program's data folder, locked with a password asked here.
has_display() { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }
secret_service_running() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ] || return 1
  gdbus call --session --timeout 5 --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true
}
if [ -z "${QUVERA_PRIVATE_KEYRING:-}" ] && ! has_display && ! secret_service_running; then
  export QUVERA_PRIVATE_KEYRING=1
  if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR}" ]; then
    XDG_RUNTIME_DIR="$(mktemp -d /tmp/quvera-run.XXXXXX)"; export XDG_RUNTIME_DIR
  fi
  exec dbus-run-session -- "$0" "$@"
fi
if [ -n "${QUVERA_PRIVATE_KEYRING:-}" ]; then
  ./scripts/private-keyring.sh "$data_home/com.quvera.desktop/keyring"
fi

cloud_pid=""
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
