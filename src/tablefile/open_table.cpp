#include "tablefile/open_table.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "tablefile/collation.h"
#include "tablefile/definition.h"
#include "tablefile/key_encoding.h"
#include "tablefile/memo.h"
#include "tablefile/record_image.h"
#include "tablefile/record_kinds.h"
#include "tablefile/statistics.h"
#include "tablefile/table_catalog.h"
#include "tablefile/table_name.h"

namespace kalvo::tablefile {
namespace {

using Clock = std::chrono::steady_clock;

// Stream mode defers the commit until one of these is reached.
constexpr int kStreamDirtyPages = 40;
constexpr int kStreamOperations = 5000;
// Key building commits its work every so many dirty pages.
constexpr int kBuildDirtyPages = 400;
// How often a read waiting for a held record tries again.
constexpr auto kHoldRetry = std::chrono::milliseconds(50);
// How often a table lock with seconds tries again.
constexpr auto kLockRetry = std::chrono::seconds(1);

// The smallest key greater than every key that starts with prefix.
std::string prefixEnd(std::string prefix) {
  while (!prefix.empty()) {
    auto& last = reinterpret_cast<unsigned char&>(prefix.back());
    if (last != 0xFF) {
      ++last;
      return prefix;
    }
    prefix.pop_back();
  }
  return std::string(1, '\xFF');  // not reached: prefixes start below 0xFE
}

std::string be32(uint32_t v) {
  std::string s;
  putBE32(&s, v);
  return s;
}

// Nearest record with the given prefix in direction d from key; inclusive:
// a record with exactly that key counts.
Error seek(RecordStore& store, std::string_view key, std::string_view prefix, Direction d,
           bool inclusive, Record* out, bool* found) {
  *found = false;
  if (inclusive && !key.empty()) {
    Error e = store.findExact(key, out, found);
    if (!ok(e)) return e;
    if (*found && hasPrefix(out->key(), prefix)) return Error::kOk;
    *found = false;
  }
  Error e = d == Direction::kForward ? store.findNext(key, out, found)
                                     : store.findPrevious(key, out, found);
  if (!ok(e)) return e;
  if (*found && !hasPrefix(out->key(), prefix)) *found = false;
  return Error::kOk;
}

bool hasDuplicates(const KeyDecl& key) { return (key.flags & kKeyDuplicates) != 0; }
bool isIndex(const KeyDecl& key) { return (key.flags & (kKeyIndex | kKeyDynamicIndex)) != 0; }

size_t trimmedLength(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

std::string upperAscii(std::string_view s) { return upperCase(s); }

}  // namespace

// A located entry: its key part in the current order and the data record it
// names.
struct LocatedEntry {
  std::string posKey;
  uint32_t number = 0;
  Record data;
};

// The per-open part of an OpenTable's state: reset by open and close.
struct OpenTableFields {
  SharedFile* file = nullptr;  // non-null while open
  uint8_t accessMode = 0;
  LoadedTable loaded;
  Check errorCheck = Check::kNone;

  // Current record.
  uint32_t current = 0;
  std::string savedImage;  // ANSI image of the current record as read or written

  // Sequence position: a pending start (mode != kNone) or the entry posKey
  // last read in the order orderKey (-1: record-number order).
  OpenTable::StartMode mode = OpenTable::StartMode::kRecordEnds;
  int orderKey = -1;
  std::string posKey;
  int startKey = -1;
  uint32_t startNumber = 0;
  std::string startValue;  // encoded key value of the start
  bool lastSequential = false;

  // One-shot requests and sub-states of the current record.
  bool askHold = false;
  std::optional<int> holdSeconds;
  bool askWatch = false;
  bool askNoMemo = false;
  bool held = false;
  bool watched = false;
  std::string watchedStored;
  std::vector<std::string> watchedMemos;
  bool memosNotRead = false;

  // Table lock, stream, transaction, options.
  bool tableLocked = false;
  std::optional<int> lockSeconds;
  bool lockForTransaction = false;
  bool transaction = false;
  bool streaming = false;
  int deferred = 0;
  bool fullBuild = false;
  bool mutated = false;  // the running operation has begun to change the file
};

// The implementation state of one OpenTable. Touched only by the owning
// thread; what threads share lives in the SharedFile, under its store's
// mutex.
struct OpenTable::State : OpenTableFields {
  explicit State(OpenTable& t) : table(t), decl(t.decl_) {}

  void resetFields() { static_cast<OpenTableFields&>(*this) = OpenTableFields(); }
  Error openWith(uint8_t mode, bool checkMarks);

  OpenTable& table;
  const TableDecl& decl;
  TableName name;                // constant after construction
  Error nameError = Error::kOk;  // constant after construction
  std::string tcf;               // "TCF" value, kept across opens
  Check openCheck = Check::kNone;  // why the last open failed with 90

  // --- Accessors --------------------------------------------------------
  RecordStore& store() const { return file->store(); }
  TableNumber tn() const { return loaded.table; }
  bool oem() const { return loaded.oem; }
  const void* owner() const { return &table; }
  std::string_view image() const { return {table.record_, decl.recordLength}; }
  bool validKey(int key) const { return key >= 0 && static_cast<size_t>(key) < decl.keys.size(); }
  std::string prefixOf(int orderKey) const {
    return orderKey < 0 ? dataPrefix(tn()) : keyPrefix(tn(), static_cast<uint8_t>(orderKey));
  }
  std::string valueOf(int key, std::string_view image) const {
    return encodeKeyValue(decl, static_cast<size_t>(key), loaded.collation, oem(), image);
  }
  Record entryOf(int key, std::string_view image, uint32_t number) const {
    return buildKeyEntry(tn(), decl, static_cast<size_t>(key), loaded.collation, oem(), image,
                         RecordNumber{number});
  }

  // --- Operation frame --------------------------------------------------

  // Entry check of every operation but close and name.
  Error admit() const {
    if (errorCheck != Check::kNone) return Error::kFileSystemError;
    if (file == nullptr) return Error::kFileNotOpen;
    return Error::kOk;
  }

  // Notes a failed internal check: the table enters its error state.
  Error noteFailure(Error e) {
    if (e == Error::kFileSystemError && file != nullptr && store().lastCheck() != Check::kNone &&
        errorCheck == Check::kNone)
      errorCheck = store().lastCheck();
    return e;
  }

  // End of operation. An operation that failed after it began to change the
  // file has its changes dropped rather than committed half made (inside a
  // transaction the caller rolls back; in stream mode the deferred changes of
  // earlier operations cannot be told apart, so they stay).
  Error finish(Error e, bool changing) {
    RecordStore& st = store();
    (void)noteFailure(e);
    const bool halfMade = changing && mutated && !ok(e);
    mutated = false;
    if (halfMade && !st.inTransaction() && !streaming) {
      st.dropChanges();
      return e;
    }
    if (errorCheck != Check::kNone) {
      if (!streaming) (void)st.endOperation();
      return ok(e) ? Error::kFileSystemError : e;
    }
    if (streaming && !st.inTransaction() && st.dirtyPageCount() < kStreamDirtyPages &&
        deferred < kStreamOperations) {
      ++deferred;
      return e;
    }
    deferred = 0;
    Error c = noteFailure(st.endOperation());
    return ok(e) ? c : e;
  }

