#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   fuzz/run.sh [seconds per target, default 60] [target ...]
# The seed corpora in fuzz/corpus stay untouched: each run works on a copy
# in the build directory, which keeps what earlier runs found. Crashes land
# in build-fuzz/fuzz-artifacts/<target>/. Exits non-zero when a target found
# something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
build="$(realpath -m "${MRQ_FUZZ_BUILD_DIR:-build-fuzz}")"

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DMRQ_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"${MRQ_FUZZ_JOBS:-2}" --target mrq_fuzzers >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in fuzz/corpus/*/; do
    name="$(basename "$seeds")"
    [ -x "$build/fuzz/$name" ] && targets+=("$name")
  done
fi

status=0
printf '%-24s %12s %8s  %s\n' target executions seconds result
for name in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
  log="$build/fuzz-artifacts/$name.log"
  result=clean
  if ! "$build/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    result="FINDING (see $log)"
    status=1
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  printf '%-24s %12s %8s  %s\n' "$name" "${runs:-?}" "$seconds" "$result"
done
exit $status
