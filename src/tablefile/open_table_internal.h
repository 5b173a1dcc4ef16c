// The private side of OpenTable: its per-open fields (OpenTableFields), the
// implementation state (OpenTable::State) that the open_table_*.cpp files
// carry out the operations on, the operation frame every operation runs
// through, and the small key helpers they share. Included only by the
// open_table*.cpp files.
//
// Layout of the operations:
//   open_table.cpp         open, create, close, empty, remove, name, options
//   open_table_read.cpp    sequence position, next/previous/skip, end test,
//                          direct reads, positions, counts
//   open_table_write.cpp   add, append, put, delete, duplicate tests, key
//                          building
//   open_table_hold.cpp    record holds, watch, no memo, the table lock
//   open_table_stream.cpp  stream, flush, transactions
//   open_table_saved.cpp   saved states
//
// Invariants:
//  1. file != nullptr exactly while the table is open; every field of
//     OpenTableFields is reset by open and by close.
//  2. errorCheck != kNone is the error state: only the kEnd operations
//     (close, rollback) and name() run.
//  3. Every operation of an open table does its work in State::run(): one
//     run, or one per attempt for a read or lock that waits. mutated is
//     false between runs (the end rule clears it).
//
// Thread rules: a State is touched only by the thread that owns its
// OpenTable. What threads share lives in the SharedFile and its RecordStore,
// under the store's mutex, which run() takes once for the operation's whole
// length (waiting for a held record or the table lock is done between runs,
// without it).
#pragma once

#include <cassert>
#include <chrono>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tablefile/byte_order.h"
#include "tablefile/key_encoding.h"
#include "tablefile/open_table.h"
#include "tablefile/record.h"
#include "tablefile/record_image.h"
#include "tablefile/record_kinds.h"
#include "tablefile/record_store.h"
#include "tablefile/table_catalog.h"
#include "tablefile/table_file_list.h"
#include "tablefile/table_name.h"

