#!/usr/bin/env bash
# Runs the Ansible playbook of packaging/ansible/ against this machine
# (connection local) with the simulated bus preloaded, as two bench
# machines: one whose locked device updates with the password from a vault
# (and one that is up to date), one with a device whose bootloader refuses
# a line (and one that updates after it). Checks the gathered report: both
# hosts, each device's outcome, the failed host named, the password on no
# command line and in no log, the password file and the package removed. Installs
# ansible-core when it is missing; installs the package on this machine.
#   scripts/check-ansible.sh [PACKAGE.deb]   (default: the one scripts/package.sh makes)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-ansible.sh

deb="$(realpath "${1:-$(scripts/package.sh)}")"
preload="$(realpath -m build/sim/libmrq_hidsim.so)"
if [ ! -f "$preload" ]; then
  source scripts/configure-build.sh
  configure_build build >/dev/null
  cmake --build build --target mrq_hidsim_preload -j"$(nproc)" >/dev/null
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# A device password holds at most 16 characters.
password="bench-$((RANDOM % 100000))"
mkdir -p "$tmp/group_vars/mrq03_benches" "$tmp/state"
# Locked with the vault's password: updates. Up to date: left alone.
cat > "$tmp/ok.scenario" <<SCENARIO
family pid=4 serial="10000004" product="Warden" firmware=QF1A.01.040.0000 seed=4 password=$password
family pid=4 serial="10000005" product="Warden" firmware=QF1A.01.047.0000 seed=5
SCENARIO
# Its bootloader refuses line 10 (code 1); the next device still updates.
cat > "$tmp/fail.scenario" <<SCENARIO
family pid=7 serial="10000007" product="Warden Pro" firmware=QF3A.01.050.0000 seed=7 erline=10
family pid=11 serial="10000011" product="Kestrel one" firmware=QF5P.01.040.0000 seed=11
SCENARIO
environment() {
  printf '{"LD_PRELOAD": "%s", "MRQ_SIM_SCENARIO": "%s", "XDG_STATE_HOME": "%s"}' "$preload" "$tmp/$1.scenario" "$tmp/state/$1"
}
cat > "$tmp/hosts.ini" <<INVENTORY
[mrq03_benches]
bench-ok ansible_connection=local mrq03_environment='$(environment ok)'
bench-fail ansible_connection=local mrq03_environment='$(environment fail)'

[mrq03_benches:vars]
ansible_python_interpreter=/usr/bin/python3
INVENTORY
printf '%s\n' "vault-$RANDOM-$RANDOM" > "$tmp/vault-pass"
printf 'mrq03_password: "%s"\n' "$password" > "$tmp/group_vars/mrq03_benches/vault.yml"
ansible-vault encrypt --vault-password-file "$tmp/vault-pass" "$tmp/group_vars/mrq03_benches/vault.yml" >/dev/null

# Watches the process table while the play runs: no command line may hold
# the password.
( while [ ! -e "$tmp/done" ]; do
    grep -lsa -- "$password" /proc/[0-9]*/cmdline >> "$tmp/seen" || true
    sleep 0.1
  done ) &
watcher=$!

status=0
# One host at a time: both benches are this machine, and two dpkg runs at
# once would find the other's lock.
ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ansible-playbook -v --forks 1 -i "$tmp/hosts.ini" \
  --vault-password-file "$tmp/vault-pass" -e "mrq03_deb=$deb" -e "mrq03_report=$tmp/report.json" \
  packaging/ansible/site.yml > "$tmp/play.log" 2>&1 || status=$?
touch "$tmp/done"
wait "$watcher"

fail() {
  echo "check-ansible: $*" >&2
  cat "$tmp/play.log" >&2
  exit 1
}
# 2: a host failed (the one with the failing device), the play went on.
[ "$status" -eq 2 ] || fail "ansible-playbook ended with $status, not 2"
grep -q "^bench-ok .*failed=0" "$tmp/play.log" || fail "bench-ok did not end without failures"
grep -q "^bench-fail .*failed=1" "$tmp/play.log" || fail "bench-fail did not fail"
! grep -q -- "$password" "$tmp/play.log" || fail "the password is in the play's output"
[ ! -s "$tmp/seen" ] || fail "the password was on a command line: $(cat "$tmp/seen")"
! ls -d /tmp/mrq03.* >/dev/null 2>&1 || fail "the role's folder (password, package) was left: $(ls -d /tmp/mrq03.*)"
python3 - "$tmp/report.json" <<'PYTHON' || fail "the report is not as expected"
import json, sys
report = json.load(open(sys.argv[1]))
hosts = report["hosts"]
assert sorted(hosts) == ["bench-fail", "bench-ok"], sorted(hosts)
assert report["failed"] == ["bench-fail"], report["failed"]

def devices(host):
    return {r["serial"]: r for r in hosts[host]["results"]}

ok = hosts["bench-ok"]
assert ok["status"] == 0 and ok["exit_status"] == 0, ok
warden = devices("bench-ok")["10000004"]
assert (warden["code"], warden["outcome"], warden["status"]) == (-1, "success", 0), warden
assert (warden["firmwareBefore"], warden["firmwareAfter"]) == ("QF1A.01.040.0000", "QF1A.01.047.0000"), warden
assert warden["settingsWritten"] > 0 and warden["settingsNotWritten"] == 0, warden
assert [(s["device"]["serial"], s["reason"]) for s in ok["skipped"]] == [("10000005", "up to date")], ok["skipped"]

failed = hosts["bench-fail"]
assert failed["status"] == 1 and failed["exit_status"] == 1, failed
refused = devices("bench-fail")["10000007"]
assert (refused["code"], refused["status"], refused["firmwareAfter"]) == (1, 1, ""), refused
kestrel = devices("bench-fail")["10000011"]
assert (kestrel["code"], kestrel["firmwareAfter"]) == (-1, "QF5P.01.051.0000"), kestrel
print("report: " + ", ".join("%s status %s (%d devices)" % (h, hosts[h]["status"], len(hosts[h]["results"]))
                             for h in sorted(hosts)))
PYTHON
echo "ansible checks passed: $deb"
