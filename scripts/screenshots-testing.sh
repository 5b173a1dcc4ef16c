#!/usr/bin/env bash
# Screenshots of the testing windows for the README: the count dialog, the
# test sheet in the middle of a turn, the results list, the result picker and
# the work on mistakes, taken by the window test on Qt's offscreen platform
# while it takes a whole test, into docs/ (or the folder given).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target kalvo_testing_test
QT_QPA_PLATFORM=offscreen KALVO_SCREENSHOTS="$out" \
  "$root/build/src/testing/kalvo_testing_test" --gtest_filter='TestingWindows.WholeTestThenReviewOfItsWrongAnswers'
ls "$out"/testing-*.png
