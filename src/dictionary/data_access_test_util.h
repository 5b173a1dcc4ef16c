// Test helpers of the data access layer: a presenter that records every
// message box instead of showing it (and answers questions from a script),
// and a wait cursor that counts its calls.
//
// Invariants:
//  1. install() makes the recording presenter the error reporter's and
//     makes a fatal message end the process with kFatalExitStatus (not 0),
//     so an unexpected fatal message fails the test instead of ending it
//     quietly; uninstall() removes the presenter.
//  2. With printOnExit set, every caption is also written to standard error
//     at once as "/caption", so a test of a fatal message, run in a child
//     process, can read the whole sequence.
//
// Thread rules: the log is guarded by its mutex; boxes may come from any
// thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "dictionary/data_access.h"
#include "shell/error_reporter.h"
#include "shell/globals.h"

namespace kalvo::dictionary::testutil {

// Exit status of a test process after a fatal message.
inline constexpr int kFatalExitStatus = 42;

class MessageLog {
 public:
  void add(const shell::MessageBoxRequest& r) {
    std::lock_guard lock(mutex_);
    boxes_.push_back(r);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    boxes_.clear();
  }
  std::vector<std::string> captions() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& b : boxes_) out.push_back(b.caption);
    return out;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& b : boxes_) out.push_back(b.text);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<shell::MessageBoxRequest> boxes_;
};

class RecordingPresenter : public shell::MessagePresenter {
 public:
  shell::Button show(const shell::MessageBoxRequest& request) override {
    log.add(request);
    if (printOnExit) {
      std::fprintf(stderr, "/%s", request.caption.c_str());
      if (printTexts) std::fprintf(stderr, ": %s", request.text.c_str());
      std::fflush(stderr);
    }
    std::lock_guard lock(mutex_);
    if (shell::has(request.buttons, shell::Button::kYes) && !answers.empty()) {
      const shell::Button b = answers.front();
      answers.pop_front();
      return b;
    }
    return request.defaultButton;
  }

  void install() {
    shell::errorReporter().init();
    shell::errorReporter().setPresenter(this);
    shell::errorReporter().setFatalExitHook([] {
      std::fprintf(stderr, "\nfatal message\n");
      std::fflush(stderr);
      std::_Exit(kFatalExitStatus);
    });
  }
  void uninstall() { shell::errorReporter().setPresenter(nullptr); }

  MessageLog log;
  std::deque<shell::Button> answers;  // for Yes/No questions, in turn
  bool printOnExit = false;
  bool printTexts = false;  // with printOnExit: ": text" after each caption

 private:
  std::mutex mutex_;
};

class CountingCursor : public WaitCursor {
 public:
  void show() override { ++shows; }
  void restore() override { ++restores; }
  int shows = 0;
  int restores = 0;
};

}  // namespace kalvo::dictionary::testutil
