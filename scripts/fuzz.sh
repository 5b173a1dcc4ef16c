#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for a bounded time each.
# Usage: fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1; seconds=$2
found=0
for f in "$build"/fuzz/*_fuzzer; do
  [ -x "$f" ] || continue
  found=1
  name=$(basename "$f")
  corpus="$build/fuzz/corpus-$name"
  mkdir -p "$corpus"
  echo "-- $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -max_len=16000 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
done
[ $found -eq 1 ] || echo "no fuzzers built"
