// On-disk layout of one page of the record tree, shared by the page encoder
// and decoder (page.cpp) and by anyone who inspects raw page bytes.
//
// All integers are little-endian and unsigned unless marked signed.
//
//   Page header (13 bytes):
//   | Offset | Size | Meaning                                                  |
//   |--------|------|----------------------------------------------------------|
//   | 0      | 4    | own byte offset (page number * 256 + 512)                |
//   | 4      | 2    | stored size: header + child array + (compressed) entries |
//   | 6      | 2    | uncompressed size: header + child array + plain entries  |
//   | 8      | 2    | size estimate: 13 + sum(len + 5), + 4 per record at      |
//   |        |      | level > 0; an upper bound of the uncompressed size       |
//   | 10     | 2    | number of records                                        |
//   | 12     | 1    | level: 0 leaf, else level of the children + 1            |
//
//   Then, only when level > 0: count x i32 child page numbers (never
//   compressed). Then the record entries, run-length compressed when that
//   saves at least one unit (compression.h). Then 0xB0 up to a multiple of 256.
//
//   Record entry:
//   | Part       | Size         | Present when | Meaning                        |
//   |------------|--------------|--------------|--------------------------------|
//   | flags      | 1            | always       | 0x80 length follows, 0x40 key  |
//   |            |              |              | length follows, 0x3F shared    |
//   |            |              |              | leading bytes (0..63)          |
//   | length     | 2            | flag 0x80    | else the previous length       |
//   | key length | 2            | flag 0x40    | else the previous key length   |
//   | tail       | len - shared | always       | bytes after the shared prefix  |
//
// Invariants:
//  1. A page occupies its stored size rounded up to 256 bytes, 1 to 59 units.
//  2. Offset 4 < offset 6 exactly when the entries are stored compressed;
//     a plain page is written with offset 4 == offset 6.
//  3. The first entry of a page carries both fields and shares 0 bytes.
//
// Thread rules: constants and pure functions only; callable from anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tablefile/byte_order.h"

namespace kalvo::tablefile::page_format {

inline constexpr size_t kOwnOffset = 0;
inline constexpr size_t kStoredSize = 4;
inline constexpr size_t kUncompressedSize = 6;
inline constexpr size_t kSizeEstimate = 8;
inline constexpr size_t kRecordCount = 10;
inline constexpr size_t kLevel = 12;
inline constexpr size_t kPageHeaderSize = 13;

inline constexpr size_t kChildSize = 4;          // one child page number
inline constexpr uint32_t kEntryOverhead = 5;    // estimate share besides len
inline constexpr uint32_t kChildOverhead = 4;    // extra estimate per record at level > 0

inline constexpr uint8_t kHasLength = 0x80;
inline constexpr uint8_t kHasKeyLength = 0x40;
inline constexpr uint8_t kSharedMask = 0x3F;
inline constexpr size_t kMaxShared = 63;

inline constexpr char kPadding = static_cast<char>(0xB0);

static_assert(kLevel + 1 == kPageHeaderSize, "level is the last header byte");
static_assert(kSharedMask == kMaxShared, "shared count fills the low six bits");

inline constexpr uint32_t roundUpToUnit(uint32_t n) { return (n + 255u) & ~255u; }

using tablefile::load16;
using tablefile::load32;
using tablefile::store16;
using tablefile::store32;

}  // namespace kalvo::tablefile::page_format
