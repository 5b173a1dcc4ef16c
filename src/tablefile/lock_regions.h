// The byte-range lock regions of one open table file: the reader slot, the
// writer byte, the commit lock over all reader slots, and the lock bytes of
// record and table numbers (file_format.h gives the offsets); and the
// "writer waiting" byte, a convention between copies of this program.
//
// Waiting (reader slot, writer byte, commit lock):
//
//   attempt --locked--> held
//      |  --error other than a conflict--> kError at once
//      |  --conflict--> sleep (50 us, doubling up to 2 ms, jittered)
//      |                  --wait limit not reached--> attempt
//      |                  --wait limit reached--> kConflict
//
//   The wait limit is kLockWait unless the constructor is given another
//   (a limit of 0 makes one round of attempts, nothing more).
//
// Writer waiting: a writer that asks for the commit lock first locks the
// byte kWriterWaitingByte, far above the format's regions, and keeps it
// until the commit lock is released (or the wait for it ends). A reader,
// before it takes a slot, tests that byte and, while another description
// holds it, waits instead of taking a slot: readers that keep coming cannot
// keep a writer from committing.
//
// Readers waiting: a reader that has let writers go first for 2 ms locks
// its readers-waiting byte (kReadersWaitingBase + its slot number) until it
// has its slot. A writer asking for the commit lock tests those bytes; while
// one is held elsewhere it drops its writer-waiting byte and makes no
// attempt, so the waiting readers get in between two commits: a writer that
// commits again and again cannot starve the readers.
//
// Each side defers only during the first half of its wait, so a program
// that does not know the convention (a writer that never gets its lock, a
// reader that never lets go) holds nobody up for good; such a program is
// bound by the format's regions alone, which stay exactly as they are.
//
// Invariants:
//  1. The reader slot walks the 1023 slots once per attempt, one try each,
//     and moves on to (s + 1) % 1023 whenever slot s is taken; the slot
//     number is kept for the next attempt and the next operation.
//  2. The reader slot and the commit lock are never held together: both lie
//     on the same bytes, and the locks of one file description merge, so
//     releasing one would release the other.
//  3. The writer-waiting byte is held only while the commit lock is asked
//     for or held; a readers-waiting byte only while a reader slot is asked
//     for.
//  4. Number locks never wait here: kLockAttempts immediate tries (their
//     callers have their own waits). A number lock is held for the process
//     by the thread that took it; another thread of the process asking for
//     it sees a conflict, the same thread counts up (and must unlock as
//     often).
//
// Thread rules: used under the owning TableFile's mutex only. Waiting
// sleeps with that mutex held: the other threads of the process would need
// the same lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <thread>

#include "platform/fileio.h"
#include "tablefile/record_store.h"

namespace kalvo::tablefile {

// How long a conflict on the reader slot, the writer byte or the commit lock
// is waited out before the operation fails.
inline constexpr std::chrono::milliseconds kLockWait{5000};

// The writer-waiting byte: below the sharing-mode markers of the platform,
// far above every region of the format.
inline constexpr uint64_t kWriterWaitingByte = platform::kShareLockBase - 0x100;
// The readers-waiting bytes, one per reader slot, just below it.
inline constexpr uint64_t kReadersWaitingBase = kWriterWaitingByte - 1024;

class LockRegions {
 public:
  // Requires: file outlives this object. firstSlot is taken modulo 1023.
  LockRegions(platform::File* file, uint32_t firstSlot,
              std::chrono::milliseconds waitLimit = kLockWait);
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
  LockResult walkSlots();
  bool writerWaitsElsewhere();
  bool readersWaitElsewhere();

  platform::File* file_;  // constant after construction
  std::chrono::milliseconds waitLimit_;  // constant after construction
  uint32_t slot_;
  bool slotHeld_ = false;
  bool writerHeld_ = false;
  bool commitHeld_ = false;
  bool waitingHeld_ = false;  // the writer-waiting byte
  int lastError_ = 0;
  struct Holder {
    std::thread::id thread;
    int count = 0;
  };
  std::map<uint32_t, Holder> numbers_;
};

}  // namespace kalvo::tablefile
