#!/usr/bin/env bash
# Loads the sample course (course/*.gift) into a data folder with kalvo-data
# and checks the files. The folder (default: data/ of the checkout, or
# KALVO_DATA) must not hold question banks yet, so nothing is added twice.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=${1:-${KALVO_DATA:-$root/data}}
if [ ! -x "$root/build/tools/kalvo-data" ]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build" --target kalvo-data
fi
tool="$root/build/tools/kalvo-data"
mkdir -p "$data"
for f in PROBEL.TPS VERNO.TPS OTVET.TPS; do
  if [ -e "$data/$f" ]; then
    echo "load-course: $data/$f exists already; import into it by hand (see course/README.md)" >&2
    exit 1
  fi
done
for bank in probel verno otvet; do
  "$tool" -C "$data" import "$bank" "$root/course/$bank.gift"
done
"$tool" -C "$data" check
