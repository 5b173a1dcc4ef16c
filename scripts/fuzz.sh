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
  # Seed inputs (files this program wrote) live beside the engine's code,
  # in a folder named after the fuzzer without its suffix.
  seeds="$root/src/tablefile/fuzz_seeds/${name%_fuzzer}"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  echo "-- $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -max_len=16000 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
done
[ $found -eq 1 ] || echo "no fuzzers built"
