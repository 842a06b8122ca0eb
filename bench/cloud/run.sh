#!/usr/bin/env bash
# Relay load check of quvera-cloud: 200 held long polls while pushes flow (loopback only);
# then two instances on one PostgreSQL against one.
set -euo pipefail
cd "$(dirname "$0")/../.."
status=0
"${BUILD_DIR:-build}/bin/bench_cloud_relay" || status=1
# Two instances on one PostgreSQL (a private server for the run) against one instance.
cloud/tests/with-postgres.sh "${BUILD_DIR:-build}/bin/bench_cloud_instances" || status=1
exit $status
