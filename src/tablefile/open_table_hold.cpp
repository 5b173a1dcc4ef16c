// OpenTable's holds and locks: the one-shot hold, watch and no-memo requests,
// the release of a held record, and the table lock (lock, unlock), which
// waits without the store's mutex.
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
  return s.run(OpKind::kControl, [&] {
    s.releaseHold();
    s.askHold = false;
    return Error::kOk;
  });
}

void OpenTable::watch() { state_->askWatch = true; }
void OpenTable::noMemo() { state_->askNoMemo = true; }

Error OpenTable::readTextAsStored(bool on) {
  State& s = *state_;
  if (s.file == nullptr) return Error::kFileNotOpen;
  // A buffer of stored text must never be written back as ANSI.
  if ((s.accessMode & 0x03) != kAccessReadOnly) return Error::kAccessDenied;
  s.textAsStored = on;
  return Error::kOk;
}

bool OpenTable::storesOem() const { return state_->file != nullptr && state_->oem(); }

// --- Table lock ---------------------------------------------------------------

// Each attempt is a run of its own; the wait between them holds no mutex.
Error OpenTable::lock(std::optional<int> seconds) {
  State& s = *state_;
  const auto start = Clock::now();
  for (;;) {
    LockResult r = LockResult::kError;
    Error e = s.run(OpKind::kControl, [&] {
      r = s.file->holdNumber(s.tn().value, s.owner());
      return Error::kOk;
    });
    if (!ok(e)) return e;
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
  return s.run(OpKind::kControl, [&] {
    s.file->releaseNumber(s.tn().value, s.owner());
    s.tableLocked = false;
    s.lockForTransaction = false;
    return Error::kOk;
  });
}

}  // namespace kalvo::tablefile
