#!/usr/bin/env bash
# Builds the Debian package of kntabledef and knpasswd with CPack (Debian 12,
# run as root or with sudo). Installs what the build needs, builds in
# build-pkg/ without the tests, and prints the path of the .deb as its last
# line.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

# Build tools, the libraries' development files, dpkg-shlibdeps (dpkg-dev)
# for the computed dependencies, and the checkers the package test runs.
bash scripts/install-deps.sh cmake g++ make pkg-config libmariadb-dev libgmp-dev nettle-dev \
  dpkg-dev file gzip lintian man-db >&2

# Debian's hardening flags (stack protector, fortified functions, relro,
# immediate binding).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
# A fresh configuration each time: the flags are read only on the first one.
rm -rf build-pkg/CMakeCache.txt build-pkg/_CPack_Packages
cmake -S . -B build-pkg -DKN_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr >&2
cmake --build build-pkg -j2 >&2
rm -f build-pkg/*.deb
(cd build-pkg && cpack -G DEB >&2)
deb="$(ls "$here"/build-pkg/*.deb)"
echo "$deb"
