// kalvo_copy: one copy of the program, started as its own process and worked
// by a copy script (e2e/script.h) instead of a user.
//
//   kalvo_copy DATA_DIR SCRIPT_FILE
//
// It runs the program's whole start-up and shut-down with DATA_DIR as its
// working directory (where the data files live). Settings go to a fresh
// temporary folder, or to KALVO_COPY_CONFIG when set (so a test can hand it
// a settings file). Copies meet through files in KALVO_COPY_SYNC (default
// DATA_DIR/.sync). Exit status: 0 when the script ran to its end, 1 when a
// line failed, 2 for a wrong command line; a fatal message of the program
// ends the process with the program's own status 0 before "script done".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/script.h"
#include "platform/gui/application.h"
#include "platform/gui/test_driver.h"
#include "frame/program.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kalvo_copy DATA_DIR SCRIPT_FILE\n");
    return 2;
  }
  const std::string dataDir = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kalvo_copy: cannot read %s\n", argv[2]);
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string error;
  const auto lines = kalvo::e2e::parseScript(text.str(), &error);
  if (!error.empty()) {
    std::fprintf(stderr, "kalvo_copy: %s\n", error.c_str());
    return 2;
  }
  const char* sync = std::getenv("KALVO_COPY_SYNC");
  const std::string syncDir = sync ? sync : dataDir + "/.sync";

  kalvo::gui::GuiApplication application(argc, argv, kalvo::gui::GuiApplication::kOffscreen);
  kalvo::gui::TestDriver driver;
  if (const char* config = std::getenv("KALVO_COPY_CONFIG")) setenv("XDG_CONFIG_HOME", config, 1);
  if (chdir(dataDir.c_str()) != 0) {
    std::fprintf(stderr, "kalvo_copy: cannot enter %s\n", dataDir.c_str());
    return 2;
  }
  bool ok = false;
  const int started = driver.run([] { return kalvo::frame::runProgram(); },
                                 [&](kalvo::gui::TestDriver& d) { ok = kalvo::e2e::runScript(d, lines, syncDir); });
  if (started < 0) {
    std::puts("FAIL 0: the frame never appeared");
    return 1;
  }
  return ok ? 0 : 1;
}
