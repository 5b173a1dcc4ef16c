#!/usr/bin/env bash
# Takes the user guide's pictures (docs/guide/*.png) of the real windows:
# the sample course loaded into a temporary data folder, then a driven copy
# of the program (build/tests/kalvo_copy, Qt's offscreen platform) works
# through docs/guide/screenshots.script and grabs each window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KALVO_BUILD:-$root/build}
out=${1:-$root/docs/guide}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kalvo_copy kalvo-data >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data" "$work/config"
for bank in probel verno otvet; do
  "$build/tools/kalvo-data" -C "$work/data" import "$bank" "$root/course/$bank.gift" >/dev/null
done
sed "s|@OUT@|$out|g" "$root/docs/guide/screenshots.script" > "$work/script"
QT_QPA_PLATFORM=offscreen KALVO_COPY_CONFIG="$work/config" \
  "$build/tests/kalvo_copy" "$work/data" "$work/script" | grep -E "FAIL|script done"
ls "$out"/*.png
