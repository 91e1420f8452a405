#!/usr/bin/env bash
# Installs, builds, starts a private MariaDB server on 127.0.0.1:3300 and runs
# the tool's main job against it (extra arguments go to the tool).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
cmake -S . -B build -DKN_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target kntabledef knpasswd
KN_DB_HOST=127.0.0.1 KN_DB_PORT=3300 bash scripts/kn-mariadb.sh start
# A configuration folder of the project's own, so no system file is touched.
export KN_SYSCONFDIR="$here/var/etc"
mkdir -p "$KN_SYSCONFDIR/Tzo/Kinu"
[ -f "$KN_SYSCONFDIR/Tzo/Kinu/kn.conf" ] || cp kn.conf.sample "$KN_SYSCONFDIR/Tzo/Kinu/kn.conf"
echo "kn.conf: $KN_SYSCONFDIR/Tzo/Kinu/kn.conf"
set +e
./build/kntabledef "$@"
status=$?
echo "kntabledef exited with status $status (server left running; stop it with: bash scripts/kn-mariadb.sh stop)"
exit $status
