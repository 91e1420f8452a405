#!/usr/bin/env bash
# Starts, stops, breaks and mends a private MariaDB Galera cluster on loopback
# addresses, for trying the tool and its tests against a cluster.
#
#   scripts/kn-galera.sh start            start every stopped node (a new cluster when none runs)
#   scripts/kn-galera.sh stop [N]         stop every node, last to first, or node N, by pid
#   scripts/kn-galera.sh status           one line per node; status 0 when all are Synced
#   scripts/kn-galera.sh kill N           kill node N with SIGKILL (as a crash would)
#   scripts/kn-galera.sh restart N        stop node N when it runs, then start it again
#   scripts/kn-galera.sh client N [args]  the mariadb client as root on node N's socket
#
# Nodes are numbered from 1 in the order of KN_GALERA_HOSTS. Settings (environment):
#   KN_GALERA_HOSTS     the nodes' loopback addresses, separated by blanks or commas
#                       (default "127.0.0.21 127.0.0.22 127.0.0.23"; 127.0.0.x only)
#   KN_GALERA_PORT      the MySQL port of every node (default 3300, the tool's default)
#   KN_GALERA_DIR       folder of the nodes' folders node1, node2, ... (data, socket,
#                       pid file, logs; default <project>/var/galera)
#   KN_GALERA_PASSWORD  root password (default: the tool's built-in default)
#   KN_GALERA_ARGS      extra mariadbd options for every node
#   KN_GALERA_GCOMM_PORT  group communication port (default 4567; the port above it
#                       receives incremental state transfers)
#   KN_GALERA_SST_PORT  port receiving full state transfers (default 4444)
#
# Run as root, the nodes run as the mysql user: a full state transfer by rsync
# does not work as root. Each node needs about 180 MB of disk.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib-mariadb.sh
. "$here/scripts/lib-mariadb.sh"
kn_tool=kn-galera
read -r -a hosts <<<"$(echo "${KN_GALERA_HOSTS:-127.0.0.21 127.0.0.22 127.0.0.23}" | tr ',' ' ')"
port="${KN_GALERA_PORT:-3300}"
dir="${KN_GALERA_DIR:-$here/var/galera}"
password="${KN_GALERA_PASSWORD:-vexpa}"
extra="${KN_GALERA_ARGS:-}"
gcomm_port="${KN_GALERA_GCOMM_PORT:-4567}"
ist_port=$((gcomm_port + 1))
sst_port="${KN_GALERA_SST_PORT:-4444}"
# Seconds a node may take to become Synced (a full state transfer included).
ready_wait=180

fail() { echo "$kn_tool: $*" >&2; exit 1; }

