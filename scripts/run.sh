#!/usr/bin/env bash
# Builds and starts the updater. With --demo it runs against simulated
# devices (scenario file, default scripts/demo.scenario) instead of USB;
# without it, it first says how to give this user access to the devices if
# the udev rule is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target mrq03-configure mrq_hidsim_preload
if [ "${1:-}" = "--demo" ]; then
  scenario="${2:-scripts/demo.scenario}"
  export MRQ_SIM_SCENARIO="$(realpath "$scenario")"
  export LD_PRELOAD="$(realpath build/sim/libmrq_hidsim.so)"
else
  scripts/access-hint.sh
fi
exec build/app/mrq03-configure
