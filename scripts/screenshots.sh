#!/usr/bin/env bash
# Builds the program and saves screenshots of the question lists and their
# forms (sample banks, offscreen) into docs/, as the README shows them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KALVO_BUILD:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bank-screenshots
QT_QPA_PLATFORM=offscreen "$build/src/banks/bank-screenshots" "$root/docs"
ls -l "$root"/docs/{probel,verno,otvet}*.png
