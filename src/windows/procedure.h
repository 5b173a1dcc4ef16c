// The skeleton every window procedure runs, and the adapter through which
// the settings-file manager keeps a window's place.
//
// One run of a procedure, in this order:
//
//   push the procedure's name on the error reporter's stack
//   take over the pending request (pending request and last response -> 0)
//   open its files (register their use)  --a file fails--> end
//   body.prepare(request)                --false---------> end (no window)
//   build the window from body.window(), open it  --no frame--> end
//   restore its place from the section named after the procedure
//   body.opened(window)                  --false---------> close
//   accept loop: body.handle(window, event) for each event until it answers
//     false, or the window is closed (by the frame)
//   save its place; close the window
//   end: close the files opened, pop the name, last response = body.response
//
// Invariants:
//  1. Every step taken is undone on every way out: the files opened are
//     closed and the name popped, whatever ends the procedure.
//  2. The response left in lastResponse is kResponseCompleted only when the
//     body said so; a window closed in any other way answers cancelled.
//  3. The close box (kCloseRequested) is an event like the others: the body
//     answers false to it to close (every window of this program does).
//
// Thread rules: on the procedure's own thread; the window belongs to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/record_layouts.h"
#include "platform/gui/window.h"
#include "shell/settings_manager.h"

namespace kalvo::windows {

class ProcedureBody {
 public:
  virtual ~ProcedureBody() = default;
  // After the files are open, before any window exists; false ends the
  // procedure without a window (a record form's delete request).
  virtual bool prepare(uint8_t request) {
    (void)request;
    return true;
  }
  // The window to build. Called once, after prepare.
  virtual gui::WindowDef window() = 0;
  // After the window is open and its place restored; false closes it at
  // once (its first fill failed).
  virtual bool opened(gui::Window& window) {
    (void)window;
    return true;
  }
  // One event of the accept loop; false closes the window.
  virtual bool handle(gui::Window& window, const gui::Event& event) = 0;

  // The response the procedure leaves (kResponseCompleted or cancelled).
  uint8_t response = 2;  // kResponseCancelled
};

// Runs procedure name with its files (opened in this order, closed in
// reverse) around body. Returns the response left in lastResponse.
uint8_t runProcedure(const std::string& name, const std::vector<dictionary::FileId>& files,
                     ProcedureBody& body);

// gui::Window as the settings manager's window. The geometry is read once
// from the window when the adapter is made and kept up to date by its own
// setters, so each restore or save costs one call to the window layer.
class WindowPlace : public shell::ManagedWindow {
 public:
  explicit WindowPlace(gui::Window& window);
  int x() const override { return g_.x; }
  int y() const override { return g_.y; }
  int width() const override { return g_.width; }
  int height() const override { return g_.height; }
  bool isMaximised() const override { return g_.maximised; }
  bool isMinimised() const override { return g_.minimised; }
  bool isResizable() const override { return g_.resizable; }
  void setPosition(int x, int y) override;
  void setSize(int width, int height) override;
  void showMaximised() override;
  void showNormal() override;

 private:
  gui::Window& window_;
  gui::WindowGeometry g_;
};

}  // namespace kalvo::windows
