#include "tablefile/lock_regions.h"

#include <algorithm>
#include <cassert>
#include <ctime>
#include <optional>
#include <random>

#include "tablefile/file_format.h"

namespace kalvo::tablefile {

namespace ff = file_format;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::microseconds kFirstSleep{50};
constexpr std::chrono::microseconds kLongestSleep{2000};
// How long a reader lets a writer go first before it says that it waits.
constexpr std::chrono::microseconds kReaderPatience{2000};

// The sleeps between attempts at one lock, up to a deadline.
class Backoff {
 public:
  explicit Backoff(std::chrono::milliseconds limit) : start_(Clock::now()), deadline_(start_ + limit) {}

  // Sleeps before the next attempt; false, without sleeping, once the
  // deadline has passed.
  bool pause() {
    const auto now = Clock::now();
    if (now >= deadline_) return false;
    // Jitter keeps waiters of several processes from trying in step.
    thread_local std::minstd_rand jitter(static_cast<unsigned>(
        std::hash<std::thread::id>{}(std::this_thread::get_id()) ^
        static_cast<size_t>(now.time_since_epoch().count())));
    auto sleep = next_ / 2 + std::chrono::microseconds(jitter() % static_cast<unsigned>(next_.count() / 2 + 1));
    sleep = std::min<std::chrono::microseconds>(
        sleep, std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - now) +
                   std::chrono::microseconds(1));
    std::this_thread::sleep_for(sleep);
    next_ = std::min(next_ * 2, kLongestSleep);
    return true;
  }

  // Whether the first half of the wait is still running.
  bool firstHalf() const { return Clock::now() < start_ + (deadline_ - start_) / 2; }
  // The next sleep is the first one again (the other side just let go).
  void restart() { next_ = kFirstSleep; }

  // Whether the wait has run for at least d.
  bool waited(std::chrono::microseconds d) const { return Clock::now() >= start_ + d; }

 private:
  Clock::time_point start_;
  Clock::time_point deadline_;
  std::chrono::microseconds next_ = kFirstSleep;
};

}  // namespace

LockRegions::LockRegions(platform::File* file, uint32_t firstSlot, std::chrono::milliseconds waitLimit)
    : file_(file), waitLimit_(waitLimit), slot_(firstSlot % ff::kReaderSlots) {}

LockRegions::~LockRegions() { releaseAll(); }

uint32_t LockRegions::clockSlot() {
  const std::clock_t c = std::clock();
  return static_cast<uint32_t>(static_cast<unsigned long>(c < 0 ? 0 : c) % ff::kReaderSlots);
}

LockResult LockRegions::tryLock(uint64_t offset, uint64_t len, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    const int rc = file_->lock(offset, len);
    if (rc == 0) return LockResult::kLocked;
    lastError_ = rc;
    if (rc != platform::kLockConflict) return LockResult::kError;
  }
  return LockResult::kConflict;
}

LockResult LockRegions::walkSlots() {
  for (uint32_t i = 0; i < ff::kReaderSlots; ++i) {
    const LockResult r = tryLock(ff::kLockBase + slot_, 1, 1);
    if (r == LockResult::kLocked) {
      slotHeld_ = true;
      return r;
    }
    if (r == LockResult::kError) return r;
    slot_ = (slot_ + 1) % ff::kReaderSlots;
  }
  return LockResult::kConflict;
}

bool LockRegions::writerWaitsElsewhere() {
  bool held = false;
  // A failed test only loses the courtesy, never the reader's lock.
  if (file_->test(kWriterWaitingByte, 1, &held) != 0) return false;
  return held;
}

bool LockRegions::readersWaitElsewhere() {
  bool held = false;
  if (file_->test(kReadersWaitingBase, ff::kReaderSlots, &held) != 0) return false;
  return held;
}

