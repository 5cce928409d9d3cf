#!/usr/bin/env bash
# scripts/access-hint.sh: the fix when the rule is installed nowhere and the
# user is not root; nothing when a rule folder holds it, or for root.
set -uo pipefail
script="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/etc" "$scratch/usr" "$scratch/lib"
folders="$scratch/etc $scratch/usr $scratch/lib"
failed=0
expect() {  # what, expected stderr pattern (empty: no output), env...
  local what="$1" pattern="$2"
  shift 2
  local err
  err="$(env "$@" "$script" 2>&1 >/dev/null)" || { echo "FAIL $what: exit status $?"; failed=1; return; }
  if [ -z "$pattern" ]; then
    [ -z "$err" ] || { echo "FAIL $what: printed"; echo "$err"; failed=1; }
  else
    grep -qxF -- "$pattern" <<<"$err" || { echo "FAIL $what: no line '$pattern' in"; echo "$err"; failed=1; }
  fi
}
expect "missing rule" "    sudo udevadm control --reload-rules" MRQ_RULE_FOLDERS="$folders" MRQ_UID=1000
expect "missing rule" "    sudo udevadm trigger" MRQ_RULE_FOLDERS="$folders" MRQ_UID=1000
expect "root" "" MRQ_RULE_FOLDERS="$folders" MRQ_UID=0
for folder in etc usr lib; do
  touch "$scratch/$folder/70-mrq03-configure.rules"
  expect "rule in $folder" "" MRQ_RULE_FOLDERS="$folders" MRQ_UID=1000
  rm "$scratch/$folder/70-mrq03-configure.rules"
done
touch "$scratch/etc/other.rules"
expect "another rule only" "    sudo udevadm trigger" MRQ_RULE_FOLDERS="$folders" MRQ_UID=1000
exit $failed
