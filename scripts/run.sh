#!/usr/bin/env bash
# Installs what is missing, builds if needed and starts kalvo with its data
# files in a data folder (default: data/ of the checkout; KALVO_DATA or the
# first argument choose another).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target kalvo kalvo-data
data=${1:-${KALVO_DATA:-$root/data}}
mkdir -p "$data"
cd "$data"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "kalvo: no display found; starting under Xvfb on :99" >&2
  Xvfb :99 -screen 0 1280x800x24 >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  export DISPLAY=:99
  sleep 1
fi
"$root/build/src/app/kalvo"