LockResult LockRegions::lockReaderSlot() {
  if (slotHeld_) return LockResult::kLocked;
  assert(!commitHeld_);
  Backoff wait(waitLimit_);
  // The readers-waiting byte this reader set, if any.
  std::optional<uint64_t> mark;
  auto unmark = [&] {
    if (mark) (void)file_->unlock(*mark, 1);
    mark.reset();
  };
  for (;;) {
    const bool defer = wait.firstHalf() && writerWaitsElsewhere();
    if (!defer) {
      const LockResult r = walkSlots();
      if (r != LockResult::kConflict) {
        unmark();
        return r;
      }
    } else if (!mark && wait.waited(kReaderPatience)) {
      // Taken by another waiting reader: its mark says the same.
      if (file_->lock(kReadersWaitingBase + slot_, 1) == 0) mark = kReadersWaitingBase + slot_;
    }
    if (!wait.pause()) {
      unmark();
      return LockResult::kConflict;
    }
  }
}

void LockRegions::unlockReaderSlot() {
  if (!slotHeld_) return;
  (void)file_->unlock(ff::kLockBase + slot_, 1);
  slotHeld_ = false;
}

LockResult LockRegions::lockWriter() {
  if (writerHeld_) return LockResult::kLocked;
  Backoff wait(waitLimit_);
  for (;;) {
    const LockResult r = tryLock(ff::kWriterByte, 1, 1);
    if (r == LockResult::kLocked) writerHeld_ = true;
    if (r != LockResult::kConflict || !wait.pause()) return r;
  }
}

void LockRegions::unlockWriter() {
  if (!writerHeld_) return;
  (void)file_->unlock(ff::kWriterByte, 1);
  writerHeld_ = false;
}

LockResult LockRegions::lockCommit() {
  if (commitHeld_) return LockResult::kLocked;
  assert(!slotHeld_);
  Backoff wait(waitLimit_);
  bool yielded = false;
  for (;;) {
    // Readers that have let writers go first for a while go first now: no
    // writer-waiting byte, and no attempt while their marks stand.
    const bool yield = wait.firstHalf() && readersWaitElsewhere();
    if (yield && waitingHeld_) {
      (void)file_->unlock(kWriterWaitingByte, 1);
      waitingHeld_ = false;
    } else if (!yield && !waitingHeld_) {
      if (yielded) wait.restart();
      // Only the holder of the writer byte commits, so among copies of this
      // program the byte is free; taken by anything else, it is done without.
      waitingHeld_ = file_->lock(kWriterWaitingByte, 1) == 0;
    }
    yielded = yield;
    const LockResult r = yield ? LockResult::kConflict : tryLock(ff::kLockBase, ff::kReaderSlots, 1);
    if (r == LockResult::kLocked) {
      commitHeld_ = true;
      return r;
    }
    if (r == LockResult::kError || !wait.pause()) {
      if (waitingHeld_) (void)file_->unlock(kWriterWaitingByte, 1);
      waitingHeld_ = false;
      return r;
    }
  }
}

void LockRegions::unlockCommit() {
  if (!commitHeld_) return;
  (void)file_->unlock(ff::kLockBase, ff::kReaderSlots);
  commitHeld_ = false;
  if (waitingHeld_) (void)file_->unlock(kWriterWaitingByte, 1);
  waitingHeld_ = false;
}

LockResult LockRegions::lockNumber(uint32_t n) {
  const auto self = std::this_thread::get_id();
  auto it = numbers_.find(n);
  if (it != numbers_.end()) {
    if (it->second.thread != self) return LockResult::kConflict;
    ++it->second.count;
    return LockResult::kLocked;
  }
  const LockResult r = tryLock(ff::numberLockOffset(n), 1, ff::kLockAttempts);
  if (r == LockResult::kLocked) numbers_[n] = Holder{self, 1};
  return r;
}

void LockRegions::unlockNumber(uint32_t n) {
  auto it = numbers_.find(n);
  if (it == numbers_.end() || it->second.thread != std::this_thread::get_id()) return;
  if (--it->second.count > 0) return;
  (void)file_->unlock(ff::numberLockOffset(n), 1);
  numbers_.erase(it);
}

void LockRegions::releaseOperationLocks() {
  unlockCommit();
  unlockWriter();
  unlockReaderSlot();
}

void LockRegions::releaseAll() {
  releaseOperationLocks();
  for (const auto& [n, holder] : numbers_) (void)file_->unlock(ff::numberLockOffset(n), 1);
  numbers_.clear();
}

}  // namespace kalvo::tablefile