  // --- Reading ----------------------------------------------------------

  // From an entry of order orderKey found at *rec, the data record it names;
  // skips entries whose data record is gone (in direction d).
  Error resolveEntry(int orderKey, Direction d, Record rec, bool found, LocatedEntry* out,
                     bool* ok_) {
    RecordStore& st = store();
    const std::string prefix = prefixOf(orderKey);
    *ok_ = false;
    while (found) {
      if (orderKey < 0) {
        out->posKey = std::string(rec.key());
        out->number = getBE32(rec.key(), 5);
        out->data = std::move(rec);
        *ok_ = true;
        return Error::kOk;
      }
      const bool dups = hasDuplicates(decl.keys[static_cast<size_t>(orderKey)]);
      const uint32_t n = keyEntryRecordNumber(rec, dups).value;
      Record data;
      bool have = false;
      Error e = st.findExact(dataKey(tn(), RecordNumber{n}), &data, &have);
      if (!ok(e)) return e;
      if (have) {
        out->posKey = std::string(rec.key());
        out->number = n;
        out->data = std::move(data);
        *ok_ = true;
        return Error::kOk;
      }
      // An entry left without its record: go on past it.
      const std::string key(rec.key());
      e = seek(st, key, prefix, d, false, &rec, &found);
      if (!ok(e)) return e;
    }
    return Error::kOk;
  }

  // The entry a next()/previous() would read, without changing anything.
  // *found false: none (33 for the caller). *order gets the order it is in.
  Error locate(Direction d, LocatedEntry* out, bool* found, int* order) {
    RecordStore& st = store();
    Record rec;
    bool have = false;
    *found = false;
    Error e = Error::kOk;
    const bool fwd = d == Direction::kForward;
    switch (mode) {
      case StartMode::kNone: {
        *order = orderKey;
        e = seek(st, posKey, prefixOf(orderKey), d, false, &rec, &have);
        break;
      }
      case StartMode::kRecordEnds: {
        *order = -1;
        const std::string p = dataPrefix(tn());
        e = fwd ? seek(st, p, p, d, false, &rec, &have)
                : seek(st, prefixEnd(p), p, d, false, &rec, &have);
        break;
      }
      case StartMode::kRecordNumber:
      case StartMode::kRecordExact: {
        *order = -1;
        e = seek(st, dataKey(tn(), RecordNumber{startNumber}), dataPrefix(tn()), d, true, &rec,
                 &have);
        break;
      }
      case StartMode::kKeyEnds: {
        *order = startKey;
        const std::string p = prefixOf(startKey);
        e = fwd ? seek(st, p, p, d, false, &rec, &have)
                : seek(st, prefixEnd(p), p, d, false, &rec, &have);
        break;
      }
      case StartMode::kRecordByKey:
      case StartMode::kKeyValue: {
        *order = startKey;
        const bool dups = hasDuplicates(decl.keys[static_cast<size_t>(startKey)]);
        std::string k = prefixOf(startKey) + startValue;
        if (dups) k += be32(fwd ? 0 : 0xFFFFFFFFu);
        // With duplicates the probe names no record (numbers 0 and
        // 0xFFFFFFFF are never drawn): no exact lookup first.
        e = seek(st, k, prefixOf(startKey), d, !dups, &rec, &have);
        break;
      }
      case StartMode::kKeyValueNumber: {
        *order = startKey;
        const bool dups = hasDuplicates(decl.keys[static_cast<size_t>(startKey)]);
        std::string k = prefixOf(startKey) + startValue;
        if (dups) k += be32(startNumber);
        e = seek(st, k, prefixOf(startKey), d, true, &rec, &have);
        break;
      }
      case StartMode::kKeyRecord: {
        *order = startKey;
        Record data;
        bool exists = false;
        e = st.findExact(dataKey(tn(), RecordNumber{startNumber}), &data, &exists);
        if (!ok(e) || !exists) return e;
        const std::string img = callerImage(decl, oem(), data.data());
        if (!hasKeyEntry(decl, static_cast<size_t>(startKey), img)) return Error::kOk;
        const Record entry = entryOf(startKey, img, startNumber);
        e = seek(st, entry.key(), prefixOf(startKey), d, true, &rec, &have);
        break;
      }
    }
    if (!ok(e)) return e;
    e = resolveEntry(*order, d, std::move(rec), have, out, found);
    if (!ok(e) || !*found) return e;
    if (mode == StartMode::kRecordByKey) {
      // Located through the key; the sequence continues in record order.
      *order = -1;
      out->posKey = std::string(out->data.key());
    }
    return Error::kOk;
  }

  // Ends the hold of the current record, if any.
  void releaseHold() {
    if (held && file != nullptr) file->releaseNumber(current, owner());
    held = false;
  }

  // Takes the located record as the current one: hold (already taken by the
  // caller), buffer, saved copy, watch, memos.
  Error takeRecord(const LocatedEntry& loc) {
    RecordStore& st = store();
    std::string img = callerImage(decl, oem(), loc.data.data());
    img.resize(decl.recordLength, '\0');
    std::memcpy(table.record_, img.data(), decl.recordLength);
    savedImage = std::move(img);
    current = loc.number;
    watched = false;
    watchedMemos.clear();
    const bool readMemo = !askNoMemo && !decl.memos.empty();
    std::vector<std::string> contents;
    if ((readMemo || askWatch) && !decl.memos.empty()) {
      Error e = readMemos(st, tn(), RecordNumber{current}, decl, oem(), &contents);
      if (!ok(e)) return e;
    }
    if (askWatch) {
      watched = true;
      watchedStored = std::string(loc.data.data());
      watchedMemos = contents;
    }
    if (readMemo && table.memos_ != nullptr) *table.memos_ = std::move(contents);
    memosNotRead = askNoMemo;
    askHold = askWatch = askNoMemo = false;
    return Error::kOk;
  }

  // One attempt at a read: under the mutex, locate with find, hold, take.
  // *retry: the record is held elsewhere and the caller should wait.
  template <class Find>
  Error readOnce(Find&& find, bool sequential, bool* retry) {
    *retry = false;
    RecordStore& st = store();
    std::lock_guard<std::recursive_mutex> guard(st.mutex());
    LocatedEntry loc;
    int order = -1;
    Error e = find(&loc, &order);
    if (ok(e) && askHold) {
      if (!(held && current == loc.number)) {
        const LockResult r = file->holdNumber(loc.number, owner());
        if (r == LockResult::kConflict) {
          *retry = true;
          e = Error::kRecordHeld;
        } else if (r == LockResult::kError) {
          e = Error::kFileSystemError;
        }
        if (ok(e)) {
          releaseHold();
          held = true;
        }
      }
    } else if (ok(e)) {
      releaseHold();
    }
    if (ok(e)) {
      e = takeRecord(loc);
      if (ok(e) && sequential) {
        posKey = loc.posKey;
        orderKey = order;
        mode = StartMode::kNone;
        lastSequential = true;
      } else if (ok(e)) {
        lastSequential = false;
      }
    }
    return finish(e, false);
  }

