// The program: the start-up sequence with the real services filled in
// (record buffers and managers of the data files, the message box, the frame
// procedure) around Main.
//
// Invariants:
//  1. The steps run in the order of runStartupSequence (frame/startup.h).
//  2. The error reporter shows its messages in the window layer's box from
//     start-up to shut-down, and through nothing outside that span.
//  3. The exit status is 0.
//
// Thread rules: on the GUI thread, once per run (tests run it again after
// the previous run returned).
#pragma once

namespace kalvo::frame {

// Requires: a GuiApplication exists; on its thread.
int runProgram();

}  // namespace kalvo::frame
