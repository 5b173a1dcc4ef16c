// The three question banks: the lists Probel, Verno and Otvet (each run by
// the frame's menu on a thread of its own) and their record forms ProbelUp,
// VernoUp and OtvetUp (called by the list on its thread), with their window
// definitions as data.
//
// Invariants:
//  1. Each list shows its file in the order of its NUMGR key; the step
//     locator works on the group number; the recount writes kk, which ?KK
//     shows.
//  2. Each form binds its controls to the thread's record buffer of its
//     file and the question text box to the file's memo; the ditto key is
//     armed on every bound control.
//  3. The definitions are the windows as designed: captions, sizes and
//     positions in dialog units, control order (in ProbelUp the last check
//     box comes before its text; in OtvetUp the four check boxes come before
//     the four texts).
//
// Thread rules: the procedures run on the calling thread; the definitions
// are plain data and may be built on any thread.
#pragma once

#include "platform/gui/window_def.h"

namespace kalvo::banks {

// The list procedures (menu commands "&Заполнить пробелы",
// "&Верно или неверно ?", "Выбрать &правильный ответ").
void Probel();
void Verno();
void Otvet();

// The record forms; each takes the request from the pending request and
// leaves its response in the last response.
void ProbelUp();
void VernoUp();
void OtvetUp();

// The window definitions.
gui::WindowDef probelWindow();
gui::WindowDef vernoWindow();
gui::WindowDef otvetWindow();
gui::WindowDef probelUpWindow();
gui::WindowDef vernoUpWindow();
gui::WindowDef otvetUpWindow();

}  // namespace kalvo::banks