  // Retries readOnce while the record is held elsewhere, up to the hold
  // timeout (without one: until it is free). The mutex is not held while
  // waiting.
  template <class Find>
  Error read(Find&& find, bool sequential) {
    if (Error e = admit(); !ok(e)) return e;
    const auto deadline = holdSeconds ? Clock::now() + std::chrono::seconds(*holdSeconds)
                                      : Clock::time_point::max();
    for (;;) {
      bool retry = false;
      Error e = readOnce(find, sequential, &retry);
      if (!retry || Clock::now() >= deadline) {
        if (!ok(e)) askHold = askWatch = askNoMemo = false;
        return e;
      }
      std::this_thread::sleep_for(kHoldRetry);
    }
  }

  Error sequential(Direction d) {
    return read(
        [&](LocatedEntry* loc, int* order) {
          bool found = false;
          Error e = locate(d, loc, &found, order);
          if (ok(e) && !found) e = Error::kRecordNotAvailable;
          return e;
        },
        true);
  }

  // Finds the data record with number n (35 when none).
  Error findData(uint32_t n, LocatedEntry* loc) {
    bool found = false;
    Error e = store().findExact(dataKey(tn(), RecordNumber{n}), &loc->data, &found);
    if (!ok(e)) return e;
    if (!found || n == 0) return Error::kRecordNotFound;
    loc->number = n;
    loc->posKey = std::string(loc->data.key());
    return Error::kOk;
  }

  // The first record with the key's value (lowest record number for
  // duplicates), skipping entries without a record.
  Error findByValue(int key, const std::string& value, LocatedEntry* loc) {
    RecordStore& st = store();
    const bool dups = hasDuplicates(decl.keys[static_cast<size_t>(key)]);
    const std::string prefix = prefixOf(key);
    std::string probe = prefix + value;
    if (dups) probe += be32(0);  // record number 0 is never drawn
    Record rec;
    bool found = false;
    Error e = seek(st, probe, prefix, Direction::kForward, !dups, &rec, &found);
    while (ok(e) && found && keyEntryValue(rec, dups) == value) {
      const uint32_t n = keyEntryRecordNumber(rec, dups).value;
      e = findData(n, loc);
      if (ok(e)) return e;
      if (e != Error::kRecordNotFound) return e;
      const std::string k(rec.key());
      e = seek(st, k, prefix, Direction::kForward, false, &rec, &found);
    }
    return ok(e) ? Error::kRecordNotFound : e;
  }

  // --- Changing ---------------------------------------------------------

  // The memo contents of the caller's buffers (empty for missing ones).
  std::string_view memoContent(size_t i) const {
    if (table.memos_ == nullptr || i >= table.memos_->size()) return {};
    return (*table.memos_)[i];
  }

  Error checkMemoSizes() const {
    for (size_t i = 0; i < decl.memos.size(); ++i) {
      const MemoDecl& m = decl.memos[i];
      const std::string_view c = memoContent(i);
      const size_t len = (m.flags & kMemoBlob) != 0 ? c.size() : trimmedLength(c);
      if (len > m.size || len > kMaxMemoSize) return Error::kInvalidDeclaration;
    }
    return Error::kOk;
  }

  Error writeMemos(uint32_t n) {
    for (size_t i = 0; i < decl.memos.size(); ++i) {
      Error e = writeMemo(store(), tn(), RecordNumber{n}, static_cast<uint8_t>(i), decl.memos[i],
                          oem(), memoContent(i));
      if (!ok(e)) return e;
    }
    return Error::kOk;
  }

  // Whether a no-duplicates key already has this entry's value for another
  // record than self.
  Error collides(int key, const Record& entry, uint32_t self, bool* collision) {
    *collision = false;
    Record found;
    bool have = false;
    Error e = store().findExact(entry.key(), &found, &have);
    if (!ok(e)) return e;
    *collision = have && keyEntryRecordNumber(found, false).value != self;
    (void)key;
    return Error::kOk;
  }

  Error addRecord(bool appendOnly) {
    if (Error e = admit(); !ok(e)) return e;
    RecordStore& st = store();
    std::lock_guard<std::recursive_mutex> guard(st.mutex());
    Error e = addLocked(appendOnly);
    return finish(e, true);
  }

  Error addLocked(bool appendOnly) {
    RecordStore& st = store();
    if (st.readOnly()) return Error::kAccessDenied;
    Error e = st.enterWriterMode();
    if (!ok(e)) return e;
    releaseHold();
    current = 0;
    watched = false;
    if (e = checkMemoSizes(); !ok(e)) return e;
    const std::string_view img = image();
    // Collisions are found before anything changes, so a refused add leaves
    // the file as it was.
    const bool entries = !appendOnly;
    if (entries) {
      for (size_t k = 0; k < decl.keys.size(); ++k) {
        const KeyDecl& key = decl.keys[k];
        if (isIndex(key) || hasDuplicates(key) || !hasKeyEntry(decl, k, img)) continue;
        bool collision = false;
        e = collides(static_cast<int>(k), entryOf(static_cast<int>(k), img, 0), 0, &collision);
        if (!ok(e)) return e;
        if (collision) return Error::kDuplicateKey;
      }
    }
    uint32_t n = 0;
    mutated = true;
    if (e = st.nextRecordNumber(&n); !ok(e)) return e;
    for (size_t k = 0; k < decl.keys.size(); ++k) {
      const KeyDecl& key = decl.keys[k];
      if (!entries || isIndex(key)) {
        e = lowerRebuildMark(st, tn(), static_cast<uint8_t>(k), RecordNumber{n});
      } else if (hasKeyEntry(decl, k, img)) {
        e = st.insert(entryOf(static_cast<int>(k), img, n));
        if (ok(e)) e = adjustCount(st, tn(), static_cast<uint8_t>(k), +1);
      }
      if (!ok(e)) return e;
    }
    e = st.insert(Record(dataKey(tn(), RecordNumber{n}), storedImage(decl, oem(), img)));
    if (ok(e)) e = adjustCount(st, tn(), kDataStatisticsIndex, +1);
    if (ok(e)) e = writeMemos(n);
    if (!ok(e)) return e;
    current = n;
    savedImage = std::string(img);
    memosNotRead = false;
    return Error::kOk;
  }

