// A record form: one record of one file edited in a window whose controls
// are bound to the fields of the thread's record buffer (and to the file's
// memo). The three question forms are each a FormSetup run by runForm(); the
// test sheet can reuse the history record and the ditto key.
//
// Use (on the list's thread, called by the list's form call):
//   FormSetup setup;
//   setup.procedure = "VernoUp";  setup.window = vernoUpWindow();
//   setup.file = FileId::kVerno;
//   setup.fields = {{"?VER:NUMGR", &vernoRecord().numgr}, ...,
//                  {"?VER:VOPROS", &memoBuffers(FileId::kVerno)[0]}};
//   setup.firstField = "?VER:NUMGR";
//   runForm(setup);   // leaves its response in lastResponse
//
// Request kinds (the pending request, taken over at the start):
//
//   delete --> the delete sequence at once, no window, no question:
//              done -> completed; not done -> cancelled
//   insert, change --> snapshot of the buffer; window opened, place restored,
//              controls displayed, focus in the first field, onOpened, and
//              last the title "Добавить запись" / "Изменить запись" (so a
//              title that reads so means the form is ready); then
//     OK:  every control accepted in window order; buffer -> history record;
//          insert: add (record check first); done -> close, completed;
//                  not done -> stay, focus in the first field
//          change: buffer equal to the snapshot -> close, completed, nothing
//                  written; else the change sequence (wait cursor):
//                  done -> close, completed
//                  not done (conflict: buffer now the other version) ->
//                    redisplay, stay, focus in the first field
//                  failed -> "Record Update Error" (Yes, No, Cancel; Cancel
//                    default): Yes again, No close cancelled, Cancel stay
//     Cancel, close box: close, cancelled, nothing written
//     Ctrl+' in a bound control: that field from the history record, shown
//          again; nothing in a control bound to the memo
//
// Invariants:
//  1. One history record per file for the whole run, cleared (texts blank,
//     numbers 0) when first used; it holds fields, never the memo.
//  2. The window's own title in the definition is never shown.
//  3. Nothing is written to the file except by OK (and by a delete request).
//
// Thread rules: on the calling list's thread; the history records are
// shared by all threads under their own mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dictionary/record_layouts.h"
#include "platform/gui/window.h"

namespace kalvo::windows {

struct FormField {
  std::string label;     // the control ("?PRO:NUMGR")
  gui::VarRef var;       // a field of the thread's record buffer, or the memo
  std::string picture{}; // "" = the control's picture
};

struct FormSetup {
  std::string procedure;
  gui::WindowDef window;
  dictionary::FileId file = dictionary::FileId::kProbel;
  std::vector<FormField> fields;  // every bound control, in window order
  std::string firstField;         // the focus at start and after a failure
  std::string okLabel = "?OK";
  std::string cancelLabel = "?CANCEL";
  std::string insertTitle = "Добавить запись";
  std::string changeTitle = "Изменить запись";
  // Files opened by the form, in this order (empty: {file}); file is the
  // one written.
  std::vector<dictionary::FileId> files{};
  // Hooks for a form with more than fields (all optional):
  // after the bindings, title, display and first focus;
  std::function<void(gui::Window&)> onOpened{};
  // every event the form does not handle itself; false closes it, cancelled;
  std::function<bool(gui::Window&, const gui::Event&)> onEvent{};
  // at OK, after every control is accepted and before the history record is
  // saved and the record written (the snapshot compare sees what it did).
  std::function<void(gui::Window&)> beforeSave{};
};

// Runs the form; returns (and leaves in lastResponse) its response.
// Requires: every label of setup.fields, firstField, okLabel and cancelLabel
// is a control of setup.window; on the list's thread, with the record the
// list left in the thread's record buffer of setup.file.
uint8_t runForm(const FormSetup& setup);

// The history record of a file (its record bytes), and the ditto of one
// field: the bytes of var (inside the thread's record buffer of file) taken
// from it. Answers false for a variable that is not a record field (the
// memo), changing nothing.
std::string historyRecord(dictionary::FileId file);
void saveHistory(dictionary::FileId file);
bool dittoField(dictionary::FileId file, const gui::VarRef& var);
// Forgets every history record, as at the start of a run (tests that run
// the program more than once in one process).
void clearHistories();

}  // namespace kalvo::windows
