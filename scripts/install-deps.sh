#!/bin/sh
# Installs the Debian packages the build and the tests need (scripts/debian-packages.txt).
# As root it installs what is missing; otherwise it names the missing packages and fails.
set -eu
list="$(dirname "$0")/debian-packages.txt"
missing=""
# A name that an installed package provides counts as installed (nodejs from
# NodeSource provides npm, and conflicts with Debian's npm package).
provided="$(dpkg-query -W -f='${Status}|${Provides}\n' 2>/dev/null | grep '^install ok installed|' | cut -d'|' -f2 | tr ',' '\n' | sed 's/ *(.*//; s/^ *//')"
for pkg in $(grep -v '^#' "$list"); do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" &&
     ! printf '%s\n' "$provided" | grep -qx "$pkg"; then
    missing="$missing $pkg"
  fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "These Debian packages are missing:$missing" >&2
  echo "Install them with: sudo apt-get install$missing" >&2
  exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q || true
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing
