#!/usr/bin/env bash
# Starts or stops a private MariaDB server for the tool and its tests.
#
#   scripts/kn-mariadb.sh start|stop|status|client [args]
#
# Settings (environment):
#   KN_DB_HOST     loopback address to bind (default 127.0.0.1; 127.0.0.x only)
#   KN_DB_PORT     TCP port (default 3300, the tool's default)
#   KN_DB_DIR      server folder: data, socket, pid file, logs
#                  (default <project>/var/mariadb-HOST-PORT)
#   KN_DB_PASSWORD root password (default: the tool's built-in default)
#   KN_DB_ARGS     extra mariadbd options, e.g. --character-set-server=utf8mb4
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib-mariadb.sh
. "$here/scripts/lib-mariadb.sh"
kn_tool=kn-mariadb
host="${KN_DB_HOST:-127.0.0.1}"
port="${KN_DB_PORT:-3300}"
dir="${KN_DB_DIR:-$here/var/mariadb-$host-$port}"
password="${KN_DB_PASSWORD:-vexpa}"
extra="${KN_DB_ARGS:-}"

kn_require_loopback "$host"

sock="$dir/mysqld.sock"
pidfile="$dir/mysqld.pid"

running() {
  [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null
}

client() {
  "$(kn_find_bin mariadb mysql)" --no-defaults --protocol=socket -S "$sock" -uroot "-p$password" "$@"
}

start() {
  if running; then echo "kn-mariadb: already running on $host:$port (pid $(cat "$pidfile"))"; return 0; fi
  # A temporary folder of its own: a starting server clears stale temporary
  # tables from its tmpdir, which would break another server starting beside it.
  mkdir -p "$dir/tmp"
  local fresh=0
  if [ ! -d "$dir/data/mysql" ]; then
    fresh=1
    rm -rf "$dir/data"
    kn_install_db "$dir/data" "$(id -un)" "$dir/tmp" "$dir/install.log"
  fi
  # shellcheck disable=SC2086
  "$(kn_find_bin mariadbd mysqld)" --no-defaults --datadir="$dir/data" --user="$(id -un)" \
    --bind-address="$host" --port="$port" --socket="$sock" --pid-file="$pidfile" \
    --log-error="$dir/error.log" --tmpdir="$dir/tmp" --innodb-buffer-pool-size=64M \
    --innodb-log-file-size=48M --skip-log-bin $extra >/dev/null 2>&1 &
  for _ in $(seq 1 300); do
    if [ -S "$sock" ] && running && kn_ping "$sock" "$password"; then break; fi
    if [ $fresh = 1 ] && [ -S "$sock" ] && kn_ping "$sock"; then break; fi
    sleep 0.1
  done
  if [ $fresh = 1 ]; then kn_root_accounts "$sock" "$password"; fi
  client -e 'SELECT 1' >/dev/null || { echo "kn-mariadb: server did not come up" >&2; tail -20 "$dir/error.log" >&2; exit 1; }
  echo "kn-mariadb: running on $host:$port (pid $(cat "$pidfile"), socket $sock)"
}

stop() {
  if ! running; then echo "kn-mariadb: not running"; return 0; fi
  local pid
  pid="$(cat "$pidfile")"
  if kn_stop_pid "$pid" 300; then echo "kn-mariadb: stopped"; else echo "kn-mariadb: killed"; fi
}

cmd="${1:-}"
shift || true
case "$cmd" in
  start) start ;;
  stop) stop ;;
  status) if running; then echo "running (pid $(cat "$pidfile"))"; else echo "stopped"; exit 1; fi ;;
  client) client "$@" ;;
  *) echo "usage: $0 start|stop|status|client [args]" >&2; exit 2 ;;
esac
