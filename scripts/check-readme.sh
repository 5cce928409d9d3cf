#!/usr/bin/env bash
# Runs the README as a new user would: every command of the sections
# "Install", "Trying it without a device", "From the command line" and
# "Updating many machines", in order, from a fresh clone, and checks what
# each one did. The commands are read from README.md itself (the ```sh
# blocks of those sections, scripts/readme-blocks.py), so the README and this
# check cannot drift apart; a ```text block (a synopsis, the exit statuses)
# is named as not run.
#   scripts/check-readme.sh [CLONE]
# CLONE is a clone of the project to run them in (CI passes the fresh clone
# it built the package in, so that the build is reused); without it, a
# fresh clone of this checkout's HEAD is made in a temporary folder (its
# first build takes minutes). The package is purged at the end, whatever
# happened; it is purged first too when it was installed before, so that
# what the README's install step does is what is checked.
#
# The rules, one per README line (table `checks` below):
# - Every line runs as written, in a shell of its block (a new terminal per
#   block, started in the project's root; a block's exports stay for its
#   later lines), with standard input empty, and is checked: its status and
#   what it printed or made. A line the table does not know fails the check
#   (give it a check here), and so does a check no README line used.
# - What a person does beside the commands has a stand-in, said when used:
#   * A display: the whole run is under xvfb-run (a virtual display).
#   * `sudo`: the real one; the check's apt step installs the sudo package
#     when it is missing (as root sudo asks nothing), so that the README's
#     line runs through the same program as on a user's machine. Run as
#     another user, sudo must not ask for a password.
#   * Prompts (apt's question, ansible-vault's and --ask-vault-pass's
#     passwords) are answered on a terminal of the line's own
#     (scripts/answer-prompts.py); `ansible-vault create`'s editor is a
#     script that writes the devices' password (EDITOR).
#   * The window, `scripts/run.sh --demo`: started with a time limit; the
#     console line it prints is run beside it, then the window is asked to
#     close (SIGTERM) and run.sh must end and stop its device server.
#   * A program the README starts in the background (`&`): the next line
#     waits until it is ready, as a person looking at it would: the device
#     server until it prints `ready`, the window a few seconds for its first
#     listing. At the end of its block each must still run, and is stopped.
#   * Devices: there is no USB device here. Every line that touches devices
#     already runs on the simulated ones; the fleet's bench is this machine
#     (connection local) with simulated devices (a locked one, whose
#     password the vault holds), written over the copied inventory.
#   * $XDG_RUNTIME_DIR, when unset (no login session, as in CI): a private
#     temporary folder. $XDG_STATE_HOME: a temporary folder, so that the
#     demo's updates stay out of this user's update history.
# Installs what it needs when missing (sudo, xvfb, xauth, ansible-core).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

