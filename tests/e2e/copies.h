// Helpers of the whole-program tests: a data folder with the sample course
// loaded, copies of the program (kalvo_copy) started on it with their
// scripts, and kalvo-data run on it.
//
// Invariants:
//  1. Every copy gets its own settings folder and script file inside the
//     test's temporary folder; the sync folder is shared by all copies of
//     one data folder.
//  2. A copy that has not ended when the test finishes is killed.
//
// Thread rules: test thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace kalvo::e2e {

// The lines a copy printed, and how it ended.
struct CopyResult {
  testsupport::RunResult run;
  bool scriptDone() const { return run.out.find("\nscript done\n") != std::string::npos ||
                                   run.out.rfind("script done\n", 0) == 0; }
  // "message: CAPTION|TEXT" lines, in order.
  std::vector<std::string> messages() const;
  // The text after "value PROC LABEL = ", or "" when not printed.
  std::string value(const std::string& procedure, const std::string& label) const;
  // Everything it printed, for failure output.
  std::string log() const { return run.out + run.err; }
};

// A copy script that takes a whole test as a pupil: the count dialog with
// kv, the results list, "Добавить", the header, then every turn drawn and
// answered (variant a) ticked in both groups, "да" or "нет" by turn) until
// "Конец задания"; the sheet is left open, ready for "Ввод".
std::string takeTestScript(int kv, const std::string& group, const std::string& surname);

class DataFolder {
 public:
  // A new data folder in parent ("" = the system's temporary folder).
  explicit DataFolder(const std::string& parent = "");
  const std::string& path() const { return data_; }
  std::string file(const std::string& name) const { return data_ + "/" + name; }
  std::string scratch(const std::string& name) const { return root_.file(name); }

  // kalvo-data with args, in the data folder.
  testsupport::RunResult tool(const std::vector<std::string>& args, testsupport::RunOptions options = {});
  // Imports the sample course's three banks (50 questions each).
  void loadCourse();
  // True when `kalvo-data check` finds every file present sound.
  bool filesSound(std::string* report = nullptr);

  // Starts a copy with the script text; config is its settings folder
  // ("" = a new empty one).
  std::unique_ptr<testsupport::Child> startCopy(const std::string& name, const std::string& script,
                                                testsupport::RunOptions options = {});
  // Runs a copy to its end.
  CopyResult runCopy(const std::string& name, const std::string& script,
                     testsupport::RunOptions options = {});
  static CopyResult finish(testsupport::Child& copy) { return CopyResult{copy.wait()}; }

  // Sync files (the copies' signal/await).
  void signal(const std::string& name);
  bool awaitSignal(const std::string& name, int guardMs = 60000);

 private:
  testsupport::TempDir root_;
  std::string data_;
};

}  // namespace kalvo::e2e
