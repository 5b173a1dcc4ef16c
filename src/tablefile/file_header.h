// The 512-byte file header of a table file in memory (FileHeader) and its
// area map (AreaMap): which page lies in which size class, and where the file
// logically ends. file_format.h gives the byte layout.
//
// Invariants (of a sound map; AreaMap::problem() names the first one broken):
//  1. Area 0 is empty at page 0: start[0] == end[0] == 0.
//  2. Area i (1..59) holds pages of exactly i units at start[i], start[i] + i,
//     ... end[i] - i; start[i] <= end[i] and (end[i] - start[i]) % i == 0.
//  3. Areas ascend and never overlap: end[i-1] <= start[i]; the units between
//     them are free.
//  4. Every page ends below the lock regions: end[i] <= kMaxPageNumber.
//  5. The logical end of file is end[k] * 256 + 512 for the highest non-empty
//     area k, or 512 when all areas are empty.
//  6. The change counter grows by nextCounter() and is compared only by
//     counterNewer(), so its wrap past INT32_MAX is defined and keeps the
//     order.
//  7. A header with change counter 0 (or, read from disk, a negative root)
//     has no record tree yet.
//
// Thread rules: plain values; the owning TableFile's mutex guards its copy.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tablefile/error.h"
#include "tablefile/file_format.h"
#include "tablefile/types.h"

namespace kalvo::tablefile {

// Highest page number that may end an area: the data stays below the lock
// regions at 0x80000000.
inline constexpr uint32_t kMaxPageNumber = (0x80000000u - kHeaderSize) / kUnit;

struct AreaMap {
  std::array<uint32_t, file_format::kAreas> start{};
  std::array<uint32_t, file_format::kAreas> end{};

  // The area (1..59) holding page p, or 0 when p lies in no area.
  uint32_t areaOf(PageNumber p) const;
  // Free units between area i and area i + 1 (i in 0..58). Requires a sound map.
  int64_t gap(int i) const { return int64_t{start[i + 1]} - int64_t{end[i]}; }
  uint32_t pageCount(int i) const { return (end[i] - start[i]) / static_cast<uint32_t>(i); }
  bool allEmpty() const;
  // Byte offset of the logical end of file.
  uint64_t logicalEnd() const;
  // "" when invariants 1-4 hold, else a line naming the first broken one.
  std::string problem() const;
  // The compaction invariants every commit leaves behind: area 1 at page 0;
  // an area of two or more pages has less than its size free below it, an
  // area of one page or none starts where the one below ends. "" or a line.
  std::string compactionProblem() const;
  bool operator==(const AreaMap&) const = default;
};

struct FileHeader {
  uint32_t logStart = 0;
  uint32_t logEnd = 0;
  std::array<uint8_t, 4> lastNumber{};  // as stored, big-endian
  int32_t changeCounter = 0;
  int32_t root = 0;
  AreaMap areas;

  // The header of a new, empty file: all zero but the block size and magic.
  static FileHeader newEmpty();

  // Parses 512 header bytes. Returns kInvalidDataFile when bytes is shorter
  // than 512 or the magic differs; *out is untouched then.
  static Error decode(std::string_view bytes, FileHeader* out);
  std::string encode() const;  // 512 bytes

  bool pendingLog() const { return logStart != logEnd; }
  // Whether a record tree exists on disk: a root page number below 0 is a
  // page still in the memory of a writer (and, read from disk, the trace of
  // a first commit that never finished).
  bool hasTree() const { return changeCounter != 0 && root >= 0; }
  uint32_t lastNumberValue() const;

  // The change counter one commit step after c: it wraps from INT32_MAX to
  // INT32_MIN and skips 0, which means "no tree yet".
  static int32_t nextCounter(int32_t c);
  // Whether counter a is newer than b, across the wrap: a lies fewer than
  // 2^31 steps after b (serial-number order; 0 never occurs after a wrap).
  static bool counterNewer(int32_t a, int32_t b);
  bool operator==(const FileHeader&) const = default;
};

}  // namespace kalvo::tablefile