need=()
command -v sudo >/dev/null || need+=(sudo)
command -v xvfb-run >/dev/null || need+=(xvfb)
command -v xauth >/dev/null || need+=(xauth)
command -v ansible-playbook >/dev/null || need+=(ansible-core)
if [ ${#need[@]} -gt 0 ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${need[@]}"
fi
# One virtual display for every window the README starts.
if [ -z "${MRQ_README_DISPLAY:-}" ]; then
  exec env MRQ_README_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$(realpath "$0")" "$@"
fi

tmp="$(mktemp -d)"
purge() {
  if dpkg-query -W -f='${Status}' mrq03-configure 2>/dev/null | grep -q "ok installed"; then
    $SUDO apt-get purge -y mrq03-configure >"$tmp/purge.log" 2>&1 || {
      echo "check-readme: could not purge mrq03-configure:" >&2
      cat "$tmp/purge.log" >&2
      return 1
    }
  fi
}
finish() {
  local status=$?
  purge || status=1
  rm -rf "$tmp"
  if [ "$status" -eq 0 ]; then
    echo "README checks passed (mrq03-configure purged)"
  else
    echo "README checks FAILED (mrq03-configure purged)" >&2
  fi
  exit "$status"
}
trap finish EXIT

if [ $# -ge 1 ]; then
  clone="$(realpath "$1")"
else
  echo "check-readme: a fresh clone of $(git -C "$here" rev-parse --short HEAD) (uncommitted changes are not in it)"
  git clone --quiet "$here" "$tmp/clone"
  clone="$tmp/clone"
fi
[ -f "$clone/README.md" ] || { echo "check-readme: $clone has no README.md" >&2; exit 2; }
# What an earlier run left in the clone would make the README's lines fail
# (ansible-vault create refuses an existing file) or pass on an old report.
for left in inventory.ini group_vars report.json; do
  if [ -e "$clone/$left" ]; then
    echo "check-readme: removed $left, left in $clone by an earlier run"
    rm -rf "${clone:?}/$left"
  fi
done
if dpkg-query -W -f='${Status}' mrq03-configure 2>/dev/null | grep -q "ok installed"; then
  echo "check-readme: mrq03-configure was installed: purged first, so that the README installs it"
  purge
fi

export XDG_STATE_HOME="$tmp/state"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 0700 "$tmp/runtime"
  export XDG_RUNTIME_DIR="$tmp/runtime"
  echo "check-readme: stand-in: XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR (no login session)"
fi
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
version="$(sed -n 's/^project(mrq03_configure VERSION \([0-9.]*\) .*/\1/p' "$clone/CMakeLists.txt")"
arch="$(dpkg --print-architecture)"
# The demo's devices as the README's table names them ("Demo devices").
mapfile -t demo_serials < <(sed -n '/^### Demo devices/,/^#/s/^| \([0-9]\{8\}\) |.*/\1/p' "$clone/README.md")
[ ${#demo_serials[@]} -eq 8 ] || { echo "check-readme: the README's demo table lists ${#demo_serials[@]} devices, not 8" >&2; exit 1; }

# --- helpers for the checks (they run in the block's shell) -------------

answer() {
  python3 "$here/scripts/answer-prompts.py" "$@"
}
# Runs the current line on a terminal that answers its prompts
#   run_answered SECONDS 'PROMPT=REPLY'...
# (output in $out.out) and expects it to end with status 0.
run_answered() {
  local seconds="$1"
  shift
  set +e
  answer "$seconds" "$@" -- bash -c "$line" >"$out.out" 2>&1
  status=$?
  set -e
  expect_status 0
}
# The current line's files: $out.out, $out.err.
out=""
line=""
fail() {
  touch "$tmp/failed"
  echo "check-readme: FAILED: $block_name, line: $line" >&2
  echo "check-readme: $*" >&2
  local f
  for f in "$out.out" "$out.err"; do
    [ -s "$f" ] && { echo "--- ${f##*.} (last lines):" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}
# Runs the line as written in this shell; its status in $status.
run_line() {
  set +eu
  eval "$line" </dev/null >"$out.out" 2>"$out.err"
  status=$?
  set -eu
}
expect_status() {
  [ "$status" -eq "$1" ] || fail "ended with status $status, not $1"
}
# Background programs the block started: pid and what they are.
background=()
started() {
  background+=("$1 $2")
}
# Each program the block started in the background must still run; it is
# stopped (SIGTERM) and must end within 15 s.
stop_background() {
  local i pid what
  # The last started first: the window before the device server it uses.
  for ((i = ${#background[@]} - 1; i >= 0; i--)); do
    pid="${background[i]%% *}" what="${background[i]#* }"
    kill -0 "$pid" 2>/dev/null || fail "$what (started in the background) is no longer running"
    kill -TERM "$pid"
    for _ in $(seq 1 150); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; fail "$what did not end within 15 s of SIGTERM"; }
    wait "$pid" 2>/dev/null || true
  done
  background=()
}
# The devices mrq03-cli list printed (table rows: the serial in column 2),
# checked against the README's demo table.
expect_demo_listing() {
  local listing="$1" serial
  for serial in "${demo_serials[@]}"; do
    grep -Eq "^.+  +$serial  " "$listing" || fail "the listing has no device $serial"
  done
  [ "$(grep -Ec '  [0-9]{8}  ' "$listing")" -eq 8 ] || fail "the listing does not hold 8 devices"
}
# The descendants of a process (pids, one a line).
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1"); do
    echo "$child"
    descendants "$child"
  done
}

# --- one check per README line -------------------------------------------

check_package() {
  run_line
  expect_status 0
  local deb="$clone/build/deb/mrq03-configure_${version}-1_${arch}.deb"
  [ "$(cat "$out.out")" = "$deb" ] || fail "printed '$(cat "$out.out")', not the package's path alone ($deb)"
  [ -f "$deb" ] || fail "$deb does not exist"
  dpkg-deb -I "$deb" >/dev/null || fail "$deb is not a package"
}
check_install() {
  # apt asks before installing dependencies the machine lacks.
  run_answered 600 'Do you want to continue\? \[Y/n\]=y'
  [ "$(dpkg-query -W -f='${Status} ${Version}' mrq03-configure 2>/dev/null)" = "install ok installed $version-1" ] ||
    fail "mrq03-configure $version-1 is not installed"
  [ "$(/usr/bin/mrq03-cli --version 2>&1)" = "$(build/cli/mrq03-cli --version 2>&1)" ] ||
    fail "the installed mrq03-cli --version says '$(/usr/bin/mrq03-cli --version 2>&1)'"
  [ -f /usr/lib/udev/rules.d/70-mrq03-configure.rules ] || fail "the package's udev rule is not installed"
}
check_demo_window() {
  # The window, with a time limit (the build before it included).
  timeout --kill-after=10 900 bash -c "$line" </dev/null >"$out.out" 2>"$out.err" &
  local run_pid=$! console="" socket=""
  for _ in $(seq 1 9000); do
    console="$(grep -A1 '^A console beside the window' "$out.err" | sed -n '2s/^ *//p' || true)"
    [ -n "$console" ] && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$console" ] || { wait "$run_pid" || status=$?; fail "printed no console line (status ${status:-0})"; }
  socket="$(sed -n 's/^The demo.s devices are served at \(.*\) while the window is open\.$/\1/p' "$out.err")"
  echo "  console line it printed: $console"
  # A person looks at the window before typing in the other terminal.
  sleep 3
  local window
  window="$(for pid in $(descendants "$run_pid"); do
    if [ "$(ps -o comm= -p "$pid")" = mrq03-configure ]; then echo "$pid"; fi
  done)"
  [ -n "$window" ] || fail "no window (mrq03-configure) is running"
  set +e
  bash -c "$console" </dev/null >"$out.console" 2>&1
  status=$?
  set -e
  cp "$out.console" "$out.out"
  expect_status 0
  expect_demo_listing "$out.console"
  # Closing the window ends run.sh, which stops the device server.
  kill -TERM "$window"
  status=0
  wait "$run_pid" || status=$?
  expect_status 0
  { [ -n "$socket" ] && [ ! -e "$socket" ]; } || fail "the device server's socket ($socket) was left"
}
check_device_server() {
  run_line
  started "$!" "the device server"
  for _ in $(seq 1 100); do
    grep -qs '^ready$' "$out.out" "$out.err" && return 0
    kill -0 "$!" 2>/dev/null || break
    sleep 0.1
  done
  fail "the device server did not print ready"
}
check_plain() {
  run_line
  expect_status 0
}
check_background_window() {
  run_line
  started "$!" "the window"
  # Its first listing and firmware probe, as a person would wait for.
  sleep 5
  kill -0 "$!" 2>/dev/null || fail "the window ended at once"
}
check_server_update() {
  run_line
  expect_status 0
  grep -q "10000008 (HKW31RS): updated from QF4W.01.070.0000 to QF4W.01.075.0000" "$out.out" "$out.err" ||
    fail "did not say 10000008 was updated to QF4W.01.075.0000"
  # The device server keeps the device's new firmware for the next program
  # (once the window, which probes it again after the console, lets it be).
  local firmware=""
  for _ in $(seq 1 30); do
    LD_PRELOAD=build/sim/libmrq_hidsim_client.so build/cli/mrq03-cli list --json </dev/null >"$out.list" 2>&1 ||
      fail "mrq03-cli list --json after it failed: $(cat "$out.list")"
    firmware="$(python3 -c 'import json, sys
print(next(d["state"] + " " + d["firmware_name"] for d in json.load(open(sys.argv[1])) if d["serial"] == "10000008"))' "$out.list")"
    [ "${firmware%% *}" = busy ] || break
    sleep 0.5
  done
  [ "$firmware" = "up to date QF4W.01.075.0000" ] ||
    fail "after the update the device server lists 10000008 as '$firmware', not up to date on QF4W.01.075.0000"
}
check_demo_list() {
  run_line
  expect_status 0
  expect_demo_listing "$out.out"
}
check_inventory() {
  run_line
  expect_status 0
  cmp -s packaging/ansible/inventory/example.ini inventory.ini || fail "inventory.ini is not a copy of the example"
  # The person names the bench machines; here the bench is this machine,
  # with simulated devices: a locked Warden (the vault's password) and a Lumen.
  cat > "$tmp/bench.scenario" <<SCENARIO
family pid=4 serial="10000004" product="Warden" firmware=QF1A.01.040.0000 seed=4 password=$device_password
family pid=8 serial="10000008" product="Lumen" firmware=QF4W.01.070.0000 seed=8
SCENARIO
  local environment become=""
  environment="$(printf '{"LD_PRELOAD": "%s", "MRQ_SIM_SCENARIO": "%s", "XDG_STATE_HOME": "%s"}' \
    "$clone/build/sim/libmrq_hidsim.so" "$tmp/bench.scenario" "$tmp/bench-state")"
  [ "$(id -u)" -eq 0 ] || become=" ansible_become=true"
  cat > inventory.ini <<INVENTORY
[mrq03_benches]
bench-01 ansible_connection=local ansible_python_interpreter=/usr/bin/python3$become mrq03_environment='$environment'
INVENTORY
  echo "  stand-in: inventory.ini names this machine as bench-01, on simulated devices"
}
check_vault_create() {
  cat > "$tmp/editor" <<EDITOR
#!/bin/sh
printf 'mrq03_password: "%s"\n' "$device_password" > "\$1"
EDITOR
  chmod +x "$tmp/editor"
  local -x EDITOR="$tmp/editor"
  run_answered 120 "New Vault password: =$vault_password" "Confirm New Vault password: =$vault_password"
  local vault="group_vars/mrq03_benches/vault.yml"
  # shellcheck disable=SC2016 # the vault's first word, not a variable
  [ "$(head -c 14 "$vault" 2>/dev/null)" = '$ANSIBLE_VAULT' ] || fail "$vault is not an encrypted vault"
  ! grep -q "$device_password" "$vault" || fail "$vault holds the password in the clear"
}
check_playbook() {
  run_answered 600 "Vault password: =$vault_password"
  [ ! -e packaging/ansible/report.json ] || fail "the report was written in the playbook's folder (packaging/ansible/)"
  [ -f report.json ] || fail "no report.json in the folder ansible-playbook ran in ($PWD)"
  python3 - report.json <<'PYTHON' || fail "the report is not as expected: $(cat report.json)"
import json, sys
report = json.load(open(sys.argv[1]))
assert report["failed"] == [], report["failed"]
bench = report["hosts"]["bench-01"]
assert bench["status"] == 0, bench
results = {r["serial"]: r for r in bench["results"]}
assert sorted(results) == ["10000004", "10000008"], sorted(results)
assert all(r["outcome"] == "success" for r in results.values()), results
assert results["10000004"]["firmwareAfter"] == "QF1A.01.047.0000", results["10000004"]
PYTHON
}

# README line (the command, its comment left out) -> its check, in order.
# The patterns name the program and what the check expects of it, not every
# argument: a wrong path or option runs, and fails on its own output.
checks=(
  '^scripts/package\.sh' check_package
  '^sudo apt install ' check_install
  '^scripts/run\.sh --demo' check_demo_window
  'mrq_simd .*&$' check_device_server
  '^export MRQ_SIM_SERVER=' check_plain
  'mrq03-configure &$' check_background_window
  'mrq03-cli update 10000008 --yes$' check_server_update
  'MRQ_SIM_SCENARIO=.*mrq03-cli list$' check_demo_list
  '^cp .* inventory\.ini$' check_inventory
  '^ansible-vault create ' check_vault_create
  '^ansible-playbook ' check_playbook
)
check_for() {
  local command="$1" i
  for ((i = 0; i < ${#checks[@]}; i += 2)); do
    [[ "$command" =~ ${checks[i]} ]] && { echo "${checks[i + 1]}"; return 0; }
  done
  return 1
}

# --- the blocks, in order -------------------------------------------------

device_password="dev-$((RANDOM % 100000))"
vault_password="vault-$RANDOM-$RANDOM"
python3 "$here/scripts/readme-blocks.py" "$clone/README.md" "Install" "Trying it without a device" \
  "From the command line" "Updating many machines" > "$tmp/blocks.tsv"

# Group the lines by block: $tmp/blocks/NN holds one block's lines.
mkdir "$tmp/blocks" "$tmp/out"
n=0
last=""
while IFS=$'\t' read -r kind section index text; do
  if [ "$kind" = show ]; then
    echo "not run: $section, block $index (a text block: $text)"
    continue
  fi
  if [ "$section/$index" != "$last" ]; then
    n=$((n + 1))
    last="$section/$index"
    printf '%s, block %s\n' "$section" "$index" > "$tmp/blocks/$(printf %02d "$n")"
  fi
  printf '%s\n' "$text" >> "$tmp/blocks/$(printf %02d "$n")"
done < "$tmp/blocks.tsv"

for file in "$tmp"/blocks/*; do
  block_name="$(head -n 1 "$file")"
  echo "== $block_name"
  # A shell of its own, in the project's root, as a new terminal.
  (
    cd "$clone"
    # shellcheck disable=SC2154 # e is the trap's own loop variable
    trap 'for e in "${background[@]}"; do kill -KILL "${e%% *}" 2>/dev/null; done' EXIT
    k=0
    while IFS= read -r -u 3 line; do
      k=$((k + 1))
      out="$tmp/out/$(basename "$file")-$k"
      command="$(sed -E 's/[[:space:]]+#[[:space:]].*$//' <<<"$line")"
      check="$(check_for "$command")" || fail "this README line has no check in scripts/check-readme.sh"
      echo "\$ $line"
      printf '%s\n' "$line" > "$tmp/current"
      start=$SECONDS
      "$check"
      echo "  ok ($check, $((SECONDS - start)) s)"
      echo "$check" >> "$tmp/used"
    done 3< <(tail -n +2 "$file")
    stop_background
    trap - EXIT
  ) || {
    # A step of the check that failed without saying so.
    [ -e "$tmp/failed" ] || echo "check-readme: FAILED: $block_name: the check stopped at: $(cat "$tmp/current" 2>/dev/null)" >&2
    exit 1
  }
done

for ((i = 1; i < ${#checks[@]}; i += 2)); do
  grep -qx "${checks[i]}" "$tmp/used" || {
    echo "check-readme: no README line used ${checks[i]} (the line it checks, ${checks[i - 1]}, is gone)" >&2
    exit 1
  }
done
