#!/usr/bin/env bash
# Installs the Debian packages named that are not installed yet. With --sources first, the
# archive's source entries are added too (the Windows build compiles libraries from Debian's
# source packages); nothing else writes apt's configuration.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
sources=0
if [ "${1:-}" = --sources ]; then sources=1; shift; fi

updated=0
update() { [ $updated = 1 ] || { $sudo apt-get update -q; updated=1; }; }

if [ $sources = 1 ]; then
  list=/etc/apt/sources.list.d/quvera-debian-src.sources
  if [ ! -f "$list" ] && [ ! -f "${list%.sources}.list" ]; then
    [ -f /etc/apt/sources.list.d/debian.sources ] || list="${list%.sources}.list"
    "$here/apt-source-entries.sh" | $sudo tee "$list" >/dev/null
    update
  fi
fi

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0
echo "Installing: ${missing[*]}"
update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
