// The test sheet: the record form of uchenik through which a pupil takes the
// test, driving SheetLogic from its select and accept commands.
//
// Commands by state of the attempt (SheetLogic::State):
//
//   state          ?BUTTON3 (select)                  ?BUTTON4 (accept)
//   kReady         "Выбрать вопросы"; on once the     off
//                  header is complete, never off again
//   kTurnOpen      "Следующие", off                   on
//   kTurnAccepted  "Следующие", on                    off
//   kEnded         "Конец задания", off               off
//
//   select: controls read, O1..O3 = 0 shown, draw and load; texts and
//           variant captions shown
//   accept: controls read, turn marked; texts and captions blanked, ticks
//           cleared, verdicts and counts shown
//   "Ввод": controls read, then the attempt goes into the record and the
//           form saves it as every form does; on a change before any turn
//           was drawn the stored attempt stays and only the header is
//           written (nothing when the header is untouched)
//   "Отмена", close box: left without writing
//
// Invariants:
//  1. The attempt belongs to this sheet alone; KV is read once, at open.
//  2. A failed save leaves the attempt as it was, so "Ввод" can be pressed
//     again.
//
// Thread rules: runs on the results list's thread, which waits for it.
#pragma once

#include "platform/gui/window_def.h"

namespace kalvo::testing {

gui::WindowDef testUpDef();

// The form procedure; the request kind comes in the pending request.
void TestUp();

}  // namespace kalvo::testing
