// An in-memory RecordStore: an ordered map of key part -> record, for tests of
// the table layer that need no file.
//
// Invariants:
//  1. The empty record (key length 0) is present from construction and is
//     never returned by a find; it cannot be removed.
//  2. Keys are unique: insert of an existing key fails with check 706,
//     remove of a missing key with check 2277 (both as kFileSystemError).
//  3. nextRecordNumber() adds 1 to a 32-bit counter; when its most
//     significant byte would reach 0xFE or more it fails with check 1173 and
//     leaves the counter as it was. A new store starts at 0, so the first
//     number issued is 1.
//  4. committed() is the state of the last commit; dropChanges() and
//     rollbackTransaction() go back to it (a transaction commits the state
//     before it at begin), counter included.
//  5. lockNumber() returns lockResult (kLocked unless a test sets it).
//
// Thread rules: the caller holds mutex() around every sequence of calls, as
// for any RecordStore. Test hooks are set before use, on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tablefile/record_store.h"

namespace kalvo::tablefile {

class MemoryRecordStore : public RecordStore {
 public:
  using Map = std::map<std::string, Record, std::less<>>;

  MemoryRecordStore() {
    records_.emplace(std::string(), Record());
    committed_ = records_;
  }
  MemoryRecordStore(const MemoryRecordStore&) = delete;
  MemoryRecordStore& operator=(const MemoryRecordStore&) = delete;

  std::mutex& mutex() override { return mutex_; }

  Error findExact(std::string_view key, Record* out, bool* found) override {
    ++calls.finds;
    *found = false;
    if (key.empty()) return Error::kOk;
    auto it = records_.find(key);
    if (it == records_.end()) return Error::kOk;
    *found = true;
    *out = it->second;
    return Error::kOk;
  }

  Error findNext(std::string_view key, Record* out, bool* found) override {
    ++calls.finds;
    *found = false;
    auto it = records_.upper_bound(key);
    if (it == records_.end()) return Error::kOk;
    *found = true;
    *out = it->second;
    return Error::kOk;
  }

  Error findPrevious(std::string_view key, Record* out, bool* found) override {
    ++calls.finds;
    *found = false;
    auto it = records_.lower_bound(key);
    if (it == records_.begin()) return Error::kOk;
    --it;
    if (it->first.empty()) return Error::kOk;  // the empty record counts as none
    *found = true;
    *out = it->second;
    return Error::kOk;
  }

  // Fails with check 706 when the key exists (or is empty).
  Error insert(const Record& record) override {
    ++calls.inserts;
    if (Error e = injected(); !ok(e)) return e;
    std::string key(record.key());
    if (key.empty() || records_.count(key) != 0) return fail(Check::kDuplicateInsert);
    records_.emplace(std::move(key), record);
    return Error::kOk;
  }

  // Fails with check 2277 when the key is missing (or empty).
  Error remove(std::string_view key) override {
    ++calls.removes;
    if (Error e = injected(); !ok(e)) return e;
    auto it = records_.find(key);
    if (key.empty() || it == records_.end()) return fail(Check::kReadFailed);
    records_.erase(it);
    return Error::kOk;
  }

  Error replace(const Record& record) override {
    ++calls.replaces;
    if (Error e = injected(); !ok(e)) return e;
    std::string key(record.key());
    if (key.empty()) return fail(Check::kDuplicateInsert);
    records_[key] = record;
    return Error::kOk;
  }

  Error nextRecordNumber(uint32_t* number) override {
    const uint32_t next = counter_ + 1;
    if ((next >> 24) >= 0xFE) return fail(Check::kNumbersExhausted);
    counter_ = next;
    *number = next;
    return Error::kOk;
  }

  Error enterWriterMode() override { return Error::kOk; }

  Error endOperation() override {
    if (inTransaction_) return Error::kOk;
    return commit();
  }

  Error commit() override {
    committed_ = records_;
    committedCounter_ = counter_;
    ++calls.commits;
    return Error::kOk;
  }

  void dropChanges() override {
    records_ = committed_;
    counter_ = committedCounter_;
    inTransaction_ = false;
  }

  int dirtyPageCount() const override { return records_ == committed_ ? 0 : 1; }

  Error beginTransaction() override {
    if (Error e = commit(); !ok(e)) return e;
    inTransaction_ = true;
    return Error::kOk;
  }

  Error commitTransaction() override {
    inTransaction_ = false;
    return commit();
  }

  void rollbackTransaction() override { dropChanges(); }

  bool inTransaction() const override { return inTransaction_; }

  LockResult lockNumber(uint32_t n) override {
    if (lockResult == LockResult::kLocked) locked.push_back(n);
    return lockResult;
  }
  void unlockNumber(uint32_t n) override {
    for (auto it = locked.begin(); it != locked.end(); ++it) {
      if (*it == n) {
        locked.erase(it);
        break;
      }
    }
  }

  Error truncate() override { return Error::kOk; }

  Check lastCheck() const override { return lastCheck_; }
  bool readOnly() const override { return readOnly_; }

  // --- Test hooks and inspection -------------------------------------------

  const Map& records() const { return records_; }
  const Map& committed() const { return committed_; }
  // Every record but the empty one, in key order.
  std::vector<Record> all() const {
    std::vector<Record> out;
    for (const auto& [key, rec] : records_)
      if (!key.empty()) out.push_back(rec);
    return out;
  }
  uint32_t counter() const { return counter_; }
  void setCounter(uint32_t value) { counter_ = committedCounter_ = value; }
  void setReadOnly(bool value) { readOnly_ = value; }

  // Call counts of the changing and finding calls.
  struct Calls {
    int finds = 0, inserts = 0, removes = 0, replaces = 0, commits = 0;
  } calls;

  LockResult lockResult = LockResult::kLocked;
  std::vector<uint32_t> locked;  // numbers locked and not yet unlocked

  // When > 0, the failAfter-th following insert/remove/replace fails with
  // failError (counting down on each such call).
  int failAfter = 0;
  Error failError = Error::kFileSystemError;

 private:
  Error injected() {
    if (failAfter > 0 && --failAfter == 0) return failError;
    return Error::kOk;
  }
  Error fail(Check check) {
    lastCheck_ = check;
    return Error::kFileSystemError;
  }

  std::mutex mutex_;
  Map records_;
  Map committed_;
  uint32_t counter_ = 0;
  uint32_t committedCounter_ = 0;
  bool inTransaction_ = false;
  bool readOnly_ = false;
  Check lastCheck_ = Check::kNone;
};

}  // namespace kalvo::tablefile
