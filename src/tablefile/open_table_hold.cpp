// OpenTable's holds and locks: the one-shot hold, watch and no-memo requests,
// the release of a held record, and the table lock (lock, unlock), which
// waits without the store's mutex.
#include <mutex>
#include <thread>

#include "tablefile/open_table_internal.h"

namespace kalvo::tablefile {
namespace {

// How often a table lock with seconds tries again.
constexpr auto kLockRetry = std::chrono::seconds(1);

}  // namespace

// Ends the hold of the current record, if any.
void OpenTable::State::releaseHold() {
  if (held && file != nullptr) file->releaseNumber(current, owner());
  held = false;
}

// ---------------------------------------------------------------------------

// --- Hold, watch, no memo -----------------------------------------------------

void OpenTable::hold(std::optional<int> seconds) {
  state_->askHold = true;
  state_->holdSeconds = seconds;
}

Error OpenTable::release() {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  std::lock_guard<std::recursive_mutex> guard(s.store().mutex());
  s.releaseHold();
  s.askHold = false;
  return Error::kOk;
}

void OpenTable::watch() { state_->askWatch = true; }
void OpenTable::noMemo() { state_->askNoMemo = true; }

// --- Table lock ---------------------------------------------------------------

Error OpenTable::lock(std::optional<int> seconds) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  const auto start = Clock::now();
  for (;;) {
    LockResult r;
    {
      std::lock_guard<std::recursive_mutex> guard(s.store().mutex());
      r = s.file->holdNumber(s.tn().value, s.owner());
    }
    if (r == LockResult::kLocked) {
      s.tableLocked = true;
      s.lockSeconds = seconds;
      return Error::kOk;
    }
    if (r == LockResult::kError) return Error::kFileSystemError;
    if (seconds && Clock::now() - start >= std::chrono::seconds(*seconds))
      return Error::kFileAlreadyLocked;
    std::this_thread::sleep_for(kLockRetry);
  }
}

Error OpenTable::unlock() {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  std::lock_guard<std::recursive_mutex> guard(s.store().mutex());
  s.file->releaseNumber(s.tn().value, s.owner());
  s.tableLocked = false;
  s.lockForTransaction = false;
  return Error::kOk;
}

}  // namespace kalvo::tablefile