  // Updates the key entries of record n from the old to the new image.
  // Collisions are checked first; nothing changes on 40.
  Error updateKeys(uint32_t n, std::string_view oldImg, std::string_view newImg) {
    RecordStore& st = store();
    struct Change {
      size_t key;
      bool hadOld, hasNew;
      Record oldEntry, newEntry;
    };
    std::vector<Change> changes;
    for (size_t k = 0; k < decl.keys.size(); ++k) {
      if (isIndex(decl.keys[k])) continue;
      Change c{k, hasKeyEntry(decl, k, oldImg), hasKeyEntry(decl, k, newImg), {}, {}};
      if (c.hadOld) c.oldEntry = entryOf(static_cast<int>(k), oldImg, n);
      if (c.hasNew) c.newEntry = entryOf(static_cast<int>(k), newImg, n);
      if (c.hadOld == c.hasNew && (!c.hadOld || c.oldEntry == c.newEntry)) continue;
      if (c.hasNew && !hasDuplicates(decl.keys[k])) {
        bool collision = false;
        Error e = collides(static_cast<int>(k), c.newEntry, n, &collision);
        if (!ok(e)) return e;
        if (collision) return Error::kDuplicateKey;
      }
      changes.push_back(std::move(c));
    }
    for (const Change& c : changes) {
      const auto keyNo = static_cast<uint8_t>(c.key);
      int delta = 0;
      if (c.hadOld) {
        bool have = false;
        Record found;
        Error e = st.findExact(c.oldEntry.key(), &found, &have);
        if (!ok(e)) return e;
        // An entry may be missing (appended record, key not yet built).
        if (have && keyEntryRecordNumber(found, hasDuplicates(decl.keys[c.key])).value == n) {
          if (e = st.remove(c.oldEntry.key()); !ok(e)) return e;
          --delta;
        }
      }
      if (c.hasNew) {
        if (Error e = st.insert(c.newEntry); !ok(e)) return e;
        ++delta;
      }
      if (delta != 0)
        if (Error e = adjustCount(st, tn(), keyNo, delta); !ok(e)) return e;
    }
    return Error::kOk;
  }

  // The common start of put and delete: writer mode, a current record, its
  // lock byte for the length of the change unless it is held (taken
  // elsewhere: busy), and the stored record read again (gone: 33).
  Error startChange(Error busy, bool* tookLock, LocatedEntry* loc) {
    RecordStore& st = store();
    if (st.readOnly()) return Error::kAccessDenied;
    Error e = st.enterWriterMode();
    if (!ok(e)) return e;
    if (current == 0) return Error::kRecordNotAvailable;
    if (!held) {
      const LockResult r = file->holdNumber(current, owner());
      if (r == LockResult::kConflict) return busy;
      if (r == LockResult::kError) return Error::kFileSystemError;
      *tookLock = true;
    }
    e = findData(current, loc);
    if (e == Error::kRecordNotFound) return Error::kRecordNotAvailable;
    return e;
  }

  Error putLocked(bool* tookLock) {
    RecordStore& st = store();
    LocatedEntry loc;
    Error e = startChange(Error::kAccessDenied, tookLock, &loc);
    if (!ok(e)) return e;
    if (watched) {
      if (loc.data.data() != watchedStored) return Error::kRecordChanged;
      if (!decl.memos.empty()) {
        std::vector<std::string> now;
        e = readMemos(st, tn(), RecordNumber{current}, decl, oem(), &now);
        if (!ok(e)) return e;
        if (now != watchedMemos) return Error::kRecordChanged;
      }
    }
    if (!memosNotRead)
      if (e = checkMemoSizes(); !ok(e)) return e;
    const std::string_view img = image();
    const std::string stored = storedImage(decl, oem(), img);
    if (stored != loc.data.data()) {
      const std::string oldImg = callerImage(decl, oem(), loc.data.data());
      mutated = true;
      if (e = updateKeys(current, oldImg, img); !ok(e)) return e;
      if (e = st.replace(Record(loc.data.key(), stored)); !ok(e)) return e;
    }
    mutated = true;
    if (!memosNotRead)
      if (e = writeMemos(current); !ok(e)) return e;
    savedImage = std::string(img);
    return Error::kOk;
  }

  Error put() {
    if (Error e = admit(); !ok(e)) return e;
    RecordStore& st = store();
    std::lock_guard<std::recursive_mutex> guard(st.mutex());
    bool tookLock = false;
    Error e = putLocked(&tookLock);
    e = finish(e, true);
    // The record is no longer held or watched, whatever the outcome.
    if (tookLock) file->releaseNumber(current, owner());
    releaseHold();
    watched = false;
    watchedMemos.clear();
    return e;
  }

  Error deleteLocked(bool* tookLock) {
    RecordStore& st = store();
    LocatedEntry loc;
    Error e = startChange(Error::kRecordNotAvailable, tookLock, &loc);
    if (!ok(e)) return e;
    const std::string oldImg = callerImage(decl, oem(), loc.data.data());
    mutated = true;
    if (e = st.remove(loc.data.key()); !ok(e)) return e;
    for (size_t k = 0; k < decl.keys.size(); ++k) {
      if (isIndex(decl.keys[k]) || !hasKeyEntry(decl, k, oldImg)) continue;
      const Record entry = entryOf(static_cast<int>(k), oldImg, current);
      Record found;
      bool have = false;
      if (e = st.findExact(entry.key(), &found, &have); !ok(e)) return e;
      if (!have || keyEntryRecordNumber(found, hasDuplicates(decl.keys[k])).value != current)
        continue;
      if (e = st.remove(entry.key()); !ok(e)) return e;
      if (e = adjustCount(st, tn(), static_cast<uint8_t>(k), -1); !ok(e)) return e;
    }
    if (e = adjustCount(st, tn(), kDataStatisticsIndex, -1); !ok(e)) return e;
    return removeMemos(st, tn(), RecordNumber{current});
  }

  Error deleteRecord() {
    if (Error e = admit(); !ok(e)) return e;
    RecordStore& st = store();
    std::lock_guard<std::recursive_mutex> guard(st.mutex());
    bool tookLock = false;
    Error e = deleteLocked(&tookLock);
    const bool deleted = ok(e);
    e = finish(e, true);
    if (tookLock) file->releaseNumber(current, owner());
    if (deleted) {
      releaseHold();
      watched = false;
      current = 0;
    }
    return e;
  }

  // --- Key building -------------------------------------------------------

