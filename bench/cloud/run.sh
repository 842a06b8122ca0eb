#!/usr/bin/env bash
# Relay load check of quvera-cloud: 200 held long polls while pushes flow (loopback only).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec "${BUILD_DIR:-build}/bin/bench_cloud_relay"
