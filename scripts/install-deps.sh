#!/usr/bin/env bash
# Installs what building, running and testing the tool needs (Debian 12),
# or the packages named as arguments instead; only missing ones are fetched.
set -euo pipefail
packages=(cmake g++ make pkg-config libgtest-dev mariadb-server mariadb-client galera-4 rsync libmariadb-dev libgmp-dev nettle-dev time nlohmann-json3-dev)
[ $# -eq 0 ] || packages=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
