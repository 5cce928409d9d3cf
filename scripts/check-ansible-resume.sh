#!/usr/bin/env bash
# The fleet job cut off and run again: the Ansible playbook of
# packaging/ansible/ updates a bench (this machine, connection local) whose
# device lives in a simulated device server (sim/, mrq_simd), so that it
# keeps its state between programs. The console the play runs is killed
# (SIGKILL, as a job's time-out or a lost machine would) while it burns the
# device's firmware: that host fails. The play run again finishes the device: it programs the image the cut-off
# update was flashing and writes the saved settings back; the host passes
# and the device runs the new firmware with every setting it had.
# Installs ansible-core when it is missing; installs the package on this
# machine.
#   scripts/check-ansible-resume.sh [PACKAGE.deb]   (default: the one scripts/package.sh makes)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-ansible.sh

deb="$(realpath "${1:-$(scripts/package.sh)}")"
server="$(realpath -m build/sim/mrq_simd)"
client="$(realpath -m build/sim/libmrq_hidsim_client.so)"
if [ ! -x "$server" ] || [ ! -f "$client" ]; then
  source scripts/configure-build.sh
  configure_build build >/dev/null
  cmake --build build --target mrq_simd mrq_hidsim_client -j"$(nproc)" >/dev/null
fi

source scripts/device-server.sh
tmp="$(mktemp -d)"
device_server_pid=""
cleanup() {
  [ -n "$device_server_pid" ] && kill "$device_server_pid" 2>/dev/null && wait "$device_server_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "check-ansible-resume: $*" >&2
  for log in "$tmp"/play-*.log; do [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }; done
  exit 1
}

cat > "$tmp/bench.scenario" <<'SCENARIO'
family pid=4 serial="10000004" product="Warden" firmware=QF1A.01.040.0000 seed=4
SCENARIO
start_device_server "$tmp/bench.scenario" "$tmp/sim.sock" "$tmp/sim.log" || fail "no device server"

environment='{"LD_PRELOAD": "'"$client"'", "MRQ_SIM_SERVER": "'"$tmp/sim.sock"'", "XDG_STATE_HOME": "'"$tmp/state"'"}'
cat > "$tmp/hosts.ini" <<INVENTORY
[mrq03_benches]
bench-resume ansible_connection=local mrq03_environment='$environment'

[mrq03_benches:vars]
ansible_python_interpreter=/usr/bin/python3
INVENTORY

play() {
  ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ansible-playbook -v --forks 1 -i "$tmp/hosts.ini" \
    -e "mrq03_deb=$deb" -e "mrq03_report=$tmp/report-$1.json" packaging/ansible/site.yml > "$tmp/play-$1.log" 2>&1
}

# The first play, cut off in the burn: the bootloader has taken 200 lines.
status=0
play first &
play_pid=$!
burning=""
for _ in $(seq 1 1200); do
  if [ "$(grep -c ' write 4 1.0.0.0.0.0.A ' "$tmp/sim.log" 2>/dev/null || true)" -gt 200 ]; then
    burning=yes
    break
  fi
  sleep 0.1
done
[ -n "$burning" ] || { kill "$play_pid" 2>/dev/null; fail "the first play never reached the burn"; }
pkill -KILL -x mrq03-cli || fail "no mrq03-cli to kill"
wait "$play_pid" || status=$?
[ "$status" -eq 2 ] || fail "the cut-off play ended with $status, not 2 (the host failed)"

python3 - "$tmp/report-first.json" <<'PYTHON' || fail "the cut-off play's report is not as expected"
import json, sys
report = json.load(open(sys.argv[1]))
assert report["failed"] == ["bench-resume"], report["failed"]
PYTHON

# Run again, once the device waits in its bootloader, as a person would the
# next morning.
status=0
play second || status=$?
[ "$status" -eq 0 ] || fail "the second play ended with $status, not 0"
python3 - "$tmp/report-second.json" <<'PYTHON' || fail "the second play's report is not as expected"
import json, sys
report = json.load(open(sys.argv[1]))
host = report["hosts"]["bench-resume"]
assert report["failed"] == [], report["failed"]
assert host["status"] == 0 and host["exit_status"] == 0, host
kinds = [(r["kind"], r["serial"], r["status"]) for r in host["results"]]
# The bootloader programmed with the cut-off update's image, then the
# device's saved settings written back.
assert [k for k, _, _ in kinds] == ["update", "restore"], kinds
assert host["results"][0]["image"] == "QF1A.01.047.0000", host["results"][0]
assert (host["results"][1]["serial"], host["results"][1]["settingsNotWritten"]) == ("10000004", 0), host["results"][1]
assert host["results"][1]["settingsWritten"] > 0, host["results"][1]
print("resumed: " + ", ".join("%s %s status %d" % k for k in kinds))
PYTHON

# The device runs the new firmware, and nothing is left to finish.
LD_PRELOAD="$client" MRQ_SIM_SERVER="$tmp/sim.sock" XDG_STATE_HOME="$tmp/state" \
  mrq03-cli list --json > "$tmp/list.json" || fail "mrq03-cli list failed"
python3 - "$tmp/list.json" <<'PYTHON' || fail "the device is not finished: $(cat "$tmp/list.json")"
import json, sys
devices = json.load(open(sys.argv[1]))
assert [(d["serial"], d["firmware_name"], d["state"]) for d in devices] == \
    [("10000004", "QF1A.01.047.0000", "up to date")], devices
PYTHON
echo "ansible resume check passed: $deb"
