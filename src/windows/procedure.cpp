/*
 * Runs one window procedure around the ProcedureBody it is given, from opening the files to
 * leaving the response. ProcedureScope ties the pushed name and the opened files to their release,
 * and WindowPlace lets the settings manager restore and save the window's geometry. prepare() and
 * opened() can each end the run early by answering false.
 */
#include "windows/procedure.h"

#include "dictionary/data_access.h"
#include "shell/error_reporter.h"
#include "shell/globals.h"

namespace kalvo::windows {

WindowPlace::WindowPlace(gui::Window& window) : window_(window), g_(window.geometry()) {}

void WindowPlace::setPosition(int x, int y) {
  window_.setPosition(x, y);
  g_.x = x;
  g_.y = y;
}

void WindowPlace::setSize(int width, int height) {
  window_.setSize(width, height);
  g_ = window_.geometry();  // the window never goes below its designed size
}

void WindowPlace::showMaximised() {
  window_.setMaximised(true);
  g_.maximised = true;
}

void WindowPlace::showNormal() {
  window_.setMaximised(false);
  g_ = window_.geometry();
}

namespace {

// Undoes the opening steps on every way out (invariant 1).
class ProcedureScope {
 public:
  explicit ProcedureScope(const std::string& name) { shell::errorReporter().pushProcedureName(name); }
  ~ProcedureScope() {
    for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) {
      (void)dictionary::fileManager(*it).close();
    }
    shell::errorReporter().popProcedureName();
  }
  ProcedureScope(const ProcedureScope&) = delete;
  ProcedureScope& operator=(const ProcedureScope&) = delete;

  bool open(dictionary::FileId file) {
    if (!tablefile::ok(dictionary::fileManager(file).open())) return false;
    // Recorded only after a successful open: if the third file fails, the second and then the
    // first are closed, but not the third.
    opened_.push_back(file);
    return true;
  }

 private:
  std::vector<dictionary::FileId> opened_;
};

}  // namespace

uint8_t runProcedure(const std::string& name, const std::vector<dictionary::FileId>& files,
                     ProcedureBody& body) {
  body.response = shell::kResponseCancelled;
  {
    ProcedureScope scope(name);
    const uint8_t request = shell::takePendingRequest();
    bool ready = true;
    for (dictionary::FileId f : files) {
      if (!scope.open(f)) {
        ready = false;
        break;
      }
    }
    if (ready && body.prepare(request)) {
      gui::Window window(body.window());
      if (window.open() == 0) {
        {
          WindowPlace place(window);
          shell::settingsManager().restoreWindow(name, place);
        }
        bool open = body.opened(window);
        while (open) {
          const gui::Event e = window.nextEvent();
          open = e.kind != gui::EventKind::kClosed && body.handle(window, e);
        }
        // A fresh adapter, since the geometry is read when it is made and the window may have
        // moved since the restore.
        WindowPlace place(window);
        (void)shell::settingsManager().saveWindow(name, place);
        window.close();
      }
    }
  }
  // Written last, after the scope has ended: a procedure run from inside the body sets
  // lastResponse too, and this body's answer must replace it.
  shell::lastResponse = body.response;
  return body.response;
}

}  // namespace kalvo::windows
