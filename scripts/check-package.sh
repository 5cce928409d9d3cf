#!/usr/bin/env bash
# Checks the Debian package the way Debian would: lintian (no error allowed;
# warnings and notes are printed), desktop-file-validate on the desktop
# entry and appstreamcli validate on the metainfo it installs. Installs the
# three tools when they are missing.
#   scripts/check-package.sh [PACKAGE.deb]   (default: the one scripts/package.sh makes)
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
command -v lintian >/dev/null || need+=(lintian)
command -v desktop-file-validate >/dev/null || need+=(desktop-file-utils)
command -v appstreamcli >/dev/null || need+=(appstream)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${need[@]}"
fi

deb="${1:-$(scripts/package.sh)}"
echo "checking $deb"
# lintian warns that it runs as root (as CI does); that is not a finding.
lintian --fail-on error --display-info "$deb"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp"
shopt -s nullglob
desktops=("$tmp"/usr/share/applications/*.desktop)
metainfos=("$tmp"/usr/share/metainfo/*.xml)
[ ${#desktops[@]} -gt 0 ] || { echo "the package has no desktop entry" >&2; exit 1; }
[ ${#metainfos[@]} -gt 0 ] || { echo "the package has no metainfo" >&2; exit 1; }
desktop-file-validate "${desktops[@]}"
appstreamcli validate --no-net "${metainfos[@]}"
echo "package checks passed: $deb"
