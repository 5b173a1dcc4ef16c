// On-disk constants of a table file shared by every reader and writer of the
// same bytes: the 512-byte file header, the commit log blocks and the lock
// regions.
//
// All integers are little-endian except the number counter at 0x14, which is
// big-endian (byte 0x14 most significant).
//
//   File header (offset 0, 512 bytes):
//   | Offset | Size    | Meaning                                               |
//   |--------|---------|-------------------------------------------------------|
//   | 0x000  | 4       | own offset: always 0 (marks the header copy in a log) |
//   | 0x004  | 2       | size of the header block: 0x0200                      |
//   | 0x006  | 4       | log start (== logical end of file when no log)       |
//   | 0x00A  | 4       | log end (== log start when no log is pending)        |
//   | 0x00E  | 4       | magic 74 4F 70 53                                     |
//   | 0x012  | 2       | zero                                                  |
//   | 0x014  | 4       | last issued number, big-endian                        |
//   | 0x018  | 4 (i32) | change counter, compared signed                       |
//   | 0x01C  | 4 (i32) | page number of the root page                          |
//   | 0x020  | 4 x 60  | start[0..59]: first page number of each area          |
//   | 0x110  | 4 x 60  | end[0..59]: page number just past each area           |
//
//   Commit log (bytes [log start, log end)): a sequence of blocks, each a page
//   image or a copy of the header; bytes 0..3 of a block are its home offset
//   (0 for the header copy), bytes 4..5 its stored size; a block occupies its
//   stored size rounded up to 256.
//
//   Lock regions (no data; all at kLockBase and above):
//   | Bytes                         | Meaning                               |
//   |-------------------------------|---------------------------------------|
//   | base + s, s in 0..1022        | reader slot s                         |
//   | base + 1023                   | writer byte                           |
//   | base .. base + 1022           | commit lock (all reader slots)        |
//   | base + 1024 + (n + 1)         | lock of record or table number n      |
//
// Invariants:
//  1. kHeaderSize + 60 * 8 fields exactly fill the header (static_assert).
//
// Thread rules: constants only; usable from anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tablefile/types.h"

namespace kalvo::tablefile::file_format {

inline constexpr size_t kOwnOffset = 0x00;
inline constexpr size_t kBlockSize = 0x04;
inline constexpr size_t kLogStart = 0x06;
inline constexpr size_t kLogEnd = 0x0A;
inline constexpr size_t kMagic = 0x0E;
inline constexpr size_t kZero = 0x12;
inline constexpr size_t kLastNumber = 0x14;
inline constexpr size_t kChangeCounter = 0x18;
inline constexpr size_t kRoot = 0x1C;
inline constexpr size_t kStarts = 0x20;
inline constexpr size_t kEnds = 0x110;

inline constexpr uint8_t kMagicBytes[4] = {0x74, 0x4F, 0x70, 0x53};
inline constexpr uint16_t kHeaderBlockSize = 0x0200;
inline constexpr int kAreas = 60;  // area 0 (always empty) and 1..59

static_assert(kEnds + kAreas * 4 == kHeaderSize, "the area map ends the header");
static_assert(kStarts + kAreas * 4 == kEnds);

// Split thresholds of the record tree.
inline constexpr uint32_t kSplitEstimate = 15094;
inline constexpr uint32_t kSplitManyEstimate = 4096;
inline constexpr uint32_t kSplitManyRecords = 20;

// Lock regions.
inline constexpr uint64_t kLockBase = 0x80000000ull;
inline constexpr uint32_t kReaderSlots = 1023;
inline constexpr uint64_t kWriterByte = kLockBase + 1023;
inline constexpr uint64_t kNumberLockBase = kLockBase + 1024;
inline constexpr int kLockAttempts = 3;
constexpr uint64_t numberLockOffset(uint32_t n) { return kNumberLockBase + uint64_t{n} + 1; }

// Transactions: the marker record's key part, the control file names.
inline constexpr char kMarkerKey[] = "\xFF";
inline constexpr const char* kControlFileName = "tables.tcf";
inline constexpr const char* kDefaultControlText = "C:\\TaBlEs.TCF";

}  // namespace kalvo::tablefile::file_format
