/*
 * Fills the default start-up steps with the data managers, the message box and Main, then runs the
 * sequence.
 */
#include "frame/program.h"

#include "dictionary/data_access.h"
#include "shell/error_reporter.h"
#include "frame/gui_presenter.h"
#include "frame/main_frame.h"
#include "shell/globals.h"
#include "frame/startup.h"

namespace kalvo::frame {

using namespace kalvo::shell;  // the services below the frame

int runProgram() {
  // Static, because the reporter is given its address and the captureless lambdas below could not
  // use a local.
  static GuiMessagePresenter presenter;
  StartupSteps steps = defaultStartupSteps();
  steps.clearRecordBuffers = [] { dictionary::clearRecordBuffers(); };
  steps.initErrorReporter = [] {
    errorReporter().init();
    errorReporter().setPresenter(&presenter);
  };
  steps.initialiseManagers = [] { dictionary::initialiseManagers(); };
  steps.runMain = [] { Main(); };
  steps.disposeManagers = [] { dictionary::disposeManagers(); };
  steps.closeErrorReporter = [] {
    // The presenter is detached only after close() has returned.
    errorReporter().close();
    errorReporter().setPresenter(nullptr);
  };
  return runStartupSequence(steps);
}

}  // namespace kalvo::frame
