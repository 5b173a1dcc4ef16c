#!/usr/bin/env bash
# Installs the Debian packages kalvo needs to build, run and test, when any
# is missing. Runs as root, or through sudo when available.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libqt6printsupport6 libgl-dev libx11-dev
  libgtest-dev libgmock-dev libsqlite3-dev libexpat1-dev
  nlohmann-json3-dev libcli11-dev libxml2-dev
  clang libclang-rt-14-dev
  xvfb xauth fonts-dejavu-core
  desktop-file-utils
  qt6-translations-l10n
  openbox dbus-daemon dbus-bin x11-utils at-spi2-core python3 python3-pyatspi gir1.2-atspi-2.0
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then sudo_cmd=(sudo); else
    echo "kalvo: these packages are missing and I am not root: ${missing[*]}" >&2; exit 1
  fi
fi
echo "kalvo: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
