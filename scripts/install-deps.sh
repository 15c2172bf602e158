#!/usr/bin/env bash
# Installs from Debian's packages whatever the build, the tests and the window need and is missing.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libxcb1-dev
  pxlib-dev
  fonts-ipafont-gothic fonts-dejavu-core fontconfig
  xvfb xauth x11-apps xdotool
  dpkg-dev desktop-file-utils
  gettext locales python3-jsonschema libsqlite3-dev sqlite3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
