# Sourced by the Ansible checks: installs ansible-core when it is missing.
if ! command -v ansible-playbook >/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends ansible-core
fi
