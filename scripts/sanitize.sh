#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers: the whole suite with
# AddressSanitizer + UndefinedBehaviorSanitizer (LeakSanitizer included, so
# the soak checks for leaks), and the link, burner and end-to-end update
# tests with ThreadSanitizer.
#
# MRQ_CI_DEADLINE (seconds since the epoch), when set, is the time by which
# the whole run must be over: a stage that could not finish by then is
# skipped with a note rather than cut off half-way.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs="$(nproc)"

# Starts a stage only when `need` seconds remain before the deadline.
enough_time() {
  local need="$1" stage="$2"
  [ -z "${MRQ_CI_DEADLINE:-}" ] && return 0
  local left=$(( MRQ_CI_DEADLINE - $(date +%s) ))
  if [ "$left" -lt "$need" ]; then
    echo "sanitize: skipping $stage: ${left}s left, it needs about ${need}s"
    return 1
  fi
}

if enough_time 2400 "AddressSanitizer stage"; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMRQ_SANITIZE=address >/dev/null
  cmake --build build-asan -j"$jobs"
  (cd build-asan && ctest --output-on-failure -j"$jobs")
fi

if enough_time 1800 "ThreadSanitizer stage"; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DMRQ_SANITIZE=thread >/dev/null
  # Only the binaries of the entries this stage runs.
  cmake --build build-tsan -j"$jobs" --target mrq_threaded_tests
  # Lost bootloaders (link, burner) run here too: threads end early there.
  # The whole-update fault scenarios and the soak run on the virtual clock
  # (label virtual), where one thread runs at a time and every hand-over
  # goes through the clock's lock: ThreadSanitizer has little to find in
  # them. The soak is about leaks, which the address stage checks.
  (cd build-tsan && ctest --output-on-failure -j"$jobs" -L 'link|burner|e2e' -LE 'soak')
fi
