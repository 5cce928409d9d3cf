#!/usr/bin/env bash
# Starts the updater against simulated devices on a virtual display and saves
# a picture of the screen. Needs xvfb-run and ImageMagick's `import`.
#   scripts/demo-screen.sh [OUTPUT.png] [SCENARIO]
# MRQ_BUILD_DIR names the build directory (default: build). The picture is
# taken once every device of the scenario that runs its firmware has answered
# the window's firmware question (the simulated bus's MRQ_SIM_TRACE), or after
# MRQ_SETTLE_S seconds at most (default: 60).
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-screenshot.png}")"
scenario="$(realpath "${2:-scripts/demo.scenario}")"
build="$(realpath "${MRQ_BUILD_DIR:-build}")"
settle="${MRQ_SETTLE_S:-60}"
for f in "$build/app/mrq03-configure" "$build/sim/libmrq_hidsim.so"; do
  [ -e "$f" ] || { echo "missing $f: build mrq03-configure and mrq_hidsim_preload first" >&2; exit 1; }
done
command -v import >/dev/null || { echo "ImageMagick's import is not installed" >&2; exit 1; }

export MRQ_SIM_SCENARIO="$scenario" MRQ_BIN="$build/app/mrq03-configure" MRQ_PRELOAD="$build/sim/libmrq_hidsim.so"
# Devices that answer: every scenario line but those in their bootloader.
running="$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$scenario" | grep -Evc '^[[:space:]]*bootloader|inboot=1' || true)"
trace="$(mktemp)"
# The window at its first-start size, not the size the user's last run left.
config="$(mktemp -d)"
trap 'rm -rf "$trace" "$config"' EXIT
export MRQ_OUT="$out" MRQ_SETTLE_S="$settle" MRQ_SIM_TRACE="$trace" MRQ_RUNNING="$running" XDG_CONFIG_HOME="$config"
xvfb-run -a -s "-screen 0 800x480x24" bash -c '
  LD_PRELOAD="$MRQ_PRELOAD" "$MRQ_BIN" &
  app=$!
  for _ in $(seq 1 $((MRQ_SETTLE_S * 4))); do
    [ "$(grep -c "^answered " "$MRQ_SIM_TRACE")" -ge "$MRQ_RUNNING" ] && break
    sleep 0.25
  done
  sleep 1  # the last row painted
  import -window root "$MRQ_OUT"
  kill "$app"
  wait "$app" 2>/dev/null || true'
echo "saved $out"
