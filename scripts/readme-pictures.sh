#!/usr/bin/env bash
# Takes the README's pictures on a virtual display, with the demo's devices
# (scripts/demo.scenario): the main window listing them
# (docs/main-window.png, made tall enough for every device) and the update
# dialog while it burns the new firmware (docs/update-dialog.png). With
# --every-window it also pictures every other window and box met on the way
# (the main window at its first size, the image chooser, the success box,
# Device access, the update history, the About box), to be looked at.
# Installs ImageMagick (for `import`) and the virtual display when they are
# missing.
#   scripts/readme-pictures.sh [OUTPUT_DIR] [--every-window]   (default: docs)
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-docs}")"
every="${2:-}"
build="${MRQ_BUILD_DIR:-build}"

need=()
command -v import >/dev/null || need+=(imagemagick)
command -v xvfb-run >/dev/null || need+=(xvfb xauth)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${need[@]}"
fi

scripts/install-deps.sh
# The screenshot driver comes with the tests (it drives the window through their fixtures).
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRQ_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target mrq_screenshot_driver
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1024x600x24" "$build/tools/mrq_screenshot_driver" "$out" scripts/demo.scenario $every
