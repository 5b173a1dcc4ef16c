/*
 * Builds copy scripts, starts the processes that play them on one temporary data folder, and reads
 * results back out of the text they print. The constructor prepares the folder and its sync folder
 * first; startCopy then writes a script, completes the environment and launches a child, whose
 * captured output ends up in a CopyResult. Test and copies share no memory: they coordinate only
 * through files that signal creates and awaitSignal polls for.
 */
#include "e2e/copies.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kalvo::e2e {

using testsupport::RunOptions;
using testsupport::RunResult;

std::vector<std::string> CopyResult::messages() const {
  std::vector<std::string> out;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("message: ", 0) == 0) out.push_back(line.substr(9));
  }
  return out;
}

std::string CopyResult::value(const std::string& procedure, const std::string& label) const {
  const std::string prefix = "value " + procedure + " " + label + " = ";
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    // The " = " closing the prefix stops a label from matching a longer one that begins the same
    // way. The first match wins, and a control printed as empty gives the same "" as one not
    // printed.
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return {};
}

std::string takeTestScript(int kv, const std::string& group, const std::string& surname) {
  std::string s =
      "menu ?7\nwindow SetKv\ntext SetKv ?KV 0\ntype SetKv ?KV " + std::to_string(kv) +
      "\npress SetKv ?OKBUTTON\nwindow Test\npress Test ?INSERT:3\nwindow TestUp\n"
      "title TestUp \"Добавить запись\"\nfocus TestUp ?UCH:DATA\ntype TestUp ?UCH:DATA 21.12.2026\n"
      "type TestUp ?UCH:GRUPPA \"" + group + "\"\ntype TestUp ?UCH:FAM \"" + surname + "\"\n"
      "text TestUp ?UCH:DATA 21.12.2026\ntext TestUp ?UCH:FAM \"" + surname + "\"\n";
  // With kv = 1 this makes 5 turns, and since ?NN grows by 3 a turn the last check expects 15.
  const int turns = 5 * kv;
  for (int turn = 1; turn <= turns; ++turn) {
    s += "press TestUp ?BUTTON3\nenabled TestUp ?BUTTON4 1\n"
         "tick TestUp ?LPROBEL_OTVET1 1\ntick TestUp ?LOTVET_OTVET1 1\n";
    s += turn % 2 ? "radio TestUp ?LVERNO_OTVET:RADIO1\n" : "radio TestUp ?LVERNO_OTVET:RADIO2\n";
    // A test finds the line "text TestUp ?NN 3" by its exact text to insert steps after the first
    // turn, so its wording must stay in step.
    s += "press TestUp ?BUTTON4\ntext TestUp ?NN " + std::to_string(3 * turn) + "\n";
  }
  s += "text TestUp ?BUTTON3 \"Конец задания\"\n";
  return s;
}

DataFolder::DataFolder(const std::string& parent)
    : root_("kalvo-e2e", parent), data_(root_.file("data")) {
  std::filesystem::create_directories(data_ + "/.sync");
  // The mode given at creation is cut by the umask; chmod is not.
  chmod(data_.c_str(), 0777);
  chmod((data_ + "/.sync").c_str(), 0777);
}

RunResult DataFolder::tool(const std::vector<std::string>& args, RunOptions options) {
  std::vector<std::string> argv = {KALVO_DATA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  if (options.cwd.empty()) options.cwd = data_;
  return testsupport::run(argv, options);
}

void DataFolder::loadCourse() {
  for (const char* bank : {"probel", "verno", "otvet"}) {
    tool({"import", bank, std::string(KALVO_COURSE_DIR) + "/" + bank + ".gift"});
  }
}

bool DataFolder::filesSound(std::string* report) {
  const RunResult r = tool({"check"});
  if (report) *report = r.out + r.err;
  return r.exitedWith(0);
}

std::unique_ptr<testsupport::Child> DataFolder::startCopy(const std::string& name, const std::string& script,
                                                          RunOptions options) {
  const std::string scriptPath = root_.file(name + ".script");
  testsupport::writeFile(scriptPath, script);
  chmod(scriptPath.c_str(), 0644);
  // A caller's settings folder is kept. Otherwise the path comes from name, so a second start
  // under the same name meets the settings left there.
  if (options.env.find("KALVO_COPY_CONFIG") == options.env.end()) {
    const std::string config = root_.file(name + ".config");
    std::filesystem::create_directories(config);
    chmod(config.c_str(), 0777);
    options.env["KALVO_COPY_CONFIG"] = config;
  }
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  options.env["KALVO_COPY_SYNC"] = data_ + "/.sync";
  if (options.cwd.empty()) options.cwd = data_;
  return std::make_unique<testsupport::Child>(
      std::vector<std::string>{KALVO_COPY_BINARY, options.cwd, scriptPath}, options);
}

CopyResult DataFolder::runCopy(const std::string& name, const std::string& script, RunOptions options) {
  auto copy = startCopy(name, script, options);
  return finish(*copy);
}

// The temporary stream closes within the statement, so the file exists on return. It is not
// removed afterwards: a later wait for the same name succeeds at once.
void DataFolder::signal(const std::string& name) { std::ofstream(data_ + "/.sync/" + name) << "test\n"; }

bool DataFolder::awaitSignal(const std::string& name, int guardMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  // Existence is tested before the deadline, so even guardMs = 0 looks once.
  while (!std::filesystem::exists(data_ + "/.sync/" + name)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace kalvo::e2e
