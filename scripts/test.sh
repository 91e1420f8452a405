#!/usr/bin/env bash
# Installs, builds (plain and with AddressSanitizer + UBSan) and runs every
# test. Tests that need a database start their own private servers.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
jobs=2
# The test programs mostly wait on their private servers, each on ports of
# its own: more of them at once than there are cores shortens the run.
test_jobs=4
# Every option this script relies on is stated here: the build folder may
# have been configured before by another script (run-main.sh builds the tool
# alone), and the cache would keep its choices.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKN_TESTS=ON -DKN_SANITIZE=OFF >/dev/null
cmake --build build -j$jobs
(cd build && ctest --output-on-failure --no-tests=error -j$test_jobs)
# The Debian package: built, checked by lintian, installed, run, removed.
bash scripts/package-test.sh
if [ "${KN_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S . -B build-asan -DKN_SANITIZE=ON -DKN_TESTS=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build build-asan -j$jobs
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure --no-tests=error -j$test_jobs)
fi
