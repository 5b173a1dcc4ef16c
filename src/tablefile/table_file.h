// TableFile: one open table file of this process. It composes the file
// header, the page cache, the record tree, placement, the commit log and the
// lock regions, and implements RecordStore for the table layer above.
//
// Invariants:
//  1. One TableFile per file per process; every RecordStore call runs under
//     mutex() (a recursive mutex), so operations of different threads on one
//     file are serialised.
//  2. Between operations the cache holds only clean pages unless a
//     transaction is active or the file is read-only; committed bytes on disk
//     always form a sound file (compact areas, file ends at its logical end
//     after a commit).
//  3. After a failed internal check the file is in its error state: every
//     operation except close() and path() fails at once with the first error.
//  4. No exception leaves this class; errors are Error values.
//
// Thread rules: any thread may call, holding mutex() around one operation;
// open() and the destructor need no lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tablefile/error.h"
#include "tablefile/record.h"
#include "tablefile/record_store.h"
#include "tablefile/types.h"

namespace kalvo::tablefile {

enum class ShareMode { kDenyNone, kDenyWrite, kExclusive };

struct TableFileOptions {
  bool readOnly = false;
  ShareMode share = ShareMode::kDenyNone;
  bool create = false;
};

class TableFileEngine;  // table_file.cpp: the composed parts

class TableFile : public RecordStore {
 public:
  // Opens (or, with options.create, creates) the table file at path.
  // Returns kFileNotFound (2) when it is missing and not creating,
  // kAccessDenied (5) when the system refuses access, kInvalidDataFile (36)
  // when it is not a table file (a file of length 0 is a new, empty table
  // file), kFileAlreadyLocked (32) when the share mode cannot be had, or
  // kFileSystemError (90) with a check number for a damaged file. On failure
  // *out is left empty.
  static Error open(const std::string& path, const TableFileOptions& options,
                    std::unique_ptr<TableFile>* out);

  ~TableFile() override;  // close() when still open
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  // Commits if dirty, cuts the file at its logical end (not inside a
  // transaction), releases every lock and closes the handle. Returns the
  // first error met; the file is closed in every case.
  Error close();
  const std::string& path() const;

  // RecordStore.
  std::recursive_mutex& mutex() override;
  Error findExact(std::string_view key, Record* out, bool* found) override;
  Error findNext(std::string_view key, Record* out, bool* found) override;
  Error findPrevious(std::string_view key, Record* out, bool* found) override;
  Error insert(const Record& record) override;
  Error remove(std::string_view key) override;
  Error replace(const Record& record) override;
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

  mutable std::recursive_mutex mutex_;
  std::unique_ptr<TableFileEngine> engine_;  // guarded by mutex_
};

}  // namespace kalvo::tablefile
