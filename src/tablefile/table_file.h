// TableFile: one open table file of this process. It composes the file
// header, the page cache, the record tree, placement, the commit log and the
// lock regions, and implements RecordStore for the table layer above.
//
// Modes of an open file (the one function making each transition):
//
//   reader --enterWriterMode() / any change--> writer
//   writer --endOperation(): commit if dirty, release--> reader
//   writer --beginTransaction()--> in transaction (commits and the release
//            of the writer byte at the end of an operation are suppressed)
//   in transaction --commitTransaction() / rollbackTransaction()--> reader
//   any open mode --dropChanges(): every cached page dropped, locks
//            released, a transaction ended--> reader
//   any --close()--> closed (every call but path() returns kFileNotOpen)
//
//   In shared mode (kDenyNone) the first access of an operation takes the
//   reader slot (reader) or the writer byte (writer) and refreshes the
//   header; endOperation() releases it. Exception: a reader whose caller
//   called mayRestartReads(), on a local file system, answers from its
//   cache without the slot while the header's bytes at 0 are those it last
//   read under the slot and every page it needs is cached (the cache then
//   is the committed state; table_file.cpp, refresh(), says why); a page
//   not cached takes the slot and reads the header again. A commit takes the commit lock
//   (kDenyNone, kDenyWrite). kExclusive takes no locks. A conflict on any of
//   the three is waited out up to kLockWait (lock_regions.h) before the
//   results below; a committing writer holds the writer-waiting byte, so
//   new readers let it in.
//
// Invariants:
//  1. One TableFile per file per process; every call runs under mutex(),
//     held by the caller for the whole operation (no call takes it), so
//     operations of different threads on one file are serialised.
//  2. Dirty pages exist only in writer mode; committed bytes on disk always
//     form a sound file, and after every commit the areas are compact.
//  3. A failed internal check returns kFileSystemError with lastCheck() set
//     and changes nothing that was not already changed; the error state that
//     follows belongs to the open table above.
//  4. A writer never works on a state read through a replay map: when the
//     header on disk names a pending log, a writer replays (or discards) it
//     on disk before its first change.
//  5. No exception leaves this class; errors are Error values.
//
// Results beyond those of RecordStore:
//  - A commit (endOperation(), commit(), commitTransaction()) that cannot
//    take the commit lock within kLockWait drops every cached page, dirty
//    ones included, and returns kAccessDenied (5) with lastCheck() kNone.
//  - A failed write or flush before the commit log is durable returns the
//    system's error (fromSystemError); the changes are dropped and the file
//    keeps its old state. When the last flush of the first phase fails and
//    the old header cannot be made durable again, the result is
//    kCommitOutcomeUnknown: the changes are dropped from memory, the file
//    shows the old state until a power cut, after which it may show either. Once the log is durable the change is committed: a failure in
//    the second phase returns success, drops every cached page and marks
//    the header stale, so the next access recovers the new state from the
//    log (a writer replays it on disk).
//  - replaceAtCommit() writes a record into the tree once per commit: the
//    first call of a commit is a replace() (its page becomes dirty as
//    before); later ones with a record of the same length only change the
//    copy held until the commit, which every find sees. So the pages a
//    commit writes and their bytes are those of plain replace() calls.
//  - A commit that completes keeps the pages it wrote in the clean cache
//    under their final numbers, each as the bytes written (and decoded while
//    the decoded budget has room); they equal the disk, and the header
//    refresh drops them once another process's commit raises the change
//    counter.
//  - The reader slot or writer byte not had within kLockWait at the first
//    access of an operation, and the commit lock not had for the repair of
//    a pending log: kFileSystemError with check 1013. An error of the lock
//    call that is not a conflict gives the same at once.
//  - A broken area map: kFileSystemError with check 1735.
//  - A record that cannot be stored (longer than 15093 bytes, a key part
//    longer than kMaxKeyLength, or too long for a page of its own once
//    encoded): check 824, before anything changes.
//
// Thread rules: any thread may call. Every RecordStore call requires: the
// caller holds mutex() (a plain mutex: take it once per operation, around all
// of its calls); debug builds check that it is locked. open() and close()
// take no lock.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tablefile/error.h"
#include "tablefile/page_cache.h"
#include "tablefile/record.h"
#include "tablefile/record_store.h"
#include "tablefile/types.h"

