#!/usr/bin/env bash
# Makes sure a Node.js that the Page's build tools accept comes first on PATH (the Makefile puts
# $1/node_modules/.bin there), then installs the project's npm packages. Debian's own Node.js
# is used where it is new enough; otherwise the versions pinned in scripts/node/ come from the
# npm registry into $1, and nothing from anywhere else.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="$1"

# Vite, ESLint and jsdom ask for 20.19 or later (not 21, nor 22 before 22.12).
fits() {
  node -e 'const [a, b] = process.versions.node.split(".").map(Number);
    process.exit((a === 20 && b >= 19) || (a === 22 && b >= 12) || a > 22 ? 0 : 1)' 2>/dev/null
}

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  ./scripts/apt-install.sh nodejs npm
fi
if ! fits; then
  echo "Node.js $(node --version) is older than the build tools need: installing Node.js $(sed -n 's/.*"node": "\(.*\)".*/\1/p' scripts/node/package.json) from the npm registry into $dir"
  mkdir -p "$dir"
  cp scripts/node/package.json scripts/node/package-lock.json "$dir/"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  hash -r
  fits || { echo "The Node.js installed into $dir does not start" >&2; exit 1; }
fi

if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
