// The work on mistakes: the window that steps through the wrong answers of
// the result in the thread's uchenik record buffer, one tab per kind of
// question, showing each question from its bank beside the right answer and
// the pupil's own. It writes nothing.
//
// Invariants:
//  1. The three tabs are independent: each back and forward button moves
//     only its own tab's position (ReviewLogic); "Раздел №" and "Вопрос №"
//     show the topic and item of whatever was shown last on any tab.
//  2. A listed question its bank no longer holds shows an empty question
//     text and empty answer lines; the position and buttons move as for any
//     entry.
//
// Thread rules: runs on the calling list's thread (the picker's), which
// waits for it.
#pragma once

#include "platform/gui/window_def.h"

namespace kalvo::testing {

// The window's definition.
gui::WindowDef rabotaDef();

// Runs the review on the result in the calling thread's uchenik buffer.
void Rabota();

}  // namespace kalvo::testing
