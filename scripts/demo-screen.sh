#!/usr/bin/env bash
# Starts the updater against simulated devices on a virtual display and saves
# a picture of the screen. Needs xvfb-run and ImageMagick's `import`.
#   scripts/demo-screen.sh [OUTPUT.png] [SCENARIO]
# MRQ_BUILD_DIR names the build directory (default: build); MRQ_SETTLE_S how
# long the window gets to come up and list the devices (default: 3).
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-screenshot.png}")"
scenario="$(realpath "${2:-scripts/demo.scenario}")"
build="$(realpath "${MRQ_BUILD_DIR:-build}")"
settle="${MRQ_SETTLE_S:-3}"
for f in "$build/app/mrq03-configure" "$build/sim/libmrq_hidsim.so"; do
  [ -e "$f" ] || { echo "missing $f: build mrq03-configure and mrq_hidsim_preload first" >&2; exit 1; }
done
command -v import >/dev/null || { echo "ImageMagick's import is not installed" >&2; exit 1; }

export MRQ_SIM_SCENARIO="$scenario" MRQ_BIN="$build/app/mrq03-configure" MRQ_PRELOAD="$build/sim/libmrq_hidsim.so"
export MRQ_OUT="$out" MRQ_SETTLE_S="$settle"
xvfb-run -a -s "-screen 0 800x480x24" bash -c '
  LD_PRELOAD="$MRQ_PRELOAD" "$MRQ_BIN" &
  app=$!
  sleep "$MRQ_SETTLE_S"
  import -window root "$MRQ_OUT"
  kill "$app"
  wait "$app" 2>/dev/null || true'
echo "saved $out"
