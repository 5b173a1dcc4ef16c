// The error reporter's real message box: turns a MessageBoxRequest into the
// window layer's modal box and its answer back into a Button.
//
// Invariants:
//  1. Caption, text, icon, buttons and default pass through unchanged.
//  2. The answer is always one of the request's buttons (the window layer's
//     rule when the frame closes under an open box).
//
// Thread rules: show() may be called from any thread; it blocks only the
// calling thread.
#pragma once

#include "shell/error_reporter.h"

namespace kalvo::frame {

class GuiMessagePresenter : public shell::MessagePresenter {
 public:
  shell::Button show(const shell::MessageBoxRequest& request) override;
};

}  // namespace kalvo::frame
