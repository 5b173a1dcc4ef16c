#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the full build with
# the window tests (offscreen), the layers without Qt once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzzers for a
# bounded time; between them, the installation and the Debian package are
# built, installed, started and removed (scripts/package-test.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== build and test"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" --timeout 600

echo "== installation and the Debian package"
"$root/scripts/package-test.sh" "$root/build"

echo "== sanitizers (layers without Qt)"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALVO_GUI=OFF -DKALVO_SANITIZE=ON >/dev/null
cmake --build "$root/build-asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" --timeout 900

echo "== fuzzers"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKALVO_GUI=OFF -DKALVO_FUZZ=ON >/dev/null
cmake --build "$root/build-fuzz" -j "$jobs" --target fuzzers
"$root/scripts/fuzz.sh" "$root/build-fuzz" "${KALVO_FUZZ_SECONDS:-30}"
echo "== all tests passed"
