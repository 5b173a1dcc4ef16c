// The interface the table layer (tables, keys, memos, operations) uses to
// reach the ordered record collection of one table file. TableFile is the real
// implementation; tests of the table layer may use an in-memory one.
//
// Invariants:
//  1. Keys are unique within the store. The empty record (key length 0) is
//     the smallest record and is never returned by a find: a result with an
//     empty key counts as none.
//  2. Every call runs inside one table operation: the first call of an
//     operation refreshes the header and takes the reader slot or writer byte
//     (a read may do without the slot, see mayRestartReads()); endOperation()
//     commits (unless suppressed) and releases them. All calls of one
//     operation see one committed state (or the writer's own changes).
//  3. Changes are visible to every later call at once, also before commit
//     (they live in the shared page cache until then).
//  4. A failed internal check returns Error::kFileSystemError and sets
//     lastCheck() to the check's number.
//
// Thread rules: the caller holds mutex() around every sequence of calls that
// forms one operation, and around each call: the store itself takes no lock.
// mutex() is a plain mutex, taken once per operation (never again inside it).
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "tablefile/error.h"
#include "tablefile/record.h"
#include "tablefile/types.h"

namespace kalvo::tablefile {

enum class LockResult { kLocked, kConflict, kError };

class RecordStore {
 public:
  virtual ~RecordStore() = default;

  // The mutex that serialises the operations on this store. Every other
  // call requires: the caller holds it.
  virtual std::mutex& mutex() = 0;

  // Each sets *found; *out is filled only when found.
  virtual Error findExact(std::string_view key, Record* out, bool* found) = 0;
  virtual Error findNext(std::string_view key, Record* out, bool* found) = 0;      // first key > key
  virtual Error findPrevious(std::string_view key, Record* out, bool* found) = 0;  // last key < key
  // The records findNext() gives from prefix on, repeated from each answer
  // while the answer's key starts with prefix: into (*out)[0..*count), in
  // key order (out grows as needed and is not shrunk: the buffers of its
  // records are reused). For a run the caller holds whole anyway, such as
  // the memo pieces of one record. *count is set on error too (0).
  virtual Error findAllWithPrefix(std::string_view prefix, std::vector<Record>* out, size_t* count) {
    *count = 0;
    bool found = false;
    for (;;) {
      if (*count == out->size()) out->emplace_back();
      Record& rec = (*out)[*count];
      const std::string_view from = *count == 0 ? prefix : (*out)[*count - 1].key();
      if (Error e = findNext(from, &rec, &found); !ok(e)) {
        *count = 0;
        return e;
      }
      if (!found || !rec.key().starts_with(prefix)) return Error::kOk;
      ++*count;
    }
  }
  virtual Error insert(const Record& record) = 0;  // key must be new (else check 706)
  virtual Error remove(std::string_view key) = 0;  // key must exist
  // Replaces the record with the same key part (insert when missing).
  virtual Error replace(const Record& record) = 0;
  virtual Error nextRecordNumber(uint32_t* number) = 0;  // big-endian counter +1
  // replace() whose write into the tree may wait for the commit: every later
  // call sees the new record at once, and the commit stores it with the rest
  // of the changes (a record rewritten many times per commit, such as a
  // statistics count, then costs one write). Dropped changes drop it too.
  virtual Error replaceAtCommit(const Record& record) { return replace(record); }
  // The record replaceAtCommit() holds for key until the commit, to be
  // changed in place as replaceAtCommit() of the changed copy would change
  // it: *held, or nullptr when the store holds none (the caller then finds
  // and replaces). A change like replaceAtCommit(); the caller keeps the
  // record's key and length.
  virtual Error heldAtCommit(std::string_view key, Record** held) {
    (void)key;
    *held = nullptr;
    return Error::kOk;
  }

  // Called at the start of a read operation whose caller can run its finds
  // again from the start: the store may then answer from its cache without
  // the reader slot, and a find may return Error::kStateMoved when a newer
  // committed state turned up after earlier finds of the operation answered
  // from the older one; the caller then runs all its finds again (the store
  // answers them under the slot, so this happens at most once). Ends with
  // endOperation().
  virtual void mayRestartReads() {}

  // Writer mode for the coming changes (commits a reader state first).
  virtual Error enterWriterMode() = 0;
  // Commit if dirty (unless in a transaction or deferring), release locks.
  virtual Error endOperation() = 0;
  // Commit now (two phases). A commit that loses the commit lock drops the
  // changes and returns non-zero.
  virtual Error commit() = 0;
  // Drop every uncommitted change (all cached pages), release locks.
  virtual void dropChanges() = 0;
  virtual int dirtyPageCount() const = 0;

  // Single-file transaction: while active, commits and lock releases at the
  // end of an operation are suppressed.
  virtual Error beginTransaction() = 0;
  virtual Error commitTransaction() = 0;
  virtual void rollbackTransaction() = 0;
  virtual bool inTransaction() const = 0;

  // Lock byte of record or table number n (one attempt each, three tries).
  virtual LockResult lockNumber(uint32_t n) = 0;
  virtual void unlockNumber(uint32_t n) = 0;

  // Cut the file at its logical end (on close; not in a transaction).
  virtual Error truncate() = 0;

  virtual Check lastCheck() const = 0;
  virtual bool readOnly() const = 0;
};

}  // namespace kalvo::tablefile
