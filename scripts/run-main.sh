#!/usr/bin/env bash
# Installs, builds and runs the tool's main job, then shows the storage with
# --status (extra arguments go to the main job).
#
# By default the storage lives in the data folder var/storage: the tool runs
# the database engine on it itself, for the length of each run, so there is
# no server to start or stop (kn.conf: var/etc/Tzo/Kinu/kn.conf, with
# database_file set).
#
# KN_MAIN_SERVER=1 runs the same against a private MariaDB server on
# 127.0.0.1:3300 instead (kn.conf: var/etc-server/Tzo/Kinu/kn.conf, without
# database_file); stop that server with: bash scripts/kn-mariadb.sh stop
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
cmake -S . -B build -DKN_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target kntabledef knpasswd
# A configuration folder of the project's own, so no system file is touched.
if [ "${KN_MAIN_SERVER:-0}" = 1 ]; then
  KN_DB_HOST=127.0.0.1 KN_DB_PORT=3300 bash scripts/kn-mariadb.sh start
  export KN_SYSCONFDIR="$here/var/etc-server"
  mkdir -p "$KN_SYSCONFDIR/Tzo/Kinu"
  [ -f "$KN_SYSCONFDIR/Tzo/Kinu/kn.conf" ] || cp kn.conf.sample "$KN_SYSCONFDIR/Tzo/Kinu/kn.conf"
else
  export KN_SYSCONFDIR="$here/var/etc"
  mkdir -p "$KN_SYSCONFDIR/Tzo/Kinu" "$here/var"
  [ -f "$KN_SYSCONFDIR/Tzo/Kinu/kn.conf" ] ||
    sed "s|^database_file =.*|database_file = $here/var/storage|" kn.conf.sample \
      >"$KN_SYSCONFDIR/Tzo/Kinu/kn.conf"
fi
echo "kn.conf: $KN_SYSCONFDIR/Tzo/Kinu/kn.conf"
set +e
./build/kntabledef "$@"
status=$?
echo "kntabledef exited with status $status"
if [ $status = 0 ]; then
  ./build/kntabledef --status
  status=$?
fi
if [ "${KN_MAIN_SERVER:-0}" = 1 ]; then
  echo "(server left running; stop it with: bash scripts/kn-mariadb.sh stop)"
fi
exit $status