namespace kalvo::tablefile {

using Clock = std::chrono::steady_clock;

// Stream mode defers the commit until one of these is reached.
constexpr int kStreamDirtyPages = 40;
constexpr int kStreamOperations = 5000;

inline std::string be32(uint32_t v) {
  std::string s;
  putBE32(&s, v);
  return s;
}

// Nearest record with the given prefix in direction d from key; inclusive:
// a record with exactly that key counts.
inline Error seek(RecordStore& store, std::string_view key, std::string_view prefix, Direction d,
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

inline bool hasDuplicates(const KeyDecl& key) { return (key.flags & kKeyDuplicates) != 0; }
inline bool isIndex(const KeyDecl& key) {
  return (key.flags & (kKeyIndex | kKeyDynamicIndex)) != 0;
}

// How an operation runs through OpenTable::State::run() (see there).
enum class OpKind {
  kLocal,    // this table's own fields only: the precondition, then the body
  kRead,     // reads the file: the end-of-operation rule (finish)
  kChange,   // may change the file: a failure after the first change drops it
  kBuild,    // as kChange, except that a collision (40) keeps what was built
  kControl,  // holds, the table lock, transactions: the body ends it itself
  kEnd,      // close, rollback: run in the error state too; the body ends it
};

// One operation's kind and the key number it names (kNoKey: none).
struct Operation {
  static constexpr int kNoKey = -1;
  Operation(OpKind k, int keyNumber = kNoKey) : kind(k), key(keyNumber) {}  // implicit
  OpKind kind;
  int key;  // checked by the precondition: 46 when no such key
};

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
  bool textAsStored = false;  // readTextAsStored(): no OEM conversion, no memo padding on reads
  bool savedAsStored = false;  // savedImage holds its text as stored (a read with textAsStored)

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
  TableName name;                  // constant after construction
  Error nameError = Error::kOk;    // constant after construction
  std::string tcf;                 // "TCF" value, kept across opens
  Check openCheck = Check::kNone;  // why the last open failed with 90
  // The buffers of the reads (readOnce()), kept for their capacity so that
  // a read copies into memory it already has; no meaning between reads.
  LocatedEntry readEntry;
  Record entryScratch;
  std::vector<std::string> memoScratch;  // swapped with the caller's memo buffers
  std::vector<Record> pieceScratch;      // the memo pieces of the record read

  // --- Accessors --------------------------------------------------------
  RecordStore& store() const { return file->store(); }
  TableNumber tn() const { return loaded.table; }
  bool oem() const { return loaded.oem; }
  const void* owner() const { return &table; }
  std::string_view image() const { return {table.record_, decl.recordLength}; }
  // The ANSI image of the current record, for its key values.
  std::string savedAnsiImage() const { return savedAsStored ? callerImage(decl, oem(), savedImage) : savedImage; }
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
  //
  // Every operation runs through run(op, body[, after]), once:
  //
  //   precondition(op) --fails--> its error (nothing else runs)
  //        | holds
  //        +-- kLocal: body(), without the mutex
  //        v
  //   store's mutex taken --> body() --> end rule of op.kind --> after(e)
  //        --> mutex released
  //
  // run() and withFile() are the only places that take a store's mutex (a
  // plain mutex, taken once per operation); no body runs another operation,
  // except a kLocal body (which holds no mutex). Waiting for a held record
  // or for the table lock happens between two runs, never inside one.

  // 90 in the error state (kEnd runs there too), 37 when closed, 46 for a
  // key number that is not declared.
  Error precondition(const Operation& op) const {
    if (op.kind != OpKind::kEnd && errorCheck != Check::kNone) return Error::kFileSystemError;
    if (file == nullptr) return Error::kFileNotOpen;
    if (op.key != Operation::kNoKey && !validKey(op.key)) return Error::kInvalidKey;
    return Error::kOk;
  }
  // The precondition of the ordinary operations.
  Error admit() const { return precondition(OpKind::kRead); }

  struct NoAfter {
    Error operator()(Error e) const { return e; }
  };
  // Runs one operation: body() returns its result, the end rule of op.kind
  // may change it, and after(e) (steps that follow the end rule under the
  // same mutex, such as releasing a record's lock byte after the commit)
  // returns the final one.
  template <class Body, class After = NoAfter>
  Error run(const Operation& op, Body&& body, After&& after = After()) {
    if (Error e = precondition(op); !ok(e)) return e;
    if (op.kind == OpKind::kLocal) return body();
    std::lock_guard<std::mutex> guard(store().mutex());
    assert(!mutated);
    Error e = body();
    switch (op.kind) {
      case OpKind::kRead: e = finish(e, false); break;
      case OpKind::kChange: e = finish(e, true); break;
      case OpKind::kBuild: e = finish(e, e != Error::kDuplicateKey); break;
      case OpKind::kLocal:
      case OpKind::kControl:
      case OpKind::kEnd: break;
    }
    return after(e);
  }

  // The mutex of a file this table does not hold (open, create, remove, a
  // name list), for a body that ends its operation itself.
  template <class Body>
  static Error withFile(SharedFile& shared, Body&& body) {
    RecordStore& st = shared.store();
    std::lock_guard<std::mutex> guard(st.mutex());
    return body(st);
  }

  // Notes a failed internal check: the table enters its error state.
  // Requires: the mutex held.
  Error noteFailure(Error e) {
    if (e == Error::kFileSystemError && file != nullptr && store().lastCheck() != Check::kNone &&
        errorCheck == Check::kNone)
      errorCheck = store().lastCheck();
    return e;
  }

  // End of operation. An operation that failed after it began to change the
  // file has its changes dropped rather than committed half made (inside a
  // transaction the caller rolls back; in stream mode the deferred changes of
  // earlier operations cannot be told apart, so they stay). Requires: the
  // mutex held.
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

  // --- Reading (open_table_read.cpp) -----------------------------------

  // From an entry of order orderKey found at *rec, the data record it names;
  // skips entries whose data record is gone (in direction d).
  // *rec is overwritten.
  Error resolveEntry(int orderKey, Direction d, Record* rec, bool found, LocatedEntry* out,
                     bool* ok_);

  // The entry a next()/previous() would read, without changing anything.
  // *found false: none (33 for the caller). *order gets the order it is in.
  Error locate(Direction d, LocatedEntry* out, bool* found, int* order);

  // The memos a read of the located record needs (read or watched); then
  // takes the record as the current one: hold (already taken by the
  // caller), buffer, saved copy, watch, memos.
  Error memosOf(const LocatedEntry& loc, std::vector<std::string>* contents);
  void takeRecord(const LocatedEntry& loc, std::vector<std::string>&& contents);

  // One attempt at a read, in one run: locate with find, hold, take.
  // *retry: the record is held elsewhere and the caller should wait.
  template <class Find>
  Error readOnce(Find&& find, bool sequential, bool* retry);

  // Runs readOnce as operation op, again while the record is held elsewhere,
  // up to the hold timeout; the wait is between runs, without the mutex.
  template <class Find>
  Error read(const Operation& op, Find&& find, bool sequential);

  Error sequential(Direction d);

  // Finds the data record with number n (35 when none).
  Error findData(uint32_t n, LocatedEntry* loc);

  // The first record with the key's value (lowest record number for
  // duplicates), skipping entries without a record.
  Error findByValue(int key, const std::string& value, LocatedEntry* loc);

  // --- Holds (open_table_hold.cpp) -------------------------------------

  // Ends the hold of the current record, if any.
  void releaseHold();

  // --- Changing (open_table_write.cpp) ---------------------------------

  // The memo contents of the caller's buffers (empty for missing ones).
  std::string_view memoContent(size_t i) const;

  Error checkMemoSizes() const;

  // fresh: n was just drawn, so none of its memo pieces is stored yet.
  Error writeMemos(uint32_t n, bool fresh = false);

  // Whether a no-duplicates key already has this entry's value for another
  // record than self.
  Error collides(int key, const Record& entry, uint32_t self, bool* collision);

  Error addRecord(bool appendOnly);

  Error addLocked(bool appendOnly);

  // Updates the key entries of record n from the old to the new image.
  // Collisions are checked first; nothing changes on 40.
  Error updateKeys(uint32_t n, std::string_view oldImg, std::string_view newImg);

  // The common start of put and delete: writer mode, a current record, its
  // lock byte for the length of the change unless it is held (taken
  // elsewhere: busy), and the stored record read again (gone: 33).
  Error startChange(Error busy, bool* tookLock, LocatedEntry* loc);

  Error putLocked(bool* tookLock);

  Error put();

  Error deleteLocked(bool* tookLock);

  Error deleteRecord();

  // --- Key building (open_table_write.cpp) -----------------------------

  Error buildKey(size_t k);

  Error buildKeys(int only);
};

}  // namespace kalvo::tablefile
