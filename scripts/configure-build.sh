# shellcheck shell=bash
# Sourced by the scripts that build the programs: scripts/package.sh and
# scripts/run.sh share one build folder (build/), so that a user who makes
# the package and then starts the demo compiles every file once, and
# scripts/test.sh adds the tests to the same folder.
#   configure_build FOLDER [CMAKE_ARGUMENTS...]
# A first configuration leaves the tests out (the programs and the package
# need no test framework); a folder configured with them keeps them.
configure_build() {
  local folder="$1"
  shift
  local tests=()
  [ -f "$folder/CMakeCache.txt" ] || tests=(-DMRQ_BUILD_TESTS=OFF)
  cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tests[@]}" "$@"
}
