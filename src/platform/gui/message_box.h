// The modal message box: caption, multi-line text, an icon and any of the
// OK, Yes, No and Cancel buttons with a default. It blocks only the calling
// thread: the GUI thread shows the box without a nested event loop and the
// caller waits for the answer, so two procedure threads can each have a box
// open at once.
//
// Invariants:
//  1. The shown text is messageBoxText(text): trailing blanks removed, each
//     '|' a line break.
//  2. Every box gets exactly one answer, one of its own buttons: the button
//     pressed, or, when the frame closes while it is open (or is already
//     closing when it is asked for), Cancel if present, else No, else OK.
//  3. A request without buttons shows OK; a default that is not among the
//     buttons is replaced by the first of OK, Yes, No, Cancel that is.
//  4. A box asked for on a procedure thread blocks only that thread's
//     windows (they take no input until it is answered); the frame and the
//     other threads' windows go on. A box of the GUI thread is modal to the
//     frame.
//
// Thread rules: showMessageBox may be called from any thread. On a procedure
// thread it marshals to the GUI thread and waits; on the GUI thread itself it
// runs the box's own modal loop (exec), the only nested loop we allow.
#pragma once

#include <string>
#include <string_view>

namespace kalvo::gui {

// Buttons as bits, so a request can name several.
enum Button : unsigned {
  kNoButton = 0,
  kOk = 1u << 0,
  kYes = 1u << 1,
  kNo = 1u << 2,
  kCancel = 1u << 3,
};

enum class Icon { kNone, kQuestion, kExclamation };

struct MessageBoxRequest {
  std::string caption{};  // UTF-8
  std::string text{};     // UTF-8; '|' starts a new line
  Icon icon = Icon::kNone;
  unsigned buttons = kOk;
  Button defaultButton = kOk;
};

// Shows the box and returns the button pressed (invariant 2).
Button showMessageBox(const MessageBoxRequest& request);

// The text as shown: trailing blanks removed, '|' replaced by '\n'.
std::string messageBoxText(std::string_view text);

// Number of message boxes open right now (any thread may ask).
int openMessageBoxCount();

}  // namespace kalvo::gui
