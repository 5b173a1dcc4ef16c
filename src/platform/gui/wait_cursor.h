// The wait cursor: shown while a procedure does a long job (a recount, a
// change being written), restored afterwards.
//
// Invariants:
//  1. Shows and restores nest: the normal cursor is back only when every
//     show has been matched by a restore.
//  2. WaitCursor restores on every exit path of its scope.
//
// Thread rules: callable from any thread; the cursor itself is changed on the
// GUI thread (a blocking queued call from other threads).
#pragma once

namespace kalvo::gui {

void showWaitCursor();
void restoreCursor();
// Current nesting depth (0 = normal cursor); for tests.
int waitCursorDepth();

class WaitCursor {
 public:
  WaitCursor() { showWaitCursor(); }
  ~WaitCursor() { restoreCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace kalvo::gui
