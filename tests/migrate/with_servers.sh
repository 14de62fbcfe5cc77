#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command with a PostgreSQL and a MariaDB server of its own, each in
# a temporary folder and listening on a Unix socket only, and stops them
# when the command ends, whatever its outcome.
#
#   with_servers.sh COMMAND [ARGS...]
#
# The command finds them through PDX_PG_SOCKDIR (the socket's folder, user
# PDX_PG_USER, database "pdx") and PDX_MY_SOCKET (user root without a
# password over the socket, database "pdx"). Servers refuse to run as root:
# as root they run as the user `nobody` (through setpriv), with folders
# that user owns. Exits 77 (skipped) when a server's programs are missing.
set -u

pgbin=${PDX_PG_BIN:-/usr/lib/postgresql/15/bin}
if [ ! -x "$pgbin/initdb" ] || ! command -v mariadbd >/dev/null || ! command -v mariadb-install-db >/dev/null; then
  echo "with_servers.sh: PostgreSQL 15 or MariaDB is not installed; skipped" >&2
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pdx-servers.XXXXXX")
chmod 755 "$work"
as=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody:nogroup "$work"
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
run_as() { "${as[@]}" "$@"; }

pg_started=0
my_pid=
stop() {
  if [ "$pg_started" -eq 1 ]; then
    run_as "$pgbin/pg_ctl" -D "$work/pg" -m immediate -w stop >/dev/null 2>&1
  fi
  if [ -n "$my_pid" ]; then
    # The server's own pid (its file), then the one started, in case it
    # never wrote the file.
    local pid
    pid=$(cat "$work/my.pid" 2>/dev/null)
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    kill "$my_pid" 2>/dev/null
    wait "$my_pid" 2>/dev/null
    for _ in $(seq 1 100); do
      [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM HUP

# PostgreSQL: trust on the socket only, no TCP.
pguser=$(run_as id -un)
if ! run_as "$pgbin/initdb" -D "$work/pg" -U "$pguser" -A trust -E UTF8 --locale=C.UTF-8 >"$work/initdb.log" 2>&1; then
  cat "$work/initdb.log" >&2
  exit 1
fi
if ! run_as "$pgbin/pg_ctl" -D "$work/pg" -l "$work/pg.log" -w -t 60 \
     -o "-c listen_addresses='' -c unix_socket_directories='$work' -c fsync=off -c full_page_writes=off" start >/dev/null; then
  cat "$work/pg.log" >&2
  exit 1
fi
pg_started=1
if ! run_as "$pgbin/../bin/createdb" -h "$work" -U "$pguser" pdx 2>/dev/null && \
   ! run_as /usr/bin/createdb -h "$work" -U "$pguser" pdx; then
  echo "with_servers.sh: cannot create the PostgreSQL database" >&2
  exit 1
fi

# MariaDB: a data folder of its own, skip-networking, root by socket
# authentication for the user that runs it.
if ! run_as mariadb-install-db --no-defaults --datadir="$work/my" --auth-root-authentication-method=normal \
     --skip-test-db --user="$pguser" >"$work/my-install.log" 2>&1; then
  cat "$work/my-install.log" >&2
  exit 1
fi
# Started without the function, so that $! is the server itself (setpriv
# execs it).
"${as[@]}" mariadbd --no-defaults --datadir="$work/my" --socket="$work/my.sock" --skip-networking \
  --pid-file="$work/my.pid" --log-error="$work/my.err" --innodb-flush-log-at-trx-commit=0 \
  --innodb-buffer-pool-size=64M --local-infile=1 --user="$pguser" >"$work/my.out" 2>&1 &
my_pid=$!
for _ in $(seq 1 300); do
  [ -S "$work/my.sock" ] && mariadb --no-defaults -S "$work/my.sock" -u root -e "select 1" >/dev/null 2>&1 && break
  if ! kill -0 "$my_pid" 2>/dev/null; then cat "$work/my.err" >&2; exit 1; fi
  sleep 0.2
done
if ! mariadb --no-defaults -S "$work/my.sock" -u root -e "CREATE DATABASE pdx CHARACTER SET utf8mb4 COLLATE utf8mb4_bin"; then
  cat "$work/my.err" >&2
  exit 1
fi

export PDX_PG_SOCKDIR="$work" PDX_PG_USER="$pguser" PDX_MY_SOCKET="$work/my.sock"
"$@"
