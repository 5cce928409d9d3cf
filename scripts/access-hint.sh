#!/usr/bin/env bash
# Says on standard error how to give this user access to the devices when
# the udev rule is installed nowhere udev reads it and the user is not root
# (hidraw nodes belong to root otherwise; the window then lists the devices
# as "no access"). Prints nothing otherwise.
# MRQ_RULE_FOLDERS and MRQ_UID stand in for the rule folders and `id -u`
# (tests only).
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
rule=70-mrq03-configure.rules
folders="${MRQ_RULE_FOLDERS:-/etc/udev/rules.d /usr/lib/udev/rules.d /lib/udev/rules.d}"
uid="${MRQ_UID:-$(id -u)}"
[ "$uid" = 0 ] && exit 0
for folder in $folders; do
  [ -e "$folder/$rule" ] && exit 0
done
cat >&2 <<HINT
The udev rule $rule is not installed: this user may not open the devices
(their hidraw nodes belong to root), and the window lists them as "no access".
Install the mrq03-configure package (it installs the rule), or copy the rule
and reload the rules:
    sudo cp $source_dir/packaging/udev/$rule /etc/udev/rules.d/
    sudo udevadm control --reload-rules
    sudo udevadm trigger
Then replug the devices.
HINT
