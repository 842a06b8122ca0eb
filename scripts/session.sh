# Sourced first by test.sh and bench.sh: runs the calling script again inside its own D-Bus
# session with an unlocked keyring on a fresh HOME, under Xvfb. Secrets need a Secret Service
# and the window needs a display; neither may touch the user's own.
# The Node.js that `make deps` put in the build tree where the system's is too old comes first,
# whether this runs under make or on its own.
PATH="$PWD/${BUILD_DIR:-build}/tools/node/node_modules/.bin:$PATH"
if [ -z "${QUVERA_SESSION:-}" ]; then
  export QUVERA_SESSION=1
  export HOME="$(mktemp -d /tmp/quvera-session-home.XXXXXX)"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_RUNTIME_DIR="$HOME/.run"; mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
  unset DISPLAY WAYLAND_DISPLAY
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
echo -n "quvera-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