  Error buildKey(size_t k) {
    RecordStore& st = store();
    const KeyDecl& key = decl.keys[k];
    const auto keyNo = static_cast<uint8_t>(k);
    const bool dups = hasDuplicates(key);
    Statistics stats;
    Error e = readStatistics(st, tn(), keyNo, &stats);
    if (!ok(e)) return e;
    const bool full = fullBuild || isIndex(key);
    if (!full && stats.rebuildMark == 0) return Error::kOk;
    const uint32_t start = full ? 0 : stats.rebuildMark;
    const std::string prefix = prefixOf(static_cast<int>(k));
    if (full) {
      if (e = removePrefix(st, prefix); !ok(e)) return e;
    }
    // Entries of the records from start on, sorted.
    std::vector<Record> entries;
    const std::string dp = dataPrefix(tn());
    Record rec;
    bool found = false;
    e = seek(st, dataKey(tn(), RecordNumber{start}), dp, Direction::kForward, true, &rec, &found);
    while (ok(e) && found) {
      const uint32_t n = getBE32(rec.key(), 5);
      const std::string img = callerImage(decl, oem(), rec.data());
      if (hasKeyEntry(decl, k, img)) entries.push_back(entryOf(static_cast<int>(k), img, n));
      const std::string at(rec.key());
      e = seek(st, at, dp, Direction::kForward, false, &rec, &found);
    }
    if (!ok(e)) return e;
    std::stable_sort(entries.begin(), entries.end(), [](const Record& a, const Record& b) {
      return compareKeys(a.key(), b.key()) < 0;
    });
    uint32_t collided = 0;
    for (const Record& entry : entries) {
      Record have;
      bool exists = false;
      if (e = st.findExact(entry.key(), &have, &exists); !ok(e)) return e;
      if (exists) {
        const uint32_t mine = keyEntryRecordNumber(entry, dups).value;
        if (!dups && keyEntryRecordNumber(have, dups).value != mine) {
          const uint32_t other = keyEntryRecordNumber(have, dups).value;
          const uint32_t low = std::min(mine, other);
          if (collided == 0 || low < collided) collided = low;
        }
        continue;  // entry already there (or a collision, left out)
      }
      if (e = st.insert(entry); !ok(e)) return e;
      if (!st.inTransaction() && st.dirtyPageCount() >= kBuildDirtyPages) {
        if (e = st.commit(); !ok(e)) return e;
        if (e = st.enterWriterMode(); !ok(e)) return e;
      }
    }
    // The key's entry count, counted from the entries themselves.
    uint32_t count = 0;
    e = seek(st, prefix, prefix, Direction::kForward, false, &rec, &found);
    while (ok(e) && found) {
      ++count;
      const std::string at(rec.key());
      e = seek(st, at, prefix, Direction::kForward, false, &rec, &found);
    }
    if (!ok(e)) return e;
    stats.count = count;
    stats.rebuildMark = collided;
    if (e = writeStatistics(st, tn(), keyNo, stats); !ok(e)) return e;
    return collided != 0 ? Error::kDuplicateKey : Error::kOk;
  }