namespace kalvo::tablefile {

enum class ShareMode { kDenyNone, kDenyWrite, kExclusive };

struct TableFileOptions {
  bool readOnly = false;
  ShareMode share = ShareMode::kDenyNone;
  bool create = false;
  PageCache::Limits cache = {};  // the page cache's budgets
  // Shortcuts of the write path, which change no byte the file gets: a
  // commit of at least this many dirty pages finds the parents of the pages
  // it moves by one walk of the cached non-leaf pages (SIZE_MAX: never; each
  // moved page is then looked up by a descent with its first key).
  size_t parentWalkPages = 64;
  // An insert whose key lies in the leaf of one of the last inserts goes
  // into that leaf without a descent, while no page has split since.
  bool insertHints = true;
};

class TableFileEngine;  // table_file.cpp: the composed parts

class TableFile : public RecordStore {
 public:
  // Opens (or, with options.create, creates) the table file at path.
  // Returns kFileNotFound (2) when it is missing and not creating,
  // kAccessDenied (5) when the system refuses access, kInvalidDataFile (36)
  // when it is not a table file (a file of length 0 is a new, empty table
  // file), or another system error number. A table file that is damaged
  // inside (a broken area map, a log that cannot be read) still opens; its
  // operations then return kFileSystemError with lastCheck() set. A file
  // whose reader slot (or writer byte) stays locked past kLockWait does not:
  // kFileSystemError, the check being 1013. On failure *out is left empty.
  static Error open(const std::string& path, const TableFileOptions& options,
                    std::unique_ptr<TableFile>* out);

  ~TableFile() override;  // close() when still open
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  // Commits if dirty (an open transaction is rolled back), cuts the file at
  // its logical end (not while a log is pending), releases every lock and
  // closes the handle. Returns the first error met; the file is closed in
  // every case. Requires: no other thread uses this TableFile any more (the
  // caller may hold mutex(); close() does not take it).
  Error close();
  const std::string& path() const;

  // RecordStore.
  std::mutex& mutex() override;
  Error findExact(std::string_view key, Record* out, bool* found) override;
  Error findNext(std::string_view key, Record* out, bool* found) override;
  Error findPrevious(std::string_view key, Record* out, bool* found) override;
  Error findAllWithPrefix(std::string_view prefix, std::vector<Record>* out, size_t* count) override;
  Error insert(const Record& record) override;
  Error remove(std::string_view key) override;
  Error replace(const Record& record) override;
  Error replaceAtCommit(const Record& record) override;
  Error heldAtCommit(std::string_view key, Record** held) override;
  void mayRestartReads() override;
  Error nextRecordNumber(uint32_t* number) override;
  Error enterWriterMode() override;
  Error endOperation() override;
  Error commit() override;
  void dropChanges() override;
  int dirtyPageCount() const override;
  Error beginTransaction() override;
  Error commitTransaction() override;
  void rollbackTransaction() override;
  bool inTransaction() const override;
  LockResult lockNumber(uint32_t n) override;
  void unlockNumber(uint32_t n) override;
  Error truncate() override;
  Check lastCheck() const override;
  bool readOnly() const override;

 private:
  explicit TableFile(std::unique_ptr<TableFileEngine> engine);

  std::string path_;  // as given to open(); constant after construction
  // Held by the callers of the RecordStore calls; mutable for the debug
  // check of the const ones.
  mutable std::mutex mutex_;
  std::unique_ptr<TableFileEngine> engine_;  // guarded by mutex_
  void assertHeld() const;  // debug builds: mutex_ is locked
};

}  // namespace kalvo::tablefile
