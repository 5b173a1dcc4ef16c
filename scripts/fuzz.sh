#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for a bounded time each.
# Usage: fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1; seconds=$2
found=0
for f in "$build"/fuzz/*_fuzzer; do
  [ -f "$f" ] && [ -x "$f" ] || continue
  found=1
  name=$(basename "$f")
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  # Seed inputs (files this program wrote, or files of the kind it reads)
  # live beside the code they feed, in a folder named after the fuzzer
  # without its suffix.
  for seeds in "$root/src/tablefile/fuzz_seeds/${name%_fuzzer}" "$root/tools/data_formats/fuzz_seeds/${name%_fuzzer}"; do
    [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  done
  echo "-- $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -max_len=16000 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
done
[ $found -eq 1 ] || echo "no fuzzers built"
