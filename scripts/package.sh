#!/usr/bin/env bash
# Builds the Debian package from the project's install rules:
#   build/deb/mrq03-configure_<version>-<revision>_<arch>.deb
# MRQ_BUILD_DIR names the build directory (default: build). Prints the path.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >&2
build="${MRQ_BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRQ_WERROR="${CI:+ON}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target deb >&2
sed -n 's/^MRQ_DEB_FILE:INTERNAL=//p' "$build/CMakeCache.txt"
