/*
 * Checks the start-up sequence without opening a window. The first test replaces all steps with
 * functions that append to a log, and compares the log for three drag settings. The second keeps
 * the default services and looks at the random source and the settings file they leave behind.
 */
#include "frame/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "platform/profile.h"
#include "shell/error_reporter.h"
#include "shell/globals.h"
#include "shell/random_source.h"

namespace kalvo::frame {

using namespace kalvo::shell;  // the services below the frame
namespace {

TEST(StartupSequence, StepsRunOnceInOrder) {
  struct Case {
    const char* name;
    int drag;
    const char* log;
  } cases[] = {
      {"drag setting off: never touched", 0,
       "seed clear reporter managers settings(kalvo.INI) drag? main closeSettings dispose "
       "closeReporter "},
      {"drag setting on: off for the run, on after", 1,
       "seed clear reporter managers settings(kalvo.INI) drag? drag=0 main drag=1 closeSettings "
       "dispose closeReporter "},
      {"no answer (-1): left alone", -1,
       "seed clear reporter managers settings(kalvo.INI) drag? main closeSettings dispose "
       "closeReporter "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    StartupSteps steps;
    steps.seedSeconds = [&] { log += "seed "; return 5u; };
    steps.clearRecordBuffers = [&] { log += "clear "; };
    steps.initErrorReporter = [&] { log += "reporter "; };
    steps.initialiseManagers = [&] { log += "managers "; };
    steps.initSettings = [&](const std::string& f) { log += "settings(" + f + ") "; };
    steps.readDragSetting = [&] { log += "drag? "; return c.drag; };
    steps.writeDragSetting = [&](int v) { log += "drag=" + std::to_string(v) + " "; };
    // The globals are checked inside this step because it stands for the frame, which must find
    // them already reset.
    steps.runMain = [&] {
      log += "main ";
      // Step 1 set every global to 0 before the frame ran.
      EXPECT_EQ(pendingRequest.load(), 0);
      EXPECT_EQ(KV.load(), 0);
      EXPECT_EQ(savedDragSetting.load(), c.drag);
    };
    steps.closeSettings = [&] { log += "closeSettings "; };
    steps.disposeManagers = [&] { log += "dispose "; };
    steps.closeErrorReporter = [&] { log += "closeReporter "; };
    // Non-zero before the run, so the zeros seen in runMain show that the reset took place.
    pendingRequest = 3;
    KV = 7;
    EXPECT_EQ(runStartupSequence(steps), 0);
    EXPECT_EQ(log, c.log);
  }
}

TEST(StartupSequence, DefaultsSeedAndWriteTheSettingsFile) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("kalvo_startup_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  StartupSteps steps = defaultStartupSteps();
  steps.settingsFile = (dir / "kalvo.INI").string();
  // Replaces the clock, so the drawn number can be predicted.
  steps.seedSeconds = [] { return 12345u; };
  uint32_t first = 0;
  steps.runMain = [&] {
    errorReporter().pushProcedureName("Main");
    first = randomInteger(1, 1000000);
    errorReporter().popProcedureName();
  };
  EXPECT_EQ(runStartupSequence(steps), 0);
  BaseGenerator same;
  same.seed(12345u);
  // A second generator with the same seed must give the same first number. This also shows that
  // nothing else drew from the source between seeding and runMain.
  EXPECT_EQ(first, same.integer(1, 1000000));
  EXPECT_EQ(platform::readProfileString(steps.settingsFile, "__Dont_Touch_Me__", "Sectors"), "0");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kalvo::frame