  Error buildKeys(int only) {
    if (Error e = admit(); !ok(e)) return e;
    if (only >= 0 && !validKey(only)) return Error::kInvalidKey;
    RecordStore& st = store();
    Error e;
    {
      std::lock_guard<std::recursive_mutex> guard(st.mutex());
      e = st.readOnly() ? Error::kAccessDenied : st.enterWriterMode();
      Error collision = Error::kOk;
      mutated = true;
      for (size_t k = 0; ok(e) && k < decl.keys.size(); ++k) {
        if (only >= 0 ? static_cast<int>(k) != only : isIndex(decl.keys[k])) continue;
        e = buildKey(k);
        if (e == Error::kDuplicateKey) {
          collision = e;
          e = Error::kOk;
        }
      }
      fullBuild = false;
      if (ok(e)) e = collision;
      e = finish(e, e != Error::kDuplicateKey);
      if (errorCheck == Check::kNone && !st.inTransaction() && !streaming) {
        Error t = noteFailure(st.truncate());
        if (ok(e)) e = t;
      }
    }
    return e;
  }
};

// ---------------------------------------------------------------------------

OpenTable::OpenTable(const TableDecl& decl, char* record, std::vector<std::string>* memos,
                     TableFileList* list)
    : decl_(decl),
      record_(record),
      memos_(memos),
      list_(list != nullptr ? list : &TableFileList::instance()),
      state_(std::make_unique<State>(*this)) {
  state_->nameError = splitTableName(decl_.fileName, &state_->name);
}

OpenTable::~OpenTable() {
  if (isOpen()) (void)close();
}

bool OpenTable::isOpen() const { return state_->file != nullptr; }
TableNumber OpenTable::tableNumber() const { return state_->loaded.table; }
bool OpenTable::held() const { return state_->held; }
bool OpenTable::watched() const { return state_->watched; }
RecordNumber OpenTable::pointer() const { return RecordNumber{state_->current}; }
Check OpenTable::errorCheck() const { return state_->errorCheck; }
Check OpenTable::openCheck() const { return state_->openCheck; }
bool OpenTable::inTransaction() const { return state_->transaction; }

std::string OpenTable::name() const {
  if (!ok(state_->nameError)) return decl_.fileName;
  return state_->name.reported();
}

// --- Open, create, close, remove -------------------------------------------

Error OpenTable::open(uint8_t accessMode) { return state_->openWith(accessMode, true); }

Error OpenTable::State::openWith(uint8_t mode, bool checkMarks) {
  if (file != nullptr) return Error::kAlreadyOpen;
  openCheck = Check::kNone;
  if (!ok(nameError)) return nameError;
  TableFileOptions options;
  if (Error e = decodeAccessMode(mode, false, &options); !ok(e)) return e;
  SharedFile* shared = nullptr;
  if (Error e = table.list_->acquire(name.fileName, options, &shared); !ok(e)) {
    // A table file opens in spite of damage inside; 90 here is a file whose
    // locks other processes kept past the wait.
    if (e == Error::kFileSystemError) openCheck = Check::kSlotOrWriterLock;
    // Refused because of another process's sharing mode: "Access Denied".
    return e == Error::kFileAlreadyLocked ? Error::kAccessDenied : e;
  }
  Error e;
  LoadedTable found;
  {
    RecordStore& st = shared->store();
    std::lock_guard<std::recursive_mutex> guard(st.mutex());
    e = loadTable(st, name.tableName, decl, &found);
    // A key whose rebuild mark is set lacks entries: the key is invalid
    // until it is built again.
    for (size_t k = 0; ok(e) && checkMarks && k < decl.keys.size(); ++k) {
      if (isIndex(decl.keys[k])) continue;
      Statistics stats;
      e = readStatistics(st, found.table, static_cast<uint8_t>(k), &stats);
      if (ok(e) && stats.rebuildMark != 0) e = Error::kInvalidKey;
    }
    if (e == Error::kFileSystemError) openCheck = st.lastCheck();
    Error end = st.endOperation();
    if (ok(e)) e = end;
    if (e == Error::kFileSystemError && openCheck == Check::kNone) openCheck = st.lastCheck();
    if (ok(e) && !tcf.empty()) shared->transactionControlFile = tcf;
  }
  if (!ok(e)) {
    (void)table.list_->release(shared);
    return e;
  }
  // A fresh open: no current record, record order from either end.
  resetFields();
  file = shared;
  accessMode = mode;
  loaded = found;
  if (table.memos_ != nullptr) table.memos_->resize(decl.memos.size());
  return Error::kOk;
}

Error OpenTable::create() { return createTable(/*keepExisting=*/false); }

Error OpenTable::createIfMissing() { return createTable(/*keepExisting=*/true); }

Error OpenTable::createTable(bool keepExisting) {
  State& s = *state_;
  if (!decl_.create) return Error::kNoCreateAttribute;
  if (isOpen()) return Error::kAlreadyOpen;
  if (!ok(s.nameError)) return s.nameError;
  if (Error e = checkDeclaration(decl_); !ok(e)) return e;
  TableFileOptions options;
  options.create = true;
  SharedFile* file = nullptr;
  if (Error e = list_->acquire(s.name.fileName, options, &file); !ok(e)) return e;
  Error e;
  {
    RecordStore& st = file->store();
    std::lock_guard<std::recursive_mutex> guard(st.mutex());
    e = st.readOnly() ? Error::kAccessDenied : st.enterWriterMode();
    TableNumber table;
    bool exists = false;
    if (ok(e) && keepExisting) e = findTable(st, s.name.tableName, &table, &exists);
    if (ok(e) && !exists) e = tablefile::createTable(st, s.name.tableName, decl_, &table, currentCollation());
    if (ok(e)) {
      e = st.endOperation();
    } else {
      if (!st.inTransaction()) st.dropChanges();
      (void)st.endOperation();
    }
  }
  Error r = list_->release(file);
  return ok(e) ? r : e;
}

Error OpenTable::close() {
  State& s = *state_;
  if (!isOpen()) return Error::kFileNotOpen;
  SharedFile* file = s.file;
  RecordStore& st = file->store();
  Error e = Error::kOk;
  {
    std::lock_guard<std::recursive_mutex> guard(st.mutex());
    if (s.errorCheck != Check::kNone) {
      // Error state: no commit, no truncation; unlock everything.
      if (s.transaction) st.rollbackTransaction();
      if (!st.inTransaction()) st.dropChanges();
    } else {
      if (s.transaction) {
        // A transaction not committed before close is not committed by it.
        st.rollbackTransaction();
        s.transaction = false;
      }
      e = s.noteFailure(st.endOperation());
      if (!st.inTransaction()) {
        Error t = s.noteFailure(st.truncate());
        if (ok(e)) e = t;
      }
    }
    file->releaseAll(s.owner());
  }
  Error r = list_->release(file);
  s.resetFields();
  return ok(e) ? r : e;
}

Error OpenTable::empty() {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  RecordStore& st = s.store();
  std::lock_guard<std::recursive_mutex> guard(st.mutex());
  Error e = st.readOnly() ? Error::kAccessDenied : st.enterWriterMode();
  if (ok(e)) {
    s.releaseHold();
    s.current = 0;
    s.watched = false;
    s.mutated = true;
    e = emptyTable(st, s.tn(), decl_);
  }
  return s.finish(e, true);
}

Error OpenTable::remove() {
  State& s = *state_;
  if (s.errorCheck != Check::kNone) return Error::kFileSystemError;
  if (!ok(s.nameError)) return s.nameError;
  if (isOpen())
    if (Error e = close(); !ok(e)) return e;
  TableFileOptions options;
  SharedFile* file = nullptr;
  if (Error e = list_->acquire(s.name.fileName, options, &file); !ok(e)) return e;
  Error e;
  bool lastTable = false;
  {
    RecordStore& st = file->store();
    std::lock_guard<std::recursive_mutex> guard(st.mutex());
    e = st.readOnly() ? Error::kAccessDenied : st.enterWriterMode();
    if (ok(e)) e = removeTable(st, s.name.tableName);
    std::vector<std::string> names;
    if (ok(e)) e = listTables(st, &names);
    lastTable = ok(e) && names.empty();
    if (ok(e)) {
      e = st.endOperation();
    } else {
      if (!st.inTransaction()) st.dropChanges();
      (void)st.endOperation();
    }
  }
  const bool alone = list_->useCount(s.name.fileName) == 1;
  Error r = list_->release(file);
  if (ok(e) && ok(r) && lastTable && alone) r = list_->removeFile(s.name.fileName);
  return ok(e) ? r : e;
}

// --- Sequence position ------------------------------------------------------

Error OpenTable::setRecordOrder() {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  s.mode = StartMode::kRecordEnds;
  s.startKey = -1;
  return Error::kOk;
}

Error OpenTable::setRecordOrder(RecordNumber n) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  s.mode = StartMode::kRecordNumber;
  s.startKey = -1;
  s.startNumber = n.value;
  return Error::kOk;
}

Error OpenTable::setRecordOrderByKey(int key) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  if (!s.validKey(key)) return Error::kInvalidKey;
  s.mode = StartMode::kRecordByKey;
  s.startKey = key;
  s.startValue = s.valueOf(key, s.image());
  return Error::kOk;
}

Error OpenTable::setKeyOrder(int key) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  if (!s.validKey(key)) return Error::kInvalidKey;
  s.mode = StartMode::kKeyEnds;
  s.startKey = key;
  return Error::kOk;
}

Error OpenTable::setKeyOrderFromValue(int key) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  if (!s.validKey(key)) return Error::kInvalidKey;
  s.mode = StartMode::kKeyValue;
  s.startKey = key;
  s.startValue = s.valueOf(key, s.image());
  return Error::kOk;
}

Error OpenTable::setKeyOrderFromValue(int key, RecordNumber n) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  if (!s.validKey(key)) return Error::kInvalidKey;
  s.mode = StartMode::kKeyValueNumber;
  s.startKey = key;
  s.startNumber = n.value;
  s.startValue = s.valueOf(key, s.image());
  return Error::kOk;
}

Error OpenTable::setKeyOrderFromRecord(int key, RecordNumber n) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  if (!s.validKey(key)) return Error::kInvalidKey;
  s.mode = StartMode::kKeyRecord;
  s.startKey = key;
  s.startNumber = n.value;
  return Error::kOk;
}

Error OpenTable::next() { return state_->sequential(Direction::kForward); }
Error OpenTable::previous() { return state_->sequential(Direction::kBackward); }

Error OpenTable::skip(int count) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  RecordStore& st = s.store();
  std::lock_guard<std::recursive_mutex> guard(st.mutex());
  const Direction d = count < 0 ? Direction::kBackward : Direction::kForward;
  Error e = Error::kOk;
  for (int i = 0, n = count < 0 ? -count : count; i < n; ++i) {
    LocatedEntry loc;
    bool found = false;
    int order = -1;
    e = s.locate(d, &loc, &found, &order);
    if (!ok(e)) break;
    if (!found) {
      e = Error::kRecordNotAvailable;
      break;
    }
    s.posKey = loc.posKey;
    s.orderKey = order;
    s.mode = StartMode::kNone;
  }
  return s.finish(e, false);
}

Error OpenTable::endTest(Direction direction, bool* found) {
  State& s = *state_;
  *found = false;
  if (Error e = s.admit(); !ok(e)) return e;
  RecordStore& st = s.store();
  std::lock_guard<std::recursive_mutex> guard(st.mutex());
  LocatedEntry loc;
  int order = -1;
  Error e = s.locate(direction, &loc, found, &order);
  return s.finish(e, false);
}

