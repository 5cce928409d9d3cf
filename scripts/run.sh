#!/usr/bin/env bash
# Builds and starts the updater. With --demo it runs against simulated
# devices (scenario file, default scripts/demo.scenario) instead of USB,
# served by a simulated device server for as long as the window is open, so
# that a console can share them (it prints the line); without it, it first
# says how to give this user access to the devices if the udev rule is not
# installed.
set -euo pipefail
cd "$(dirname "$0")/.."
# The updater, the console and the simulated bus need no test framework.
# The build folder is the one scripts/package.sh builds the package in: what
# it compiled is not compiled again.
scripts/install-deps.sh build
source scripts/configure-build.sh
configure_build build >/dev/null
cmake --build build -j"$(nproc)" --target mrq03-configure mrq03-cli mrq_hidsim_preload mrq_simd mrq_hidsim_client
if [ "${1:-}" != "--demo" ]; then
  scripts/access-hint.sh
  exec build/app/mrq03-configure
fi

source scripts/device-server.sh
scenario="$(realpath "${2:-scripts/demo.scenario}")"
folder="$(mktemp -d)"
device_server_pid=""
stop() {
  [ -n "$device_server_pid" ] && kill "$device_server_pid" 2>/dev/null && wait "$device_server_pid" 2>/dev/null
  rm -rf "$folder"
}
trap stop EXIT
start_device_server "$scenario" "$folder/devices.sock"
client="$(realpath build/sim/libmrq_hidsim_client.so)"
console="$(printf 'LD_PRELOAD=%q MRQ_SIM_SERVER=%q %q list' "$client" "$folder/devices.sock" "$(realpath build/cli/mrq03-cli)")"
cat >&2 <<HINT
The demo's devices are served at $folder/devices.sock while the window is open.
A console beside the window, on the same devices:
    $console
HINT
LD_PRELOAD="$client" MRQ_SIM_SERVER="$folder/devices.sock" build/app/mrq03-configure
