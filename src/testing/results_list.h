// The list windows of the results file: Test, the list from which tests
// are taken (insert a new attempt, change one on the sheet, delete one), and
// Vybor, the picker from which a result is opened in the work on mistakes.
// Both list uchenik in UCH:FAM_KEY order, five columns: date, group,
// surname, questions, right answers.
//
// Invariants:
//  1. Test runs the count dialog to its end before its file is opened and
//     its window shown, on every opening.
//  2. Vybor never writes: its insert, change and delete buttons stay hidden
//     and disabled, and no key or click on the list acts; only "Выбрать"
//     opens the highlighted result (re-read in full) in the review.
//  3. The date column shows the day without a leading zero, the month in
//     two digits and the year in four ("5.03.2026"), by its picture.
//
// Thread rules: each runs on its own thread, started by the frame's menu;
// the sheet, the dialog and the review run on that thread.
#pragma once

#include <string>

#include "dictionary/record_layouts.h"
#include "platform/gui/window_def.h"
#include "windows/list_pager.h"

namespace kalvo::testing {

gui::WindowDef testDef();
gui::WindowDef vyborDef();

// The rows of both lists, read from the thread's uchenik buffer.
windows::RowFormat resultRows();

// The procedures the frame starts.
void Test();
void Vybor();

}  // namespace kalvo::testing
