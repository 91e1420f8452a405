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
host="${KN_DB_HOST:-127.0.0.1}"
port="${KN_DB_PORT:-3300}"
dir="${KN_DB_DIR:-$here/var/mariadb-$host-$port}"
password="${KN_DB_PASSWORD:-vexpa}"
extra="${KN_DB_ARGS:-}"

case "$host" in
  127.0.0.*) ;;
  *) echo "kn-mariadb: refusing to bind $host: loopback 127.0.0.x only" >&2; exit 2 ;;
esac

sock="$dir/mysqld.sock"
pidfile="$dir/mysqld.pid"

find_bin() {
  for name in "$@"; do
    for d in /usr/sbin /usr/bin /usr/local/sbin /usr/local/bin; do
      if [ -x "$d/$name" ]; then echo "$d/$name"; return 0; fi
    done
  done
  echo "kn-mariadb: none of $* found (install mariadb-server)" >&2
  return 1
}

running() {
  [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null
}

client() {
  "$(find_bin mariadb mysql)" --no-defaults --protocol=socket -S "$sock" -uroot "-p$password" "$@"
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
    "$(find_bin mariadb-install-db mysql_install_db)" --no-defaults --datadir="$dir/data" \
      --user="$(id -un)" --auth-root-authentication-method=normal \
      --skip-test-db --tmpdir="$dir/tmp" >"$dir/install.log" 2>&1 ||
      { cat "$dir/install.log" >&2; exit 1; }
  fi
  # shellcheck disable=SC2086
  "$(find_bin mariadbd mysqld)" --no-defaults --datadir="$dir/data" --user="$(id -un)" \
    --bind-address="$host" --port="$port" --socket="$sock" --pid-file="$pidfile" \
    --log-error="$dir/error.log" --tmpdir="$dir/tmp" --innodb-buffer-pool-size=64M \
    --innodb-log-file-size=48M --skip-log-bin $extra >/dev/null 2>&1 &
  for _ in $(seq 1 300); do
    if [ -S "$sock" ] && running && "$(find_bin mariadb-admin mysqladmin)" --no-defaults \
        --protocol=socket -S "$sock" -uroot "-p$password" ping >/dev/null 2>&1; then
      break
    fi
    if [ $fresh = 1 ] && [ -S "$sock" ] && "$(find_bin mariadb-admin mysqladmin)" --no-defaults \
        --protocol=socket -S "$sock" -uroot ping >/dev/null 2>&1; then
      break
    fi
    sleep 0.1
  done
  if [ $fresh = 1 ]; then
    "$(find_bin mariadb mysql)" --no-defaults --protocol=socket -S "$sock" -uroot <<SQL
ALTER USER 'root'@'localhost' IDENTIFIED BY '$password';
DROP USER IF EXISTS 'root'@'127.0.0.1', 'root'@'::1', 'root'@'$(hostname)';
CREATE USER IF NOT EXISTS 'root'@'127.%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'root'@'127.%' WITH GRANT OPTION;
CREATE USER IF NOT EXISTS 'root'@'::1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'root'@'::1' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL
  fi
  client -e 'SELECT 1' >/dev/null || { echo "kn-mariadb: server did not come up" >&2; tail -20 "$dir/error.log" >&2; exit 1; }
  echo "kn-mariadb: running on $host:$port (pid $(cat "$pidfile"), socket $sock)"
}

stop() {
  if ! running; then echo "kn-mariadb: not running"; return 0; fi
  local pid
  pid="$(cat "$pidfile")"
  kill "$pid"
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || { echo "kn-mariadb: stopped"; return 0; }
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  echo "kn-mariadb: killed"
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
