// The question-count dialog: sets KV, the number of questions per topic and
// kind that the test sheet asks, before the results list opens.
//
// Invariants:
//  1. KV only ever takes a value from 1 to 10 through here; a refused value
//     leaves it as it was (0 before the first accepted one).
//  2. The dialog closes only through an accepted "Ввод" (or when the frame
//     closes), so a sheet opened after it never sees KV = 0 in a running
//     frame.
//
// Thread rules: runs on the calling procedure's thread; KV is the shared
// global.
#pragma once

#include <cstdint>

#include "platform/gui/window_def.h"

namespace kalvo::testing {

inline constexpr uint8_t kMaxKv = 10;

// The check of "Ввод": stores entered in KV and answers true when it is 1 to
// 10; answers false and leaves KV alone otherwise.
bool acceptKv(uint64_t entered);

// The dialog's definition.
gui::WindowDef setKvDef();

// Runs the dialog to its end on the calling thread (the body of SetKv).
void SetKv();

}  // namespace kalvo::testing
