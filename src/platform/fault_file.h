// Fault injection for tests: a File wrapper that openFile() hands out in
// every process this is linked into, acting under a fault plan at the Nth write or flush (or the Nth read) of
// the process. Linked only into tests and the test build of the data tool;
// the shipped binaries contain none of it.
//
// Faults (FaultAction):
//  - kFail: that write or flush fails with plan.errnum and does nothing;
//    later ones run normally.
//  - kFailFlushes: that operation and every later flush fail with
//    plan.errnum (a disk that can no longer make anything durable); writes
//    still reach the file.
//  - kStop: that operation and every later write, flush and truncate do
//    nothing and fail with EIO, as if the machine had stopped; the files
//    keep everything written before (the system wrote its cache out).
//  - kPowerLoss: as kStop, but every write and truncate since the last
//    flush of the same file is undone first: the files keep only what was
//    flushed.
//  - kTear: when operation N is a write, only the whole 512-byte sectors of
//    its first half reach the file (nothing of a write of one sector), then
//    as kStop; a flush at N acts as kStop.
//  - kFailRead: the Nth read of the process (counted apart) fails with EIO.
//  - kExit: the process ends with _exit(kFaultExitStatus) before
//    operation N runs (for tests that run a tool as a subprocess).
//
// Invariants:
//  1. Counting is process-wide and starts again at every setFaultPlan();
//     writes and flushes share one counter, reads have their own.
//  2. Linked in, the wrapper is installed before main() runs, so every File
//     of the process is wrapped; without a plan it only passes calls on.
//  3. The undo of kPowerLoss is kept per path, so it also covers Files that
//     were closed before the fault.
//
// Thread rules: the plan and the counters are atomic; the undo records are
// guarded by one mutex.
#pragma once

#include <cerrno>
#include <string>

namespace kalvo::platform {

enum class FaultAction { kNone, kFail, kFailFlushes, kStop, kPowerLoss, kTear, kFailRead, kExit };
inline constexpr int kFaultExitStatus = 77;

struct FaultPlan {
  FaultAction action = FaultAction::kNone;
  long at = 0;       // 1-based index of the operation to act on
  int errnum = EIO;  // what kFail and kFailFlushes return
};

// Reads "fail:N", "failflushes:N", "stop:N", "powerloss:N", "tear:N",
// "failread:N" or "exit:N" (N a decimal number from 1; fail and failflushes
// take ":enospc" after N for ENOSPC) into *plan; false for any other text.
bool parseFaultPlan(const std::string& text, FaultPlan* plan);

// Sets the plan; also resets the counters and the undo records.
void setFaultPlan(const FaultPlan& plan);
void clearFaultPlan();
// Writes and flushes counted since the last setFaultPlan/clear.
long faultOperationCount();
// Whether a kStop, kPowerLoss or kTear plan has fired.
bool faultStopped();

// Sets the plan from the environment variable KALVO_FAULT when it holds one
// (for the test build of the data tool). Returns whether it did.
bool setFaultPlanFromEnvironment();

}  // namespace kalvo::platform
