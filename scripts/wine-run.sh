#!/usr/bin/env bash
# Runs a Windows program under Wine in the prefix of the Windows build (created on first use),
# quietly, without Wine's offers to install Mono or Gecko. QUVERA_WINEPREFIX overrides the place.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${QUVERA_WINEPREFIX:-${WINEPREFIX:-$here/build-windows/wine-prefix}}"
export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
mkdir -p "$WINEPREFIX"
# A new prefix is set up to the end before the program runs: the set-up rewrites the user's
# registry, and what a program stored there meanwhile (credentials) would be lost.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi
exec wine "$@"
