// Two copies of the program, as processes on one data folder, each taking a
// whole test and saving its result at the same moment: both results are
// stored and both are listed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/copies.h"

namespace kalvo::testing {
namespace {

using e2e::CopyResult;
using e2e::DataFolder;

void writeFileForTest(const std::string& path) { std::ofstream(path) << ""; }

// One pupil's test with KV = 1 (five turns, nothing ticked), saved when the
// test signals "go"; then the picker is opened once the other copy saved.
std::string takeTestScript(const std::string& me, const std::string& other) {
  std::string s =
      "menu ?7\n"
      "window SetKv\n"
      "text SetKv ?KV 0\n"
      "print SetKv ?KV\n"
      "type SetKv ?KV 1\n"
      "press SetKv ?OKBUTTON\n"
      "window Test\n"
      "enabled Test ?INSERT:3 1\n"
      "press Test ?INSERT:3\n"
      "window TestUp\n"
      // The sheet shows its counters once its controls are filled.
      "text TestUp ?NN 0\n"
      "type TestUp ?UCH:DATA 21.12.2026\n"
      "type TestUp ?UCH:GRUPPA G-7\n"
      "type TestUp ?UCH:FAM " + me + "\n";
  for (int turn = 1; turn <= 5; ++turn) {
    s += "enabled TestUp ?BUTTON3 1\n"
         "press TestUp ?BUTTON3\n"
         "enabled TestUp ?BUTTON4 1\n"
         "press TestUp ?BUTTON4\n"
         "enabled TestUp ?BUTTON4 0\n";
  }
  s += "text TestUp ?BUTTON3 \"Конец задания\"\n"
       "text TestUp ?NN 15\n"
       "signal " + me + "-ready\n"
       "await go\n"
       "press TestUp ?OK\n"
       "gone TestUp\n"
       "nomessage\n"
       "signal " + me + "-saved\n"
       "await " + other + "-saved\n"
       "press Test ?CLOSE\n"
       "gone Test\n"
       "menu ?8\n"
       "window Vybor\n"
       "rows Vybor ?BROWSE:1 2\n"
       "cell Vybor ?BROWSE:1 1 3 Alpha\n"
       "cell Vybor ?BROWSE:1 2 3 Beta\n"
       "cell Vybor ?BROWSE:1 1 4 15\n"
       "cell Vybor ?BROWSE:1 2 4 15\n"
       "press Vybor ?CLOSE\n"
       "gone Vybor\n"
       "quit\n";
  return s;
}

TEST(TestingCopies, TwoCopiesSaveResultsAtOnceAndBothAreListed) {
  DataFolder data;
  data.loadCourse();
  auto a = data.startCopy("alpha", takeTestScript("Alpha", "Beta"));
  auto b = data.startCopy("beta", takeTestScript("Beta", "Alpha"));
  const bool ready = data.awaitSignal("Alpha-ready") && data.awaitSignal("Beta-ready");
  EXPECT_TRUE(ready) << "both sheets should have reached the end of their test";
  if (ready) {
    data.signal("go");
  } else {
    a->kill();
    b->kill();
  }
  const CopyResult ra = DataFolder::finish(*a), rb = DataFolder::finish(*b);
  EXPECT_TRUE(ra.run.exitedWith(0) && ra.scriptDone()) << ra.log();
  EXPECT_TRUE(rb.run.exitedWith(0) && rb.scriptDone()) << rb.log();
  EXPECT_EQ(ra.value("SetKv", "?KV"), "0") << "a new run starts with no count";
  std::string report;
  EXPECT_TRUE(data.filesSound(&report)) << report;
}

// The results file kept by another process that denies writing: the list
// opens it read only (message 2), and "Ввод" at the end of a whole test is
// refused with "Record Insert Error"; the sheet stays open with the attempt
// and the header as they were, so "Ввод" can be pressed again.
TEST(TestingCopies, ARefusedSaveKeepsTheAttemptOnTheSheet) {
  DataFolder data;
  data.loadCourse();
  // A first run creates the results file.
  const CopyResult first = data.runCopy("first",
                                        "menu ?7\nwindow SetKv\ntext SetKv ?KV 0\ntype SetKv ?KV 1\n"
                                        "press SetKv ?OKBUTTON\nwindow Test\nquit\n");
  ASSERT_TRUE(first.run.exitedWith(0) && first.scriptDone()) << first.log();
  const std::string sync = data.scratch("lock");
  std::filesystem::create_directories(sync);
  testsupport::Child locker({KALVO_LOCKER_BINARY, data.file("UCHENIK.TPS"), "deny-write", sync},
                            testsupport::RunOptions{});
  for (int i = 0; i < 3000 && !std::filesystem::exists(sync + "/held"); ++i) usleep(10000);
  ASSERT_TRUE(std::filesystem::exists(sync + "/held"));
  std::string script =
      "menu ?7\nwindow SetKv\ntext SetKv ?KV 0\ntype SetKv ?KV 1\npress SetKv ?OKBUTTON\n"
      "message \"Access Denied\"\nanswer ok\n"
      "window Test\nenabled Test ?INSERT:3 1\npress Test ?INSERT:3\nwindow TestUp\ntext TestUp ?NN 0\n"
      "type TestUp ?UCH:DATA 21.12.2026\ntype TestUp ?UCH:GRUPPA G-7\ntype TestUp ?UCH:FAM Gamma\n";
  for (int turn = 1; turn <= 5; ++turn) {
    script += "enabled TestUp ?BUTTON3 1\npress TestUp ?BUTTON3\nenabled TestUp ?BUTTON4 1\n"
              "press TestUp ?BUTTON4\nenabled TestUp ?BUTTON4 0\n";
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    script +=
        "press TestUp ?OK\nmessage \"Record Insert Error\"\nanswer ok\nwindow TestUp\n"
        "text TestUp ?NN 15\ntext TestUp ?BUTTON3 \"Конец задания\"\n"
        "text TestUp ?UCH:FAM Gamma\ntext TestUp ?UCH:DATA 21.12.2026\n";
  }
  script += "press TestUp ?CANCEL\ngone TestUp\nrows Test ?BROWSE:1 0\nquit\n";
  const CopyResult r = data.runCopy("refused", script);
  writeFileForTest(sync + "/release");
  EXPECT_TRUE(locker.wait().exitedWith(0));
  EXPECT_TRUE(r.run.exitedWith(0) && r.scriptDone()) << r.log();
}

}  // namespace
}  // namespace kalvo::testing
