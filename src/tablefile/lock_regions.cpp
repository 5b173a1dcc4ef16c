#include "tablefile/lock_regions.h"

#include <cassert>
#include <ctime>

#include "tablefile/file_format.h"

namespace kalvo::tablefile {

namespace ff = file_format;

LockRegions::LockRegions(platform::File* file, uint32_t firstSlot)
    : file_(file), slot_(firstSlot % ff::kReaderSlots) {}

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

LockResult LockRegions::lockReaderSlot() {
  if (slotHeld_) return LockResult::kLocked;
  assert(!commitHeld_);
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

void LockRegions::unlockReaderSlot() {
  if (!slotHeld_) return;
  (void)file_->unlock(ff::kLockBase + slot_, 1);
  slotHeld_ = false;
}

LockResult LockRegions::lockWriter() {
  if (writerHeld_) return LockResult::kLocked;
  const LockResult r = tryLock(ff::kWriterByte, 1, ff::kLockAttempts);
  writerHeld_ = r == LockResult::kLocked;
  return r;
}

void LockRegions::unlockWriter() {
  if (!writerHeld_) return;
  (void)file_->unlock(ff::kWriterByte, 1);
  writerHeld_ = false;
}

LockResult LockRegions::lockCommit() {
  if (commitHeld_) return LockResult::kLocked;
  assert(!slotHeld_);
  const LockResult r = tryLock(ff::kLockBase, ff::kReaderSlots, ff::kLockAttempts);
  commitHeld_ = r == LockResult::kLocked;
  return r;
}

void LockRegions::unlockCommit() {
  if (!commitHeld_) return;
  (void)file_->unlock(ff::kLockBase, ff::kReaderSlots);
  commitHeld_ = false;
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
