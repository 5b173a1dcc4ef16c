// The program kalvo: no arguments are used; the exit status is 0.
#include <new>

#include "platform/gui/application.h"
#include "shell/error_reporter.h"
#include "frame/program.h"
#include "shell/globals.h"

int main(int argc, char** argv) {
  kalvo::gui::GuiApplication application(argc, argv);
  try {
    kalvo::frame::runProgram();
  } catch (const std::bad_alloc&) {
    kalvo::shell::errorReporter().raiseFatal(kalvo::shell::kOutOfMemoryTitle,
                                             kalvo::shell::kOutOfMemoryText);
  }
  return 0;
}
