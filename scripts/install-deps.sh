#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the updater
# (dpkg-dev: dpkg-shlibdeps for the Debian package and its test).
set -euo pipefail
packages=(build-essential dpkg-dev cmake pkg-config libwxgtk3.2-dev libhidapi-dev libgtest-dev
          xvfb xauth clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
