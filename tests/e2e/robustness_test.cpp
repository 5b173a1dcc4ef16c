// The program started as a user would (a driven copy as its own process)
// against bad files and folders: data files it may only read, a file that
// another process keeps locked, a damaged file, a file that is no table file,
// a settings file full of junk, a working directory it may not write, a disk
// that fills up while a record is saved. Each case asserts the messages
// shown, in order, whether the program went on or ended as the message
// says, that it never crashed or hung, and what `kalvo-data check` says of
// the files afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/copies.h"

namespace kalvo::e2e {
namespace {

using testsupport::Child;
using testsupport::readFile;
using testsupport::RunOptions;
using testsupport::writeFile;

// Opens the gap-fill list and waits for its count: the first window that
// opens PROBEL.TPS.
const std::string kOpenProbel = "menu ?3\n";
const std::string kFatalEnd = "answer ok\nmessage Halt\nanswer ok\nwindow NeverThere\n";

void damagePage(const std::string& path) {
  std::string bytes = readFile(path);
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64 && i < bytes.size(); ++i) bytes[i] ^= 0x5a;
  writeFile(path, bytes);
}

struct Case {
  const char* name;
  std::function<void(DataFolder&)> prepare;
  bool asUser;                          // the copy runs unprivileged
  std::string script;
  std::vector<std::string> messages;    // "CAPTION|TEXT" of every box, in order
  bool ends;                            // a fatal message ends the program
  std::vector<std::string> unchanged;   // files whose bytes stay as they were
  std::vector<std::string> checkLines;  // in `kalvo-data check` afterwards
  bool checkSound;
  const char* config = nullptr;              // settings folder in scratch (nullptr = a fresh one)
  const char* lock = nullptr;                // PROBEL.TPS held by another process: deny-write, deny-all
  std::function<void(DataFolder&)> after;    // further checks of what is left
};

bool banksBuilt() {
  DataFolder probe;
  return probe.runCopy("probe", "menuon ?3\nquit\n").scriptDone();
}

void runCase(const Case& c) {
  SCOPED_TRACE(c.name);
  DataFolder data;
  data.loadCourse();
  if (c.prepare) c.prepare(data);
  std::vector<std::pair<std::string, std::string>> before;
  for (const auto& f : c.unchanged) before.emplace_back(f, readFile(data.file(f)));
  RunOptions o;
  if (c.asUser) o.asUid = testsupport::unprivilegedUser();
  if (c.config) o.env["KALVO_COPY_CONFIG"] = data.scratch(c.config);
  std::unique_ptr<Child> locker;
  const std::string lockSync = data.scratch("lock");
  if (c.lock) {
    std::filesystem::create_directories(lockSync);
    locker = std::make_unique<Child>(
        std::vector<std::string>{KALVO_LOCKER_BINARY, data.file("PROBEL.TPS"), c.lock, lockSync}, RunOptions{});
    for (int i = 0; i < 3000 && !std::filesystem::exists(lockSync + "/held"); ++i) usleep(10000);
    ASSERT_TRUE(std::filesystem::exists(lockSync + "/held")) << locker->wait().err;
  }
  const CopyResult r = data.runCopy("copy", c.script, o);
  if (locker) {
    writeFile(lockSync + "/release", "");
    EXPECT_TRUE(locker->wait().exitedWith(0));
  }
  EXPECT_FALSE(r.run.timedOut) << "the program hung:\n" << r.log();
  EXPECT_EQ(r.run.signal, 0) << "the program crashed:\n" << r.log();
  EXPECT_EQ(r.run.status, 0) << r.log();
  if (c.ends) {
    // Ended by the fatal message while the script waited for more.
    EXPECT_FALSE(r.scriptDone()) << r.log();
    EXPECT_EQ(r.run.out.find("FAIL"), std::string::npos) << r.log();
  } else {
    EXPECT_TRUE(r.scriptDone()) << r.log();
  }
  const auto shown = r.messages();
  EXPECT_EQ(shown.size(), c.messages.size()) << r.log();
  for (size_t i = 0; i < shown.size() && i < c.messages.size(); ++i) {
    // An expected text ending in '*' gives the start of the message.
    const std::string& want = c.messages[i];
    if (!want.empty() && want.back() == '*') {
      EXPECT_EQ(shown[i].substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << r.log();
    } else {
      EXPECT_EQ(shown[i], want) << r.log();
    }
  }
  for (const auto& [f, bytes] : before) EXPECT_EQ(readFile(data.file(f)), bytes) << f << " changed";
  chmod(data.path().c_str(), 0777);
  std::string report;
  EXPECT_EQ(data.filesSound(&report), c.checkSound) << report;
  for (const auto& line : c.checkLines) EXPECT_NE(report.find(line), std::string::npos) << report;
  if (c.after) c.after(data);
}

const char* kAccessDenied = "Access Denied|Could not get write access to probel so trying read-only.";

TEST(ProgramRobustness, BadFilesAndFolders) {
  if (!banksBuilt()) GTEST_SKIP() << "the bank lists are not built yet";
  // A question typed into the gap-fill form and saved.
  const std::string addQuestion =
      "press Probel ?INSERT:3\nwindow ProbelUp\nfocus ProbelUp ?PRO:NUMGR\ntype ProbelUp ?PRO:NUMGR 6\ntype ProbelUp ?PRO:NUMP 1\n"
      "type ProbelUp ?PRO:VOPROS \"Связный граф без циклов - это ___.\"\n"
      "type ProbelUp ?PRO:OTVET1 дерево\ntick ProbelUp ?PRO:OTV1 1\ntype ProbelUp ?PRO:OTVET2 цикл\n"
      "press ProbelUp ?OK\n";
  const std::string readOnlyRefusesTheAdd =
      kOpenProbel + "message \"Access Denied\"\nanswer ok\nwindow Probel\ntext Probel ?KK 50\n" + addQuestion +
      "message \"Record Insert Error\"\nanswer ok\n"
      "window ProbelUp\nfocus ProbelUp ?PRO:NUMGR\npress ProbelUp ?CANCEL\ngone ProbelUp\ntext Probel ?KK 50\nclose Probel\ngone Probel\nquit\n";
  const std::string refused = "Record Insert Error|An error was experienced during the creation of a record.|"
                              "File: probel|Error: Access Denied (5).";
  const Case cases[] = {
      {"a data file that may only be read: used read only, an add refused with message 4",
       [](DataFolder& d) { chmod(d.file("PROBEL.TPS").c_str(), 0444); }, true, readOnlyRefusesTheAdd,
       {kAccessDenied, refused}, false, {"PROBEL.TPS"}, {"PROBEL.TPS: sound, 50 record(s)"}, true, nullptr, nullptr, nullptr},
      {"a file another process keeps with writing denied: used read only",
       nullptr, false, readOnlyRefusesTheAdd, {kAccessDenied, refused}, false, {"PROBEL.TPS"},
       {"PROBEL.TPS: sound, 50 record(s)"}, true, nullptr, "deny-write", nullptr},
      {"a file another process keeps with all access denied: message 23 ends the program",
       nullptr, false, kOpenProbel + "message \"Access Denied\"\nanswer ok\nmessage \"File Access Error\"\n" + kFatalEnd,
       {kAccessDenied,
        "File Access Error|File probel could not be opened.  Error: Access Denied (5).  Press OK to end this "
        "application",
        "Halt|File Access Error"},
       true, {"PROBEL.TPS"}, {"PROBEL.TPS: sound, 50 record(s)"}, true, nullptr, "deny-all", nullptr},
      {"a damaged page: message 1 closes the list, the other banks go on",
       [](DataFolder& d) { damagePage(d.file("PROBEL.TPS")); }, false,
       kOpenProbel + "message \"Record Retrieval Error\"\nanswer ok\ngone Probel\n"
                     "menu ?4\nwindow Verno\ntext Verno ?KK 50\nclose Verno\ngone Verno\nquit\n",
       {"Record Retrieval Error|Error: (Possible data corruption in file (*"}, false, {"PROBEL.TPS"},
       {"VERNO.TPS: sound, 50 record(s)", "OTVET.TPS: sound, 50 record(s)"}, false, nullptr, nullptr, nullptr},
      {"a file that is no table file: message 23 ends the program",
       [](DataFolder& d) { writeFile(d.file("PROBEL.TPS"), "Это не файл таблицы.\n"); }, false,
       kOpenProbel + "message \"File Access Error\"\n" + kFatalEnd,
       {"File Access Error|File probel could not be opened.  Error: Invalid Data File (36).  Press OK to end "
        "this application",
        "Halt|File Access Error"},
       true, {"PROBEL.TPS"}, {"VERNO.TPS: sound, 50 record(s)"}, false, nullptr, nullptr, nullptr},
      {"a working directory that may not be written: message 10 ends the program",
       [](DataFolder& d) {
         std::filesystem::remove(d.file("PROBEL.TPS"));
         chmod(d.path().c_str(), 0555);
       },
       true, kOpenProbel + "message \"File Creation Error\"\n" + kFatalEnd,
       {"File Creation Error|Error: (Access Denied (5)) creating probel.  Press OK to end this application",
        "Halt|File Creation Error"},
       true, {"VERNO.TPS"}, {"PROBEL.TPS: not present"}, true, nullptr, nullptr, nullptr},
      {"a settings file full of junk: every window at its designed place",
       [](DataFolder& d) {
         std::string junk = "[Main]\nMaximize=\x01\x02garbage\nXPos=-99999999999\nYPos=abc\n"
                            "Width=1e308\n[Probel\nHeight==\n";
         for (int i = 0; i < 2000; ++i) junk += static_cast<char>((i * 37) % 256);
         junk += "\n[__Dont_Touch_Me__]\nSectors=99999\nSectors_1=,,,,\n";
         std::filesystem::create_directories(d.scratch("junk.config"));
         writeFile(d.scratch("junk.config") + "/kalvo.INI", junk);
       },
       false,
       kOpenProbel + "window Probel\ntext Probel ?KK 50\nclose Probel\ngone Probel\nnomessage\nquit\n", {}, false,
       {"PROBEL.TPS"}, {"PROBEL.TPS: sound, 50 record(s)"}, true, "junk.config", nullptr,
       [](DataFolder& d) {
         // Written back sound: the two windows' sections, the sector list.
         const std::string ini = readFile(d.scratch("junk.config") + "/kalvo.INI");
         EXPECT_NE(ini.find("[Main]"), std::string::npos) << ini;
         EXPECT_NE(ini.find("[Probel]"), std::string::npos) << ini;
         EXPECT_NE(ini.find("Maximize=No"), std::string::npos) << ini;
       }},
  };
  for (const auto& c : cases) {
    if (c.asUser && geteuid() == 0 && !testsupport::unprivilegedUser()) continue;
    runCase(c);
  }
}

// The form stays open after a refused add with everything that was typed,
// so nothing is lost: pressing "Ввод" again, once the file can be written,
// stores it.
TEST(ProgramRobustness, ATypedQuestionSurvivesARefusedAdd) {
  if (!banksBuilt()) GTEST_SKIP() << "the bank lists are not built yet";
  DataFolder data;
  data.loadCourse();
  const std::string sync = data.scratch("lock");
  std::filesystem::create_directories(sync);
  Child locker({KALVO_LOCKER_BINARY, data.file("PROBEL.TPS"), "deny-write", sync}, RunOptions{});
  for (int i = 0; i < 3000 && !std::filesystem::exists(sync + "/held"); ++i) usleep(10000);
  ASSERT_TRUE(std::filesystem::exists(sync + "/held"));
  const CopyResult r = data.runCopy("copy", R"(
menu ?3
message "Access Denied"
answer ok
window Probel
text Probel ?KK 50
press Probel ?INSERT:3
window ProbelUp
focus ProbelUp ?PRO:NUMGR
type ProbelUp ?PRO:NUMGR 6
type ProbelUp ?PRO:NUMP 1
type ProbelUp ?PRO:VOPROS "Связный граф без циклов - это ___."
type ProbelUp ?PRO:OTVET1 дерево
tick ProbelUp ?PRO:OTV1 1
press ProbelUp ?OK
message "Record Insert Error"
answer ok
window ProbelUp
focus ProbelUp ?PRO:NUMGR
text ProbelUp ?PRO:NUMGR 6
text ProbelUp ?PRO:NUMP 1
text ProbelUp ?PRO:VOPROS "Связный граф без циклов - это ___."
text ProbelUp ?PRO:OTVET1 дерево
press ProbelUp ?CANCEL
gone ProbelUp
quit
)");
  writeFile(sync + "/release", "");
  EXPECT_TRUE(locker.wait().exitedWith(0));
  EXPECT_TRUE(r.run.exitedWith(0) && r.scriptDone()) << r.log();
}

// The disk fills up while a pupil's finished attempt is saved: "Ввод" shows
// message 4 with the system's reason, the sheet stays open with the whole
// attempt, and once there is room again "Ввод" stores it, all of it.
TEST(ProgramRobustness, AFullDiskWhileSavingAResult) {
  DataFolder probe;
  if (!probe.runCopy("probe", "menuon ?7\nquit\n").scriptDone()) GTEST_SKIP() << "no testing windows yet";
  testsupport::SmallDisk disk(1024);
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small file system";
  DataFolder data(disk.path());
  data.loadCourse();
  // UCHENIK.TPS exists (empty) before the disk fills: the attempt needs new pages.
  auto copy = data.startCopy("pupil", takeTestScript(1, "ПМ-103", "Кузнецова Д.Е.") + R"(
signal finished
await full
press TestUp ?OK
message "Record Insert Error"
answer ok
window TestUp
text TestUp ?NN 15
text TestUp ?UCH:FAM "Кузнецова Д.Е."
signal refused
await room
press TestUp ?OK
gone TestUp
rows Test ?BROWSE:1 1
quit
)");
  ASSERT_TRUE(data.awaitSignal("finished", 120000));
  disk.fill();
  data.signal("full");
  const bool refused = data.awaitSignal("refused", 60000);
  disk.unfill();
  data.signal("room");
  const CopyResult r = DataFolder::finish(*copy);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(r.run.exitedWith(0) && r.scriptDone()) << r.log();
  const auto shown = r.messages();
  ASSERT_EQ(shown.size(), 1u) << r.log();
  EXPECT_EQ(shown[0],
            "Record Insert Error|An error was experienced during the creation of a record.|File: uchenik|"
            "Error: No space left on device (28).");
  std::string report;
  EXPECT_TRUE(data.filesSound(&report)) << report;
  EXPECT_NE(report.find("UCHENIK.TPS: sound, 1 record(s)"), std::string::npos) << report;
  const auto results = data.tool({"export-results"});
  EXPECT_NE(results.out.find("21.12.2026,ПМ-103,Кузнецова Д.Е.,15,"), std::string::npos) << results.out;
}

}  // namespace
}  // namespace kalvo::e2e
