// What the frame and the test driver see of the open message boxes.
//
// Invariants:
//  1. messageBoxes() lists the boxes in the order they were opened.
//
// Thread rules: fallbackAnswer anywhere; messageBoxes on the GUI thread only.
#pragma once

#include <vector>

#include "platform/gui/message_box.h"

class QMessageBox;

namespace kalvo::gui {

// The answer of a box that is closed without a button: Cancel if it has one,
// else No, else OK.
Button fallbackAnswer(unsigned buttons);

namespace internal {
std::vector<QMessageBox*> messageBoxes();
}  // namespace internal

}  // namespace kalvo::gui
