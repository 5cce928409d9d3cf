#!/usr/bin/env bash
# Builds the Debian package from the project's install rules:
#   build/deb/mrq03-configure_<version>-<revision>_<arch>.deb
# in the build folder scripts/run.sh and scripts/test.sh use, so that what
# one of them compiled is not compiled again. A first build there leaves the
# tests out (no test framework is needed); a folder with the tests keeps
# them. MRQ_PACKAGE_BUILD_DIR names another build folder. Prints the
# package's path and nothing else on standard output.
#
# Each step's output goes to package.log in the build folder; when a step
# fails, its error lines are printed last, with the log's path.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath -m "${MRQ_PACKAGE_BUILD_DIR:-build}")"
mkdir -p "$build"
log="$build/package.log"
: > "$log"

# The lines that say what went wrong: compiler and linker errors, CMake's
# messages (with the lines that continue them), make's and apt's complaints.
error_lines() {
  grep -E -A4 '(error|Error|ERROR)[: ]|^E: |\*\*\*|undefined reference|cannot find|No such file' "$log" | tail -n 40
}

step() {
  local what="$1"
  shift
  echo "package: $what" >&2
  if ! "$@" >>"$log" 2>&1; then
    local lines
    lines="$(error_lines || true)"
    [ -n "$lines" ] || lines="$(tail -n 20 "$log")"
    {
      echo "package: $what failed (the whole output is in $log):"
      echo "$lines"
    } >&2
    exit 1
  fi
}

step "installing what the build needs" scripts/install-deps.sh build
# In CI (CI=true) a compiler warning fails the build.
source scripts/configure-build.sh
step "configuring $build" configure_build "$build" -DMRQ_WERROR="${CI:+ON}"
step "building the package" cmake --build "$build" -j"$(nproc)" --target deb
sed -n 's/^MRQ_DEB_FILE:INTERNAL=//p' "$build/CMakeCache.txt"