[ ${#hosts[@]} -gt 0 ] || fail "KN_GALERA_HOSTS names no address"
for h in "${hosts[@]}"; do kn_require_loopback "$h"; done
if [ "$(printf '%s\n' "${hosts[@]}" | sort | uniq -d)" != "" ]; then
  fail "KN_GALERA_HOSTS names an address twice"
fi
case "$dir" in /*) ;; *) dir="$PWD/$dir" ;; esac

if [ "$(id -u)" = 0 ]; then run_user=mysql; else run_user="$(id -un)"; fi

node_dir() { echo "$dir/node$1"; }
node_host() { echo "${hosts[$(($1 - 1))]}"; }
sock_of() { echo "$(node_dir "$1")/mysqld.sock"; }
pidfile_of() { echo "$(node_dir "$1")/mysqld.pid"; }

check_node() {
  if ! [[ "${1:-}" =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ] || [ "$1" -gt ${#hosts[@]} ]; then
    fail "no node '${1:-}': nodes are 1 to ${#hosts[@]}"
  fi
}

launched_of() { echo "$(node_dir "$1")/launched.pid"; }

# The node's server pid, empty when it does not run. The server writes its
# pid file only once a state transfer is over; until then the pid the script
# noted at launch names it. Only a process of this node's data folder counts:
# a stale pid file may name a recycled pid.
pid_of() {
  local file pid
  for file in "$(pidfile_of "$1")" "$(launched_of "$1")"; do
    pid="$(cat "$file" 2>/dev/null || true)"
    [[ "$pid" =~ ^[0-9]+$ ]] || continue
    if tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" |
      grep -qF -- "--datadir=$(node_dir "$1")/data "; then
      echo "$pid"
      return 0
    fi
  done
}

running() { [ -n "$(pid_of "$1")" ]; }

client() {
  local n="$1"
  shift
  "$(kn_find_bin mariadb mysql)" --no-defaults --protocol=socket -S "$(sock_of "$n")" -uroot \
    "-p$password" "$@"
}

# One wsrep status value of node N; empty when the node does not answer.
wsrep_status() {
  client "$1" -N -B -e "SHOW GLOBAL STATUS LIKE '$2'" 2>/dev/null | cut -f2 || true
}

provider() {
  local p
  for p in /usr/lib/galera/libgalera_smm.so /usr/lib/libgalera_smm.so \
    /usr/lib/galera-4/libgalera_smm.so /usr/lib64/galera-4/libgalera_smm.so; do
    [ -f "$p" ] && { echo "$p"; return 0; }
  done
  fail "the Galera library libgalera_smm.so is missing (install galera-4)"
}

cluster_address() {
  local list="" h
  for h in "${hosts[@]}"; do list="$list${list:+,}$h:$gcomm_port"; done
  echo "gcomm://$list"
}

# The mariadbd command line of node N into the array `args`.
node_args() {
  local n="$1" d h
  d="$(node_dir "$n")"
  h="$(node_host "$n")"
  args=("$(kn_find_bin mariadbd mysqld)" --no-defaults --datadir="$d/data" --user="$run_user"
    --bind-address="$h" --port="$port" --socket="$d/mysqld.sock" --pid-file="$d/mysqld.pid"
    --log-error="$d/error.log" --tmpdir="$d/tmp" --innodb-buffer-pool-size=64M
    --innodb-log-file-size=48M --innodb-flush-log-at-trx-commit=0 --skip-log-bin
    --binlog-format=ROW --default-storage-engine=InnoDB --innodb-autoinc-lock-mode=2
    --wsrep-on=ON --wsrep-provider="$(provider)" --wsrep-cluster-name=kn-galera
    --wsrep-cluster-address="$(cluster_address)" --wsrep-node-name="node$n"
    --wsrep-node-address="$h:$gcomm_port" --wsrep-node-incoming-address="$h:$port"
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="$h:$sst_port"
    "--wsrep-provider-options=gmcast.listen_addr=tcp://$h:$gcomm_port;ist.recv_addr=$h:$ist_port;gcache.size=32M")
  # shellcheck disable=SC2206
  [ -z "$extra" ] || args+=($extra)
}

# Makes node N's folder, owned by the user the server runs as.
prepare_dir() {
  local d
  d="$(node_dir "$1")"
  mkdir -p "$d/data" "$d/tmp"
  [ ${#d} -le 95 ] || fail "node folder $d is too long for a socket path: choose a shorter KN_GALERA_DIR"
  if [ "$run_user" != "$(id -un)" ]; then
    chown -R "$run_user:" "$d"
    runuser -u "$run_user" -- test -w "$d/data" ||
      fail "user $run_user cannot reach $d (a parent folder is closed to it): choose another KN_GALERA_DIR"
  fi
}

# The seqno recorded in node N's grastate.dat; empty without one.
grastate_seqno() {
  sed -n 's/^seqno:[[:space:]]*//p' "$(node_dir "$1")/data/grastate.dat" 2>/dev/null || true
}

# The position (uuid:seqno) node N's data stands at, read by a recovery run:
# after a crash grastate.dat holds seqno -1 and only InnoDB knows.
recover_position() {
  local n="$1" log
  log="$(node_dir "$n")/recover.log"
  node_args "$n"
  : >"$log"
  [ "$run_user" = "$(id -un)" ] || chown "$run_user:" "$log"
  "${args[@]}" --wsrep-recover --log-error="$log" >/dev/null 2>&1 || true
  sed -n 's/.*WSREP: Recovered position: *\([^ ]*\).*/\1/p' "$log" | tail -1
}

# Starts node N in the background; "new" bootstraps a new cluster from it.
launch() {
  local n="$1" mode="${2:-join}" position=""
  node_args "$n"
  if [ "$(grastate_seqno "$n")" = "-1" ]; then
    position="$(recover_position "$n")"
    node_args "$n"
    [ -z "$position" ] || args+=(--wsrep-start-position="$position")
  fi
  [ "$mode" = new ] && args+=(--wsrep-new-cluster)
  rm -f "$(pidfile_of "$n")"
  "${args[@]}" >"$(node_dir "$n")/start.log" 2>&1 &
  echo $! >"$(launched_of "$n")"
}

# Waits until node N answers and is a Synced member; ends the script when
# it dies or takes too long. `nopass`: root has no password yet.
await_synced() {
  local n="$1" nopass="${2:-}" i state
  for ((i = 0; i < ready_wait * 10; ++i)); do
    if [ -S "$(sock_of "$n")" ]; then
      if [ -n "$nopass" ]; then
        kn_ping "$(sock_of "$n")" && return 0
      elif kn_ping "$(sock_of "$n")" "$password"; then
        state="$(wsrep_status "$n" wsrep_local_state_comment)"
        [ "$state" = Synced ] && [ "$(wsrep_status "$n" wsrep_ready)" = ON ] && return 0
      fi
    fi
    if [ $i -gt 20 ] && ! running "$n"; then
      echo "$kn_tool: node $n ($(node_host "$n"):$port) stopped while starting; its log:" >&2
      tail -25 "$(node_dir "$n")/error.log" >&2 2>/dev/null || true
      exit 1
    fi
    sleep 0.1
  done
  echo "$kn_tool: node $n ($(node_host "$n"):$port) not Synced after ${ready_wait} s; its log:" >&2
  tail -25 "$(node_dir "$n")/error.log" >&2 2>/dev/null || true
  exit 1
}

announce() {
  echo "$kn_tool: node $1 running on $(node_host "$1"):$port (pid $(pid_of "$1"), socket $(sock_of "$1"))"
}

# A new cluster from node 1's fresh data folder.
bootstrap_fresh() {
  local d
  d="$(node_dir 1)"
  rm -rf "$d/data"
  prepare_dir 1
  kn_install_db "$d/data" "$run_user" "$d/tmp" "$d/install.log"
  launch 1 new
  await_synced 1 nopass
  # Before any other node joins, so that they all receive the accounts.
  kn_root_accounts "$(sock_of 1)" "$password"
  await_synced 1
  announce 1
}

# The node to bring a stopped cluster back from: the one Galera marked safe
# to bootstrap (the last to stop cleanly), else the one furthest ahead.
bootstrap_node() {
  local n best="" best_seqno=-2 seqno position
  for ((n = 1; n <= ${#hosts[@]}; ++n)); do
    grep -q '^safe_to_bootstrap: *1' "$(node_dir "$n")/data/grastate.dat" 2>/dev/null &&
      { echo "$n"; return 0; }
  done
  for ((n = 1; n <= ${#hosts[@]}; ++n)); do
    [ -f "$(node_dir "$n")/data/grastate.dat" ] || continue
    seqno="$(grastate_seqno "$n")"
    if [ "$seqno" = "-1" ]; then
      position="$(recover_position "$n")"
      seqno="${position##*:}"
    fi
    [[ "$seqno" =~ ^-?[0-9]+$ ]] || continue
    if [ "$seqno" -gt "$best_seqno" ]; then best="$n"; best_seqno="$seqno"; fi
  done
  [ -n "$best" ] && sed -i 's/^safe_to_bootstrap: *0/safe_to_bootstrap: 1/' \
    "$(node_dir "$best")/data/grastate.dat"
  echo "$best"
}

any_running() {
  local n
  for ((n = 1; n <= ${#hosts[@]}; ++n)); do running "$n" && return 0; done
  return 1
}

start() {
  provider >/dev/null
  kn_find_bin rsync >/dev/null || fail "rsync is missing: state transfers need it (install rsync)"
  local n first
  if ! any_running; then
    first="$(bootstrap_node)"
    if [ -z "$first" ]; then
      bootstrap_fresh
    else
      prepare_dir "$first"
      launch "$first" new
      await_synced "$first"
      announce "$first"
    fi
  fi
  # Joiners one after the other: two state transfers at once slow both.
  for ((n = 1; n <= ${#hosts[@]}; ++n)); do
    running "$n" && continue
    prepare_dir "$n"
    launch "$n"
    await_synced "$n"
    announce "$n"
  done
}

stop_node() {
  local n="$1" pid
  pid="$(pid_of "$n")"
  if [ -z "$pid" ]; then echo "$kn_tool: node $n not running"; return 0; fi
  if kn_stop_pid "$pid" 600; then
    echo "$kn_tool: node $n stopped"
  else
    echo "$kn_tool: node $n killed (it did not stop within 60 s)"
  fi
}

stop() {
  local n
  if [ $# -gt 0 ]; then check_node "$1"; stop_node "$1"; return; fi
  # Last to first: node 1 stops last and may bootstrap the next start.
  for ((n = ${#hosts[@]}; n >= 1; --n)); do stop_node "$n"; done
}

kill_node() {
  check_node "$1"
  local pid
  pid="$(pid_of "$1")"
  if [ -z "$pid" ]; then echo "$kn_tool: node $1 not running"; return 0; fi
  kill -9 "$pid"
  kn_await_exit "$pid" 100 || fail "node $1 (pid $pid) still runs after SIGKILL"
  echo "$kn_tool: node $1 killed"
}

restart() {
  check_node "$1"
  running "$1" && stop_node "$1"
  if any_running; then
    prepare_dir "$1"
    launch "$1"
    await_synced "$1"
    announce "$1"
  else
    start
  fi
}

status() {
  local n all=0 pid
  for ((n = 1; n <= ${#hosts[@]}; ++n)); do
    pid="$(pid_of "$n")"
    if [ -z "$pid" ]; then
      echo "node $n $(node_host "$n"):$port stopped"
      all=1
      continue
    fi
    local state size
    state="$(wsrep_status "$n" wsrep_local_state_comment)"
    size="$(wsrep_status "$n" wsrep_cluster_size)"
    echo "node $n $(node_host "$n"):$port running (pid $pid) ${state:-not answering}, cluster size ${size:-?}"
    [ "$state" = Synced ] || all=1
  done
  return $all
}

cmd="${1:-}"
shift || true
case "$cmd" in
  start) start ;;
  stop) stop "$@" ;;
  status) status ;;
  kill) kill_node "${1:-}" ;;
  restart) restart "${1:-}" ;;
  client) check_node "${1:-}"; n="$1"; shift; client "$n" "$@" ;;
  *) echo "usage: $0 start|stop [N]|status|kill N|restart N|client N [args]" >&2; exit 2 ;;
esac
