#!/usr/bin/env bash
# Libraries the Windows program links that have to be compiled for Windows: built here from
# Debian's own source packages with mingw-w64 (never a downloaded binary), installed into
# $1 (include/, lib/). Header-only libraries are linked from Debian's packages into $1/include.
set -euo pipefail
prefix="$(realpath -m "$1")"
host=x86_64-w64-mingw32
src="$prefix/src"
mkdir -p "$prefix/include" "$prefix/lib" "$src"

# Header-only: the same headers the Linux build uses, without the rest of /usr/include.
for h in nlohmann boost; do ln -sfn "/usr/include/$h" "$prefix/include/$h"; done

# Debian packages cpp-httplib as a compiled library; its source package has the whole header.
if [ ! -f "$prefix/include/httplib.h" ] || [ -L "$prefix/include/httplib.h" ]; then
  (
    cd "$src"
    rm -rf cpp-httplib-*
    apt-get source -q cpp-httplib >/dev/null 2>apt-source.log || { cat apt-source.log >&2; exit 1; }
    rm -f "$prefix/include/httplib.h"
    cp "$(find . -maxdepth 1 -type d -name 'cpp-httplib-*' | head -1)/httplib.h" "$prefix/include/httplib.h"
  )
fi

if [ ! -f "$prefix/lib/libsodium.a" ]; then
  (
    cd "$src"
    rm -rf libsodium-*
    # apt-get source verifies the package's checksums against Debian's signed index.
    apt-get source -q libsodium >/dev/null 2>apt-source.log || { cat apt-source.log >&2; exit 1; }
    cd "$(find . -maxdepth 1 -type d -name 'libsodium-*' | head -1)"
    autoreconf -fi >/dev/null 2>&1
    ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
      --disable-dependency-tracking CC=$host-gcc-posix >/dev/null
    make -s -j"$(nproc)" >/dev/null
    make -s install >/dev/null
  )
fi
echo "Windows libraries in $prefix"
