#!/usr/bin/env bash
# Makes docs/report.png: the HTML results report of an example data folder
# (the sample course's banks and 300 simulated attempts) as a headless
# browser from Debian's packages shows it. Run by hand, not by the tests;
# installs the browser when it is missing (as root, or through sudo).
#
# Usage: scripts/report-screenshot.sh [OUTPUT.png]   (default docs/report.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
output=${1:-$root/docs/report.png}
build=$root/build

if [ ! -x "$build/tools/kalvo-data" ] || [ ! -x "$build/bench/report_bench" ]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target kalvo-data report_bench
fi

browser=$(command -v chromium || true)
if [ -z "$browser" ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends chromium fonts-dejavu-core
  browser=$(command -v chromium)
fi

work=$(mktemp -d /tmp/kalvo-report-shot-XXXXXX)
trap 'rm -rf "$work"' EXIT
data=$work/data
mkdir -p "$data"
for bank in probel verno otvet; do
  "$build/tools/kalvo-data" -C "$data" import "$bank" "$root/course/$bank.gift" >/dev/null
done
"$build/bench/report_bench" --fill-only --dir "$data" --attempts 300
"$build/tools/kalvo-data" -C "$data" report --html "$work/report.html" >/dev/null

flags=(--headless --disable-gpu --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --hide-scrollbars
       --user-data-dir="$work/profile" --window-size=1000,1500)
# The browser's sandbox refuses to run as root; only then is it switched off.
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
"$browser" "${flags[@]}" --screenshot="$work/shot.png" "file://$work/report.html" 2>"$work/browser.log" || {
  cat "$work/browser.log" >&2
  exit 1
}
mkdir -p "$(dirname "$output")"
cp "$work/shot.png" "$output"
echo "wrote $output"
