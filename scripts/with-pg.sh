#!/usr/bin/env bash
# Runs a command against a throwaway PostgreSQL cluster that lives in a
# temporary directory and is removed afterwards, unless ORVEL_KEEP_TEST_DB=1
# asks to keep it or the command failed: then the server is stopped and the
# directory stays, with the data and the server log, and its path is printed.
# The command sees:
#   ORVEL_TEST_PG_URL  connection string of the cluster's superuser database
#   ORVEL_PG_DATA      the data directory, ORVEL_PG_BIN the server's bin dir
#   ORVEL_PG_CTL       a command prefix that runs pg_ctl as the cluster's owner
# The server refuses to run as root, so as root it runs as "postgres".
# It runs without flushing to disk (fsync, synchronous_commit and
# full_page_writes off), which keeps tests fast; ORVEL_PG_DURABLE=1 keeps
# the server's durable defaults instead, as a production server runs.
set -euo pipefail
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bindir/initdb" ] || { echo "with-pg: no PostgreSQL server found (run scripts/deps.sh)" >&2; exit 1; }
base=$(mktemp -d /tmp/orvel-pg.XXXXXX)
as=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres:postgres "$base"
  as=(runuser -u postgres --)
fi
chmod 755 "$base"
data="$base/data"
port=$(python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
)
"${as[@]}" "$bindir/initdb" -D "$data" -A trust -U postgres -E UTF8 --locale=C.UTF-8 >"$base/initdb.log" 2>&1 ||
  { cat "$base/initdb.log" >&2; exit 1; }
cat >>"$data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$base'
max_connections = 200
log_min_messages = warning
CONF
if [ "${ORVEL_PG_DURABLE:-}" = 1 ]; then
  printf '%s\n' "fsync = on" "synchronous_commit = on" "full_page_writes = on" >>"$data/postgresql.conf"
else
  printf '%s\n' "fsync = off" "synchronous_commit = off" "full_page_writes = off" >>"$data/postgresql.conf"
fi
rc=1
cleanup() {
  if [ -n "${ORVEL_KEEP_TEST_DB:-}" ] || [ "$rc" -ne 0 ]; then
    "${as[@]}" "$bindir/pg_ctl" -D "$data" -m fast stop >/dev/null 2>&1 || true
    echo "with-pg: kept the cluster in $base (server log: $base/server.log);" \
      "start it again with: ${as[*]} $bindir/pg_ctl -D $data -l $base/server.log start" >&2
  else
    "${as[@]}" "$bindir/pg_ctl" -D "$data" -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$base"
  fi
}
trap cleanup EXIT
"${as[@]}" "$bindir/pg_ctl" -D "$data" -l "$base/server.log" -w -t 60 start >/dev/null ||
  { cat "$base/server.log" >&2; exit 1; }
export ORVEL_TEST_PG_URL="postgres://postgres@127.0.0.1:$port/postgres?sslmode=disable"
export ORVEL_PG_DATA="$data" ORVEL_PG_BIN="$bindir" ORVEL_PG_LOG="$base/server.log"
export ORVEL_PG_CTL="${as[*]} $bindir/pg_ctl"
set +e
"$@"
rc=$?
exit $rc
