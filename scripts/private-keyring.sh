#!/usr/bin/env bash
# Starts a keyring daemon (the Secret Service) on the current D-Bus session with its keyring file
# in $1, and unlocks it with a password read from the terminal: on first use the password is set
# (asked twice), later it must match. Never a keyring without a password.
set -euo pipefail
dir="$1"
mkdir -p "$dir"; chmod 700 "$dir"
file="$dir/keyrings/login.keyring"

ask() { # prompt → the answer, without echo on a terminal
  local answer
  if [ -t 0 ]; then read -r -s -p "$1" answer; echo >&2; else read -r answer || true; fi
  printf '%s' "$answer"
}
locked() { # true unless the login keyring answers that it is open
  ! gdbus call --session --timeout 5 --dest org.freedesktop.secrets \
    --object-path /org/freedesktop/secrets/collection/login \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked 2>/dev/null |
    grep -q false
}
start() { # password → the daemon, replacing one started before with a wrong password
  printf '%s' "$1" | XDG_DATA_HOME="$dir" gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1
}

echo "No desktop keyring is running: API keys are kept in Quvera's own keyring ($file)." >&2
if [ ! -f "$file" ]; then
  for _ in 1 2 3; do
    pw=$(ask "Choose a password for it: ")
    if [ -z "$pw" ]; then echo "The password may not be empty." >&2; continue; fi
    again=$(ask "The same password again: ")
    [ "$pw" = "$again" ] && break
    echo "The two passwords differ." >&2; pw=""
  done
  [ -n "${pw:-}" ] || { echo "No keyring password was set." >&2; exit 1; }
  start "$pw"
  unset pw again
  locked && { echo "The keyring could not be created in $dir." >&2; exit 1; }
  exit 0
fi
for _ in 1 2 3; do
  pw=$(ask "Keyring password: ")
  start "$pw"
  unset pw
  locked || exit 0
  echo "That password does not open the keyring." >&2
done
echo "The keyring stays locked: no API key can be read." >&2
exit 1
