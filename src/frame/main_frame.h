// The frame procedure `Main`: the program's multi-document frame with its
// menu, from which every other window is started, and its definition as
// data.
//
// Life of Main (on the GUI thread):
//   open:    push "Main"; take over the pending request; build and show the
//            frame; restore its place from section "Main"
//   running: a chosen command with field -5, -6, -7, -9 or -10 starts its
//            procedure on a new thread; every other item is the window
//            system's own work
//   closing: (Exit, the close box, or the window system) save the place to
//            section "Main"; pop "Main"; the window layer closes every child
//            window and waits for the procedure threads; return
//
// Invariants:
//  1. The menu is exactly mainFrameDef().menu: texts, labels, order, hints
//     and the separator; field numbers follow from the order (-1 to -14).
//  2. A command item is enabled exactly when its procedure exists
//     (procedureFor), so no item opens a window that is not there.
//  3. The frame opens no data file and shows no message of its own.
//
// Thread rules: Main runs on the GUI thread (the program's first thread).
#pragma once

#include "platform/gui/frame.h"
#include "shell/settings_manager.h"

namespace kalvo::frame {

// The caption of the frame: course, edition and authors, on one line.
extern const char* const kMainCaption;

// The frame's definition (menu, size, caption); onMenu and onClosing empty.
gui::FrameDef mainFrameDef();

// The frame as the settings-file manager sees it.
class FrameWindowState : public shell::ManagedWindow {
 public:
  explicit FrameWindowState(gui::Frame& frame) : frame_(frame) {}
  int x() const override { return frame_.geometry().x; }
  int y() const override { return frame_.geometry().y; }
  int width() const override { return frame_.geometry().width; }
  int height() const override { return frame_.geometry().height; }
  bool isMaximised() const override { return frame_.geometry().maximised; }
  bool isMinimised() const override { return frame_.geometry().minimised; }
  bool isResizable() const override { return frame_.geometry().resizable; }
  void setPosition(int x, int y) override { frame_.setPosition(x, y); }
  void setSize(int width, int height) override { frame_.setSize(width, height); }
  void showMaximised() override { frame_.setMaximised(true); }
  void showNormal() override { frame_.setMaximised(false); }

 private:
  gui::Frame& frame_;
};

// The frame procedure; returns when the frame has closed.
// Requires: a GuiApplication exists; on the GUI thread.
void Main();

}  // namespace kalvo::frame
