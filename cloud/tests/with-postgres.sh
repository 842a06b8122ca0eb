#!/usr/bin/env bash
# Runs a command beside a private PostgreSQL server: a fresh cluster in a temporary folder,
# reached only through a Unix socket in that folder (no TCP port), with a password-checked
# role. The command sees QV_CLOUD_TEST_PG_HOST (the socket folder), QV_CLOUD_TEST_PG_USER and
# QV_CLOUD_TEST_PG_PASSWORD; the cloud's tests then run against PostgreSQL as well as SQLite.
# PostgreSQL refuses to run as root, so under root the server runs as the `postgres` account.
#   cloud/tests/with-postgres.sh build/bin/test_cloud
set -euo pipefail

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "with-postgres: PostgreSQL is not installed (Debian package postgresql); skipped" >&2
  exit 77
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/qvcloud-pg-XXXXXX")
as_server=()
if [ "$(id -u)" = 0 ]; then
  as_server=(setpriv --reuid=postgres --regid=postgres --init-groups --)
  chown postgres:postgres "$dir"
fi
server() { "${as_server[@]}" "$@"; }

stop() {
  server "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap stop EXIT

password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
printf '%s\n' "$password" > "$dir/pwfile"
[ ${#as_server[@]} -eq 0 ] || chown postgres:postgres "$dir/pwfile"
server "$bin/initdb" -D "$dir/data" -U qvtest --pwfile="$dir/pwfile" --auth=scram-sha-256 \
  --no-sync -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
rm -f "$dir/pwfile"
if ! server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-k $dir -c listen_addresses= -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" \
    start >/dev/null; then
  cat "$dir/server.log" >&2
  exit 1
fi

export QV_CLOUD_TEST_PG_HOST="$dir" QV_CLOUD_TEST_PG_USER=qvtest QV_CLOUD_TEST_PG_PASSWORD="$password"
status=0
"$@" || status=$?
exit $status
