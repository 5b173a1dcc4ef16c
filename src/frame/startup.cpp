/*
 * Runs the program's start-up steps, the frame and the matching shut-down as one fixed sequence.
 * The steps are replaceable functions, and the defaults reach the real services. The kept drag
 * setting links both halves: its value before the frame decides what is written after it.
 */
#include "frame/startup.h"

#include "platform/clock.h"
#include "platform/profile.h"
#include "shell/error_reporter.h"
#include "shell/globals.h"
#include "shell/random_source.h"
#include "shell/settings_manager.h"

namespace kalvo::frame {

using namespace kalvo::shell;  // the services below the frame

namespace {
template <typename F, typename... Args>
void run(const F& step, Args&&... args) {
  // Calling an empty std::function would throw std::bad_function_call.
  if (step) step(std::forward<Args>(args)...);
}
}  // namespace

StartupSteps defaultStartupSteps() {
  StartupSteps steps;
  steps.seedSeconds = [] { return static_cast<uint32_t>(platform::localSeconds()); };
  steps.initErrorReporter = [] { errorReporter().init(); };
  steps.initSettings = [](const std::string& file) { settingsManager().initialise(file); };
  steps.readDragSetting = [] { return platform::dragSetting(); };
  steps.writeDragSetting = [](int value) { platform::setDragSetting(value); };
  steps.closeSettings = [] { (void)settingsManager().close(); };
  steps.closeErrorReporter = [] { errorReporter().close(); };
  return steps;
}

int runStartupSequence(const StartupSteps& steps) {
  // 1. Module initialisation.
  if (steps.seedSeconds) seedRandom(steps.seedSeconds());
  run(steps.clearRecordBuffers);
  (void)errorReporter();
  (void)settingsManager();
  // Must come before the drag setting is stored, which is itself a global and would be wiped.
  resetGlobals();
  // 2-4.
  run(steps.initErrorReporter);
  run(steps.initialiseManagers);
  run(steps.initSettings, steps.settingsFile);
  // 5. Where the platform cannot answer, the answer is not 1 and the
  // setting is left alone.
  savedDragSetting.store(steps.readDragSetting ? steps.readDragSetting() : 0);
  // With 1 the setting is written as 0 here and as 1 after the frame; with 0 or -1 neither write
  // happens.
  if (savedDragSetting.load() == 1) run(steps.writeDragSetting, 0);
  // 6.
  run(steps.runMain);
  // 7-10, in reverse order of creation.
  if (savedDragSetting.load() == 1) run(steps.writeDragSetting, 1);
  run(steps.closeSettings);
  run(steps.disposeManagers);
  run(steps.closeErrorReporter);
  // 11.
  return 0;
}

}  // namespace kalvo::frame
