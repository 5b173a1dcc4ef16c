// Whole-block reads and writes of a table file: the header, a page (through
// the replay map when a log is pending), and SnapshotPages, a read-only view
// of one committed state for recovery's marker lookup and the verifier.
//
// Invariants:
//  1. Every read and write is a multiple of 64 bytes (checks 2272 / 2286).
//  2. A failed read is check 2277, a short one 2172; a failed write returns
//     the system's error number (a short write is 5).
//  3. A page is read at its home offset unless the replay map names a log
//     position for that offset.
//
// Thread rules: stateless functions; a SnapshotPages belongs to one caller.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/fileio.h"
#include "tablefile/btree.h"
#include "tablefile/error.h"
#include "tablefile/file_header.h"
#include "tablefile/page.h"

namespace kalvo::tablefile {

// Home offset -> log position of the blocks of a pending log.
using ReplayMap = std::unordered_map<uint32_t, uint32_t>;

// Reads exactly len bytes at offset into *out. On failure returns
// kFileSystemError with *check set.
Error readBlock(platform::File& file, uint64_t offset, size_t len, std::string* out, Check* check);
// Writes bytes at offset; returns 0 or the system's error as an Error value.
Error writeBlock(platform::File& file, uint64_t offset, std::string_view bytes, Check* check);
Error flushFile(platform::File& file);

// Reads the header at offset 0. *empty is set for a file of length 0 (the
// header is left alone then), and also for a file of nothing but zeros.
// Returns kInvalidDataFile for a file shorter than 512 bytes or whose magic
// is wrong, the system's error when the read fails.
Error readHeader(platform::File& file, FileHeader* header, bool* empty);
// readHeader() in two halves: the read (the bytes as they are on disk, fewer
// than 512 when the file is shorter; *empty for a file of length 0) and the
// decoding (*empty for a file of nothing but zeros).
Error readHeaderBytes(platform::File& file, std::string* bytes, bool* empty);
Error decodeHeader(platform::File& file, std::string_view bytes, FileHeader* header, bool* empty);

// Whether the file is not empty and holds nothing but zero bytes (what a
// creation cut short by a power loss can leave); readHeader takes such a
// file for a new, empty one.
bool holdsOnlyZeros(platform::File& file);

// Reads the bytes of page p of the state described by areas (and map):
// *units from its area, exactly *units * 256 bytes. Checks 1735, 2172, 2277.
Error readPageBytes(platform::File& file, const AreaMap& areas, const ReplayMap& map, PageNumber p,
                    std::string* bytes, uint32_t* units, Check* check);
// Reads and decodes page p of the state described by areas (and map).
// Checks 1735, 2172, 2277 and those of Page::decode.
Error readPage(platform::File& file, const AreaMap& areas, const ReplayMap& map, PageNumber p,
               std::unique_ptr<Page>* out, Check* check);

// Read-only TreePages over one committed state; never writes.
class SnapshotPages : public TreePages {
 public:
  SnapshotPages(platform::File* file, const FileHeader& header, const ReplayMap& map)
      : file_(file), header_(header), map_(map) {}
  Error page(PageNumber number, Page** out) override;
  void makeDirty(Page*) override {}
  Page* adopt(std::unique_ptr<Page>) override { return nullptr; }
  PageNumber newNumber() override { return PageNumber{-1}; }
  void release(Page*) override {}
  PageNumber rootNumber() override { return PageNumber{header_.root}; }
  Error fail(Check check) override {
    check_ = check;
    return Error::kFileSystemError;
  }
  Check check() const { return check_; }

 private:
  platform::File* file_;
  FileHeader header_;
  const ReplayMap& map_;
  std::map<int32_t, std::unique_ptr<Page>> pages_;
  Check check_ = Check::kNone;
};

}  // namespace kalvo::tablefile
