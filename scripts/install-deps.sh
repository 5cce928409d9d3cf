#!/usr/bin/env bash
# Installs the Debian 12 packages the updater needs.
#   scripts/install-deps.sh build   what building the programs and the package needs
#                                   (dpkg-dev: dpkg-shlibdeps for the package)
#   scripts/install-deps.sh [test]  that, and what the tests need besides: GoogleTest,
#                                   GLib's headers (the GUI tests fail on the toolkit's
#                                   criticals), the virtual display, clang and its fuzzer runtime
set -euo pipefail
build_packages=(build-essential dpkg-dev cmake pkg-config libwxgtk3.2-dev libhidapi-dev)
test_packages=(libgtest-dev libglib2.0-dev xvfb xauth clang libclang-rt-14-dev)
case "${1:-test}" in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [build | test]" >&2; exit 2 ;;
esac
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
