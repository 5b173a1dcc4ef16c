// The process's one QApplication, for code that must not include Qt itself
// (the program's entry and the test executables of the window folders).
//
// Invariants:
//  1. At most one GuiApplication exists; it creates the QApplication and
//     destroys it last.
//  2. With kOffscreen the offscreen platform is used unless QT_QPA_PLATFORM
//     says otherwise (test discovery runs without a display).
//  3. The application font is the window font (see dialog_units.h), so every
//     widget measures dialog units alike.
//
// Thread rules: construct and destroy on the program's first thread, which
// becomes the GUI thread.
#pragma once

#include <memory>

namespace kalvo::gui {

class GuiApplication {
 public:
  enum Mode { kScreen, kOffscreen };
  GuiApplication(int& argc, char** argv, Mode mode = kScreen);
  ~GuiApplication();
  GuiApplication(const GuiApplication&) = delete;
  GuiApplication& operator=(const GuiApplication&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True on the GUI thread (the thread that created the QApplication).
bool isGuiThread();

}  // namespace kalvo::gui
