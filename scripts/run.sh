#!/usr/bin/env bash
# Builds and starts the updater. With --demo it runs against simulated
# devices (scenario file, default scripts/demo.scenario) instead of USB;
# without it, it first says how to give this user access to the devices if
# the udev rule is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
# The updater and the simulated bus need no test framework: a first
# configuration leaves the tests out (scripts/test.sh turns them on).
scripts/install-deps.sh build
tests=()
[ -f build/CMakeCache.txt ] || tests=(-DMRQ_BUILD_TESTS=OFF)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tests[@]}" >/dev/null
cmake --build build -j"$(nproc)" --target mrq03-configure mrq_hidsim_preload
if [ "${1:-}" = "--demo" ]; then
  scenario="${2:-scripts/demo.scenario}"
  export MRQ_SIM_SCENARIO="$(realpath "$scenario")"
  export LD_PRELOAD="$(realpath build/sim/libmrq_hidsim.so)"
else
  scripts/access-hint.sh
fi
exec build/app/mrq03-configure
