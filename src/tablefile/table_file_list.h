// The process-wide list of open table files: one shared entry per file,
// found by its absolute name compared without regard to case, with a count of
// the OpenTables using it; and the decoding of a caller's access mode into
// the options a file is opened with.
//
// Invariants:
//  1. At most one entry (and so one TableFile) per file name per list. The
//     first open decides the file's options; a later open only raises the
//     count. The file is closed when the count falls to 0.
//  2. A record or table number is held in-process by at most one owner (an
//     OpenTable); the lock byte of the file is locked while any owner holds
//     the number and unlocked when the last hold ends, so two threads of one
//     process conflict just like two processes do.
//  3. An entry's address is stable from acquire() to its last release().
//
// Thread rules: acquire/release/remove may be called from any thread (the
// list has its own mutex). The holder table and the option fields of a
// SharedFile are guarded by its store's mutex(); callers hold it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tablefile/error.h"
#include "tablefile/record_store.h"
#include "tablefile/table_file.h"

namespace kalvo::tablefile {

// Access mode bits: the low two bits say read/write, bits 4-6 the sharing.
inline constexpr uint8_t kAccessReadOnly = 0x00;
inline constexpr uint8_t kAccessWriteOnly = 0x01;
inline constexpr uint8_t kAccessReadWrite = 0x02;
inline constexpr uint8_t kDenyAll = 0x10;
inline constexpr uint8_t kDenyWrite = 0x20;
inline constexpr uint8_t kDenyRead = 0x30;
inline constexpr uint8_t kDenyNone = 0x40;

// Decodes mode into *options (create is copied). Returns kAccessDenied (5)
// for write-only access, else 0.
Error decodeAccessMode(uint8_t mode, bool create, TableFileOptions* options);

// Where the list gets its stores from: real table files by default, an
// in-memory stand-in in tests. The provider owns the stores it opens.
class StoreProvider {
 public:
  virtual ~StoreProvider() = default;
  // Opens path (absolute). Errors as TableFile::open.
  virtual Error open(const std::string& path, const TableFileOptions& options,
                     RecordStore** out) = 0;
  // Closes a store opened here (commit, truncate, release); it is gone after.
  virtual Error close(RecordStore* store) = 0;
  // Deletes the file of a closed store; 2 when it does not exist.
  virtual Error removeFile(const std::string& path) = 0;
};

// The default provider: TableFile::open / close, platform::removeFile.
std::unique_ptr<StoreProvider> makeTableFileProvider();

class SharedFile {
 public:
  SharedFile(std::string path, RecordStore* store) : path_(std::move(path)), store_(store) {}
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  RecordStore& store() const { return *store_; }
  const std::string& path() const { return path_; }  // absolute

  // Holds number n for owner. Requires: store().mutex() held.
  // kLocked: owner holds it now (also when it already did); kConflict: another
  // owner of this process or another process holds it; kError: the lock
  // failed otherwise.
  LockResult holdNumber(uint32_t n, const void* owner);
  // Ends owner's hold of n (nothing when owner does not hold it).
  // Requires: store().mutex() held.
  void releaseNumber(uint32_t n, const void* owner);
  // Ends every hold of owner. Requires: store().mutex() held.
  void releaseAll(const void* owner);
  bool holds(uint32_t n, const void* owner) const;

  // Driver option state kept per file; guarded by store().mutex().
  std::string transactionControlFile;  // "TCF"

 private:
  friend class TableFileList;
  const std::string path_;
  RecordStore* const store_;
  int useCount_ = 0;                           // guarded by the list's mutex
  std::map<uint32_t, const void*> holders_;    // guarded by store().mutex()
};

class TableFileList {
 public:
  // The list of the process, with the default provider.
  static TableFileList& instance();

  explicit TableFileList(std::unique_ptr<StoreProvider> provider);
  ~TableFileList();  // closes what is still open
  TableFileList(const TableFileList&) = delete;
  TableFileList& operator=(const TableFileList&) = delete;

  // Finds the entry of fileName (made absolute) or opens the file with
  // options; raises the use count. Errors of the provider's open.
  Error acquire(const std::string& fileName, const TableFileOptions& options,
                SharedFile** out);
  // Lowers the use count; at 0 closes the file and drops the entry. Returns
  // the close's error.
  Error release(SharedFile* file);
  // Number of OpenTables using fileName (0 when not open).
  int useCount(const std::string& fileName) const;
  // Deletes fileName. Requires: not in the list (use count 0).
  Error removeFile(const std::string& fileName);

  // The key under which fileName is kept: its absolute name in upper case.
  static std::string keyOf(const std::string& fileName);

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<StoreProvider> provider_;
  std::map<std::string, std::unique_ptr<SharedFile>> files_;  // guarded by mutex_
};

}  // namespace kalvo::tablefile
