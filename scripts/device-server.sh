# Sourced by the scripts that run programs against simulated devices shared
# between programs: starts the device server (build/sim/mrq_simd) on a
# scenario, in the background, and waits until it serves.
#   start_device_server SCENARIO SOCKET [LOG]   sets device_server_pid
# The caller stops it (kill "$device_server_pid") and removes the socket's
# folder.
start_device_server() {
  local scenario="$1" socket="$2" log="${3:-}"
  local out="$socket.out"
  build/sim/mrq_simd --socket "$socket" --scenario "$scenario" ${log:+--log "$log"} > "$out" 2>&1 &
  device_server_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^ready$' "$out" && return 0
    sleep 0.1
  done
  echo "the device server did not start:" >&2
  cat "$out" >&2
  return 1
}
