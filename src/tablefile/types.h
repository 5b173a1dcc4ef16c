// Small distinct number types of the table-file engine, so that page numbers,
// byte offsets, record numbers and table numbers cannot be mixed up.
//
// Invariants:
//  1. A PageNumber p >= 0 addresses the byte offset p * 256 + 512; negative
//     page numbers name pages that exist only in memory (not yet placed).
//     pageOffset() is the only place that converts.
//  2. RecordNumber and TableNumber are 32-bit values from the one counter of
//     the file header; in keys and data parts they are stored big-endian.
#pragma once

#include <compare>
#include <cstdint>

namespace kalvo::tablefile {

inline constexpr uint32_t kUnit = 256;         // bytes per page unit
inline constexpr uint32_t kHeaderSize = 512;   // bytes of the file header
inline constexpr uint32_t kMaxUnits = 59;      // largest page, in units
inline constexpr uint32_t kMaxPageBytes = kMaxUnits * kUnit;  // 15104
inline constexpr uint32_t kMaxRecordLength = 15093;

struct PageNumber {
  int32_t value = 0;
  constexpr auto operator<=>(const PageNumber&) const = default;
  constexpr bool placed() const { return value >= 0; }
};

struct ByteOffset {
  uint64_t value = 0;
  constexpr auto operator<=>(const ByteOffset&) const = default;
};

constexpr ByteOffset pageOffset(PageNumber p) {
  return ByteOffset{static_cast<uint64_t>(static_cast<uint32_t>(p.value)) * kUnit + kHeaderSize};
}

struct RecordNumber {
  uint32_t value = 0;
  constexpr auto operator<=>(const RecordNumber&) const = default;
};

struct TableNumber {
  uint32_t value = 0;
  constexpr auto operator<=>(const TableNumber&) const = default;
};

}  // namespace kalvo::tablefile
