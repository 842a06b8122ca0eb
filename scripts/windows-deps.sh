#!/usr/bin/env bash
# Libraries the Windows program links that have to be compiled for Windows: built here from
# Debian's own source packages with mingw-w64 (never a downloaded binary), installed into
# $1 (include/, lib/). Header-only libraries are linked from Debian's packages into $1/include.
set -euo pipefail
prefix="$(realpath -m "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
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
# SQLite (the conversation history): the source package's own build makes the one-file
# amalgamation (it needs tclsh on the build machine), which is then compiled for Windows.
if [ ! -f "$prefix/lib/libsqlite3.a" ]; then
  (
    cd "$src"
    rm -rf sqlite3-*
    apt-get source -q sqlite3 >/dev/null 2>apt-source.log || { cat apt-source.log >&2; exit 1; }
    cd "$(find . -maxdepth 1 -type d -name 'sqlite3-*' | head -1)"
    mkdir -p amalgamation && cd amalgamation
    ../configure -q >/dev/null
    make -s sqlite3.c >/dev/null
    $host-gcc-posix -O2 -DSQLITE_ENABLE_FTS5 -DSQLITE_THREADSAFE=1 -DSQLITE_DQS=0 -c sqlite3.c -o sqlite3.o
    $host-ar rcs "$prefix/lib/libsqlite3.a" sqlite3.o
    cp sqlite3.h sqlite3ext.h "$prefix/include/"
  )
fi
# The WebView2 SDK: the header the window is compiled against and the loader DLL it loads at run
# time (mingw cannot link Microsoft's static loader). It is one NuGet package file, downloaded from
# the NuGet registry and used only when its SHA-512 is the one pinned in webview2-sdk.lock.
lock="$here/webview2-sdk.lock"
sdk_name=$(sed -n 's/^package=//p' "$lock"); sdk_version=$(sed -n 's/^version=//p' "$lock")
sdk_hash=$(sed -n 's/^sha512=//p' "$lock")
sdk="$prefix/webview2/$sdk_version"
if [ ! -f "$sdk/build/native/include/WebView2.h" ] || [ ! -f "$sdk/build/native/x64/WebView2Loader.dll" ]; then
  id="${sdk_name,,}"
  pkg="$prefix/webview2/$id.$sdk_version.nupkg"
  mkdir -p "$prefix/webview2"
  curl -fsSL --retry 3 -o "$pkg.part" "${QUVERA_NUGET_URL:-https://api.nuget.org/v3-flatcontainer}/$id/$sdk_version/$id.$sdk_version.nupkg"
  got=$(openssl dgst -sha512 -binary "$pkg.part" | base64 -w0)
  if [ "$got" != "$sdk_hash" ]; then
    rm -f "$pkg.part"
    echo "The $sdk_name $sdk_version package does not have its pinned SHA-512 (got $got)" >&2
    exit 1
  fi
  mv "$pkg.part" "$pkg"
  rm -rf "$sdk"
  mkdir -p "$sdk"
  unzip -q -o "$pkg" 'build/native/include/*' 'build/native/x64/WebView2Loader.dll' -d "$sdk"
fi
mkdir -p "$prefix/webview2/include"
ln -sfn "$sdk/build/native/include/WebView2.h" "$prefix/webview2/include/WebView2.h"
ln -sfn "$sdk/build/native/include/WebView2EnvironmentOptions.h" "$prefix/webview2/include/WebView2EnvironmentOptions.h"
# WebView2.h asks for "EventToken.h"; Debian's mingw-w64 has it as eventtoken.h, and this file
# system tells the two apart.
printf '#pragma once\n#include <eventtoken.h>\n' >"$prefix/webview2/include/EventToken.h"
cp -f "$sdk/build/native/x64/WebView2Loader.dll" "$prefix/webview2/WebView2Loader.dll"

echo "Windows libraries in $prefix"