// --- Direct reads -------------------------------------------------------------

Error OpenTable::get(int key) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  if (!s.validKey(key)) return Error::kInvalidKey;
  const std::string value = s.valueOf(key, s.image());
  return s.read([&](LocatedEntry* loc, int*) { return s.findByValue(key, value, loc); }, false);
}

Error OpenTable::get(RecordNumber n) {
  State& s = *state_;
  return s.read([&](LocatedEntry* loc, int*) { return s.findData(n.value, loc); }, false);
}

Error OpenTable::position(std::string* out) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  if (s.current == 0) return Error::kRecordNotAvailable;
  *out = be32(s.current);
  return Error::kOk;
}

Error OpenTable::position(int key, std::string* out) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  if (!s.validKey(key)) return Error::kInvalidKey;
  if (s.current == 0) return Error::kRecordNotAvailable;
  *out = be32(s.current) + s.valueOf(key, s.savedImage);
  return Error::kOk;
}

Error OpenTable::reset(std::string_view position) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  if (position.size() < 4) return Error::kRecordNotFound;
  s.mode = StartMode::kRecordExact;
  s.startKey = -1;
  s.startNumber = getBE32(position, 0);
  return Error::kOk;
}

Error OpenTable::reset(int key, std::string_view position) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  if (!s.validKey(key)) return Error::kInvalidKey;
  if (position.size() != 4 + keyValueLength(decl_, static_cast<size_t>(key)))
    return Error::kRecordNotFound;
  s.mode = StartMode::kKeyValueNumber;
  s.startKey = key;
  s.startNumber = getBE32(position, 0);
  s.startValue = std::string(position.substr(4));
  return Error::kOk;
}

Error OpenTable::reread(std::string_view position) {
  State& s = *state_;
  if (position.size() < 4) return s.admit() != Error::kOk ? s.admit() : Error::kRecordNotFound;
  const uint32_t n = getBE32(position, 0);
  return s.read([&](LocatedEntry* loc, int*) { return s.findData(n, loc); }, false);
}

Error OpenTable::reread(int key, std::string_view position) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  if (!s.validKey(key)) return Error::kInvalidKey;
  return reread(position);
}

// --- Changes ------------------------------------------------------------------

Error OpenTable::add() { return state_->addRecord(false); }
Error OpenTable::append() { return state_->addRecord(true); }
Error OpenTable::put() { return state_->put(); }
Error OpenTable::deleteRecord() { return state_->deleteRecord(); }

// --- Counts and tests ---------------------------------------------------------

Error OpenTable::recordCount(uint32_t* count) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  RecordStore& st = s.store();
  std::lock_guard<std::recursive_mutex> guard(st.mutex());
  Statistics stats;
  Error e = readStatistics(st, s.tn(), kDataStatisticsIndex, &stats);
  if (ok(e)) *count = stats.count;
  return s.finish(e, false);
}

Error OpenTable::recordCount(int key, uint32_t* count) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  if (!s.validKey(key)) return Error::kInvalidKey;
  RecordStore& st = s.store();
  std::lock_guard<std::recursive_mutex> guard(st.mutex());
  Statistics stats;
  Error e = readStatistics(st, s.tn(), static_cast<uint8_t>(key), &stats);
  if (ok(e)) *count = stats.count;
  return s.finish(e, false);
}

Error OpenTable::duplicateTest(int key, bool* duplicate) {
  State& s = *state_;
  *duplicate = false;
  if (Error e = s.admit(); !ok(e)) return e;
  if (!s.validKey(key)) return Error::kInvalidKey;
  const KeyDecl& k = decl_.keys[static_cast<size_t>(key)];
  if (hasDuplicates(k) || isIndex(k) || !hasKeyEntry(decl_, static_cast<size_t>(key), s.image()))
    return Error::kOk;
  RecordStore& st = s.store();
  std::lock_guard<std::recursive_mutex> guard(st.mutex());
  Error e = s.collides(key, s.entryOf(key, s.image(), 0), 0, duplicate);
  return s.finish(e, false);
}

Error OpenTable::duplicateTest(bool* duplicate) {
  *duplicate = false;
  if (Error e = state_->admit(); !ok(e)) return e;
  for (size_t k = 0; k < decl_.keys.size(); ++k) {
    Error e = duplicateTest(static_cast<int>(k), duplicate);
    if (!ok(e) || *duplicate) return e;
  }
  return Error::kOk;
}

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

// --- Table lock, stream, transactions -----------------------------------------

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

Error OpenTable::stream() {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  s.streaming = true;
  s.deferred = 0;
  return Error::kOk;
}

Error OpenTable::flush() {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  RecordStore& st = s.store();
  std::lock_guard<std::recursive_mutex> guard(st.mutex());
  s.streaming = false;
  s.deferred = 0;
  return s.finish(Error::kOk, false);
}

Error OpenTable::beginTransaction(int lockSeconds) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  if (s.transaction) return Error::kUnableToLogTransaction;
  const bool hadLock = s.tableLocked;
  if (!hadLock && !ok(lock(lockSeconds))) return Error::kUnableToLogTransaction;
  RecordStore& st = s.store();
  std::lock_guard<std::recursive_mutex> guard(st.mutex());
  Error e = st.inTransaction() ? Error::kUnableToLogTransaction : st.beginTransaction();
  if (ok(e)) e = st.enterWriterMode();
  if (!ok(e)) {
    (void)s.noteFailure(e);
    if (st.inTransaction()) st.rollbackTransaction();
    if (!hadLock) {
      s.file->releaseNumber(s.tn().value, s.owner());
      s.tableLocked = false;
    }
    return e == Error::kFileSystemError ? e : Error::kUnableToLogTransaction;
  }
  s.transaction = true;
  s.lockForTransaction = !hadLock;
  return Error::kOk;
}

Error OpenTable::commitTransaction() {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  if (!s.transaction) return Error::kOk;
  RecordStore& st = s.store();
  std::lock_guard<std::recursive_mutex> guard(st.mutex());
  Error e = s.noteFailure(st.commitTransaction());
  // A commit that failed leaves nothing half done: its changes are dropped.
  if (st.inTransaction()) st.rollbackTransaction();
  if (!ok(e)) st.dropChanges();
  Error end = s.noteFailure(st.endOperation());
  if (ok(e)) e = end;
  s.transaction = false;
  if (s.lockForTransaction) {
    s.file->releaseNumber(s.tn().value, s.owner());
    s.tableLocked = false;
    s.lockForTransaction = false;
  }
  return e;
}

