// The traversal a list window makes over one file in one key's order, and
// its implementation over the calling thread's open table of a data file.
// Lists page through a file only through this interface, so their paging
// can be tested (and its reads counted) without a window.
//
// Invariants:
//  1. Every read lands in the calling thread's record buffer (and memo) of
//     the file; next() and previous() answer kRecordNotAvailable (33) at
//     either end and then leave the traversal where it was.
//  2. A position handle names one key entry (record number and key value);
//     toPosition() makes the next read return that entry when it still
//     exists, else the nearest one in the direction of travel.
//  3. The start calls only record a start; the next next() or previous()
//     reads.
//
// Thread rules: a KeyCursor belongs to the thread that made it (the file
// manager's instance of that thread).
#pragma once

#include <string>
#include <string_view>

#include "dictionary/data_access.h"
#include "tablefile/error.h"

namespace kalvo::windows {

using tablefile::Error;

class KeyCursor {
 public:
  virtual ~KeyCursor() = default;
  // next(): the key's first entry; previous(): its last.
  virtual Error toStart() = 0;
  // next(): the first entry at or after the key value in the record buffer.
  virtual Error toBufferValue() = 0;
  virtual Error toPosition(std::string_view handle) = 0;
  virtual Error next() = 0;
  virtual Error previous() = 0;
  // The handle of the record read last.
  virtual Error position(std::string* handle) = 0;
  // Reads the record of handle again in full; the read is watched, so that a
  // change written from it later detects another user's change.
  virtual Error reread(std::string_view handle) = 0;
  // Fast sequential reading on or off; flush() writes out what the
  // traversal buffered.
  virtual Error fast(bool on) = 0;
  virtual Error flush() = 0;
};

// The traversal of file in key on the calling thread's instance.
// Requires: the thread has the file open while the cursor is used.
class FileKeyCursor : public KeyCursor {
 public:
  FileKeyCursor(dictionary::FileId file, int key);
  Error toStart() override;
  Error toBufferValue() override;
  Error toPosition(std::string_view handle) override;
  Error next() override;
  Error previous() override;
  Error position(std::string* handle) override;
  Error reread(std::string_view handle) override;
  Error fast(bool on) override;
  Error flush() override;

  dictionary::FileManager& fileManager() const { return file_; }

 private:
  dictionary::FileManager& file_;
  const int key_;
};

}  // namespace kalvo::windows
