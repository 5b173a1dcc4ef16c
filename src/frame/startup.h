// The start-up and shut-down sequence of the program, around the frame
// procedure. The steps that belong to higher layers (the data files' record
// buffers and managers, the frame itself) are handed in, so this layer stays
// below them and the order can be checked without windows.
//
// The sequence, in this order:
//   1. seed the random source from the local time in seconds; clear the
//      record buffers; construct the error reporter and the settings-file
//      manager; set every global variable to 0
//   2. initialise the error reporter
//   3. initialise the relation managers (probel, uchenik, otvet, verno)
//   4. initialise the settings-file manager with "kalvo.INI" (sector list)
//   5. keep the window-drag setting; when it is 1, switch it off
//   6. run the frame procedure until the frame closes
//   7. when the kept setting was 1, switch it on again
//   8. close the settings-file manager (sector list written back)
//   9. dispose of the relation managers
//  10. close the error reporter
//  11. return 0; the window system closes what is still open
//
// Invariants:
//  1. Every step runs exactly once, in the order above; a step left empty
//     in StartupSteps is skipped (the default ones are the real services).
//  2. The drag setting is written only when it was 1 at start-up.
//
// Thread rules: run on the program's first thread, once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kalvo::frame {

struct StartupSteps {
  // Step 1: the seed (default: local date and time in seconds, mod 2^32).
  std::function<uint32_t()> seedSeconds;
  std::function<void()> clearRecordBuffers;    // step 1
  std::function<void()> initErrorReporter;     // step 2 (default: errorReporter().init())
  std::function<void()> initialiseManagers;    // step 3
  std::function<void(const std::string&)> initSettings;  // step 4 (default: settingsManager())
  std::function<int()> readDragSetting;        // step 5 (default: the platform's)
  std::function<void(int)> writeDragSetting;   // steps 5 and 7 (default: the platform's)
  std::function<void()> runMain;               // step 6
  std::function<void()> closeSettings;         // step 8 (default: settingsManager().close())
  std::function<void()> disposeManagers;       // step 9
  std::function<void()> closeErrorReporter;    // step 10 (default: errorReporter().close())
  std::string settingsFile = "kalvo.INI";
};

// The steps with every default filled in; the caller adds the record
// buffers, the managers and the frame.
StartupSteps defaultStartupSteps();

// Runs the sequence. Returns the program's exit status, 0.
int runStartupSequence(const StartupSteps& steps);

}  // namespace kalvo::frame