Error OpenTable::rollbackTransaction() {
  State& s = *state_;
  if (!isOpen()) return Error::kFileNotOpen;
  if (!s.transaction) return s.admit();
  RecordStore& st = s.store();
  std::lock_guard<std::recursive_mutex> guard(st.mutex());
  st.rollbackTransaction();
  s.transaction = false;
  if (s.lockForTransaction) {
    s.file->releaseNumber(s.tn().value, s.owner());
    s.tableLocked = false;
    s.lockForTransaction = false;
  }
  // The current record may have been dropped with the changes.
  return s.admit();
}

// --- Key building ---------------------------------------------------------------

// On a closed table the build opens it for its own length (an open refused
// with 46 for a key that needs building is what leads callers here).
Error OpenTable::buildKeys() { return buildKeys(-1); }
Error OpenTable::buildKeys(int key) {
  if (key < -1) return Error::kInvalidKey;
  if (isOpen()) return state_->buildKeys(key);
  if (state_->errorCheck != Check::kNone) return Error::kFileSystemError;
  if (Error e = state_->openWith(kAccessReadWrite | kDenyNone, false); !ok(e)) return e;
  Error e = state_->buildKeys(key);
  Error c = close();
  return ok(e) ? c : e;
}

// --- Saved states -----------------------------------------------------------------

Error OpenTable::saveState(SavedTableState* out) {
  State& s = *state_;
  SavedTableState st;
  st.valid = true;
  st.open = isOpen();
  st.accessMode = s.accessMode;
  if (st.open) {
    if (s.errorCheck != Check::kNone) return Error::kFileSystemError;
    st.stream = s.streaming;
    st.locked = s.tableLocked && !s.lockForTransaction;
    st.lockSeconds = s.lockSeconds;
    st.startMode = static_cast<int>(s.mode);
    st.startKey = s.mode == StartMode::kNone ? s.orderKey : s.startKey;
    st.startNumber = s.startNumber;
    st.startValue = s.startValue;
    st.pending = s.mode != StartMode::kNone;
    st.lastWasSequential = s.lastSequential;
    st.positionKey = s.orderKey;
    if (s.current != 0) {
      st.position = be32(s.current);
      if (s.orderKey >= 0) st.position += s.valueOf(s.orderKey, s.savedImage);
    }
    st.record.assign(record_, decl_.recordLength);
    st.held = s.held;
    st.holdSeconds = s.holdSeconds;
    st.watched = s.watched;
  }
  *out = std::move(st);
  return Error::kOk;
}

Error OpenTable::restoreState(const SavedTableState& saved) {
  State& s = *state_;
  if (!saved.valid) return Error::kOk;
  if (!saved.open) return isOpen() ? close() : Error::kOk;
  if (!isOpen())
    if (Error e = open(saved.accessMode); !ok(e)) return e;
  if (Error e = s.admit(); !ok(e)) return e;
  if (saved.stream && !s.streaming)
    if (Error e = stream(); !ok(e)) return e;
  if (saved.locked && !s.tableLocked)
    if (Error e = lock(saved.lockSeconds); !ok(e)) return e;
  std::memcpy(record_, saved.record.data(), std::min<size_t>(saved.record.size(), decl_.recordLength));
  if (!saved.position.empty()) {
    const uint32_t n = getBE32(saved.position, 0);
    if (saved.watched) watch();
    if (saved.held) hold(saved.holdSeconds);
    Error e;
    if (saved.lastWasSequential) {
      e = saved.positionKey >= 0 ? reset(saved.positionKey, saved.position) : reset(saved.position);
      if (ok(e)) e = next();
      if (ok(e) && s.current != n) e = Error::kRecordNotFound;
    } else {
      e = reread(saved.position);
    }
    if (!ok(e)) return e;
  }
  if (saved.pending) {
    s.mode = static_cast<StartMode>(saved.startMode);
    s.startKey = saved.startKey;
    s.startNumber = saved.startNumber;
    s.startValue = saved.startValue;
  }
  return Error::kOk;
}

void OpenTable::freeState(SavedTableState* state) { *state = SavedTableState(); }

// --- Options -------------------------------------------------------------------------

std::string OpenTable::send(std::string_view option, std::vector<std::string>* queue) {
  State& s = *state_;
  const size_t eq = option.find('=');
  const std::string name = upperAscii(option.substr(0, eq));
  const bool assign = eq != std::string_view::npos;
  const std::string value = assign ? std::string(option.substr(eq + 1)) : std::string();
  if (s.errorCheck != Check::kNone) return {};

  if (name == "FULLBUILD") {
    const std::string before = s.fullBuild ? "ON" : "OFF";
    const std::string v = upperAscii(value);
    if (assign && v == "ON") s.fullBuild = true;
    if (assign && v == "OFF") s.fullBuild = false;
    return before;
  }
  if (name == "FLAGS") {
    if (!ok(s.admit())) return {};
    RecordStore& st = s.store();
    std::lock_guard<std::recursive_mutex> guard(st.mutex());
    Statistics stats;
    Error e = readStatistics(st, s.tn(), kDataStatisticsIndex, &stats);
    const std::string before = ok(e) ? std::to_string(stats.rebuildMark) : std::string();
    if (ok(e) && assign) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(value.c_str(), &end, 10);
      e = st.readOnly() ? Error::kAccessDenied : st.enterWriterMode();
      if (ok(e)) {
        stats.rebuildMark = static_cast<uint32_t>(v);
        s.mutated = true;
        e = writeStatistics(st, s.tn(), kDataStatisticsIndex, stats);
      }
      (void)s.finish(e, true);
    } else {
      (void)s.finish(e, false);
    }
    return before;
  }
  if (name == "PNM" && assign) {
    if (!ok(s.admit())) return {};
    RecordStore& st = s.store();
    std::lock_guard<std::recursive_mutex> guard(st.mutex());
    std::string next;
    bool found = false;
    Error e = nextTableName(st, upperAscii(value), &next, &found);
    (void)s.finish(e, false);
    return ok(e) && found ? next : std::string();
  }
  if (name == "PNMQ" && assign) {
    if (queue == nullptr || !ok(s.nameError)) return {};
    SharedFile* file = s.file;
    bool acquired = false;
    if (file == nullptr) {
      TableFileOptions options;
      options.readOnly = true;
      if (!ok(list_->acquire(s.name.fileName, options, &file))) return {};
      acquired = true;
    }
    {
      RecordStore& st = file->store();
      std::lock_guard<std::recursive_mutex> guard(st.mutex());
      std::vector<std::string> names;
      if (ok(listTables(st, &names))) queue->insert(queue->end(), names.begin(), names.end());
      (void)st.endOperation();
    }
    if (acquired) (void)list_->release(file);
    return {};
  }
  if (name == "TCF") {
    std::string before;
    if (s.file != nullptr) {
      std::lock_guard<std::recursive_mutex> guard(s.store().mutex());
      before = s.file->transactionControlFile;
      if (assign) s.file->transactionControlFile = value;
    } else {
      before = s.tcf;
    }
    if (assign) s.tcf = value;
    return before;
  }
  return {};  // other options have no effect
}

}  // namespace kalvo::tablefile
