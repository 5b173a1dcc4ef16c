// The byte-range lock regions of one open table file: the reader slot, the
// writer byte, the commit lock over all reader slots, and the lock bytes of
// record and table numbers (file_format.h gives the offsets).
//
// Invariants:
//  1. Every attempt is immediate; the reader slot walks the 1023 slots once,
//     one attempt each; the writer byte, the commit lock and number locks are
//     tried kLockAttempts times. Nothing ever waits.
//  2. The reader slot and the commit lock are never held together: both lie
//     on the same bytes, and the locks of one file description merge, so
//     releasing one would release the other.
//  3. The slot number moves on to (s + 1) % 1023 whenever slot s is taken and
//     is kept for the next attempt.
//  4. A number lock is held for the process by the thread that took it;
//     another thread of the process asking for it sees a conflict, the same
//     thread counts up (and must unlock as often).
//
// Thread rules: used under the owning TableFile's mutex only.
#pragma once

#include <cstdint>
#include <map>
#include <thread>

#include "platform/fileio.h"
#include "tablefile/record_store.h"

namespace kalvo::tablefile {

class LockRegions {
 public:
  // Requires: file outlives this object. firstSlot is taken modulo 1023.
  LockRegions(platform::File* file, uint32_t firstSlot);
  ~LockRegions();  // releases what is held
  LockRegions(const LockRegions&) = delete;
  LockRegions& operator=(const LockRegions&) = delete;

  // The C library clock value modulo 1023, the first slot of a new open.
  static uint32_t clockSlot();

  LockResult lockReaderSlot();
  void unlockReaderSlot();
  LockResult lockWriter();
  void unlockWriter();
  // Kept when already held. Requires: no reader slot held.
  LockResult lockCommit();
  void unlockCommit();

  LockResult lockNumber(uint32_t n);
  void unlockNumber(uint32_t n);

  // Releases everything except number locks.
  void releaseOperationLocks();
  void releaseAll();

  bool readerSlotHeld() const { return slotHeld_; }
  bool writerHeld() const { return writerHeld_; }
  bool commitHeld() const { return commitHeld_; }
  uint32_t slot() const { return slot_; }
  // The last operating-system error of a failed attempt (for reports).
  int lastError() const { return lastError_; }

 private:
  LockResult tryLock(uint64_t offset, uint64_t len, int attempts);

  platform::File* file_;  // constant after construction
  uint32_t slot_;
  bool slotHeld_ = false;
  bool writerHeld_ = false;
  bool commitHeld_ = false;
  int lastError_ = 0;
  struct Holder {
    std::thread::id thread;
    int count = 0;
  };
  std::map<uint32_t, Holder> numbers_;
};

}  // namespace kalvo::tablefile
