#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# In CI (CI=true) a compiler warning fails the build.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRQ_WERROR="${CI:+ON}" -DMRQ_BUILD_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)"
cd build && ctest --output-on-failure -j"$(nproc)"
