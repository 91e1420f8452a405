# shellcheck shell=bash disable=SC2154
# Shell functions shared by kn-mariadb.sh and kn-galera.sh (sourced, not run).
# The sourcing script sets kn_tool to its name for the messages.

# The first of the named programs found in the usual folders.
kn_find_bin() {
  local name d
  for name in "$@"; do
    for d in /usr/sbin /usr/bin /usr/local/sbin /usr/local/bin; do
      if [ -x "$d/$name" ]; then echo "$d/$name"; return 0; fi
    done
  done
  echo "$kn_tool: none of $* found (install mariadb-server)" >&2
  return 1
}

# Servers of these scripts listen on loopback addresses only.
kn_require_loopback() {
  case "$1" in
    127.0.0.*) ;;
    *) echo "$kn_tool: refusing to bind $1: loopback 127.0.0.x only" >&2; exit 2 ;;
  esac
}

# kn_install_db DATADIR USER TMPDIR LOG: a fresh data folder; on failure the
# log goes to standard error and the script ends.
kn_install_db() {
  "$(kn_find_bin mariadb-install-db mysql_install_db)" --no-defaults --datadir="$1" \
    --user="$2" --auth-root-authentication-method=normal \
    --skip-test-db --tmpdir="$3" >"$4" 2>&1 ||
    { cat "$4" >&2; exit 1; }
}

# kn_ping SOCKET [PASSWORD]: true when the server answers as root.
kn_ping() {
  local pass=()
  [ $# -ge 2 ] && pass=("-p$2")
  "$(kn_find_bin mariadb-admin mysqladmin)" --no-defaults --protocol=socket -S "$1" -uroot \
    "${pass[@]}" ping >/dev/null 2>&1
}

# kn_root_accounts SOCKET PASSWORD: on a fresh server (root without a
# password), root gets PASSWORD over the socket and over TCP from 127.x and ::1.
kn_root_accounts() {
  "$(kn_find_bin mariadb mysql)" --no-defaults --protocol=socket -S "$1" -uroot <<SQL
ALTER USER 'root'@'localhost' IDENTIFIED BY '$2';
DROP USER IF EXISTS 'root'@'127.0.0.1', 'root'@'::1', 'root'@'$(hostname)';
CREATE USER IF NOT EXISTS 'root'@'127.%' IDENTIFIED BY '$2';
GRANT ALL PRIVILEGES ON *.* TO 'root'@'127.%' WITH GRANT OPTION;
CREATE USER IF NOT EXISTS 'root'@'::1' IDENTIFIED BY '$2';
GRANT ALL PRIVILEGES ON *.* TO 'root'@'::1' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL
}

# kn_await_exit PID TENTHS: true when the process is gone within TENTHS
# tenths of a second.
kn_await_exit() {
  local i
  for ((i = 0; i < $2; ++i)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  ! kill -0 "$1" 2>/dev/null
}

# kn_stop_pid PID TENTHS: asks the server to stop, and kills it when it has not
# stopped within TENTHS tenths of a second; false when it had to be killed.
kn_stop_pid() {
  kill "$1"
  kn_await_exit "$1" "$2" && return 0
  kill -9 "$1" 2>/dev/null || true
  return 1
}
