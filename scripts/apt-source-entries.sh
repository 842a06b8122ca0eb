#!/usr/bin/env bash
# Prints source-package entries for the Debian archive this machine already installs from
# (the Windows build compiles libraries from Debian's source packages). Security entries are
# left out: apt-get source then takes the main archive's version.
set -euo pipefail
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  awk -v RS= -v ORS='\n\n' '/(^|\n)Types: deb(\n|$)/ && !/security/' /etc/apt/sources.list.d/debian.sources |
    sed 's/^Types: deb$/Types: deb-src/'
elif [ -f /etc/apt/sources.list ]; then
  grep -E '^deb ' /etc/apt/sources.list | grep -v security | sed 's/^deb /deb-src /'
fi
