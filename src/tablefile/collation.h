// The collation table of a table: byte weights, case partners, class flags
// and expansions, 1152 bytes, and the collation record that stores it.
//
// Layout (offsets in the 1152 bytes):
//
//   offset  size  meaning                               default
//   0       256   weight of each ANSI byte              identity
//   256     256   weight of each OEM byte               identity
//   512     256   case partner of each byte             A-Z <-> a-z, else 0
//   768     256   class flags: 1 upper, 2 lower, 4 digit  A-Z 1, a-z 2, 0-9 4
//   1024    64    expansions: 16 x (char, first, second, unused), ended by
//                 an entry whose first byte is 0     all zero
//   1088    64    the expansions in the OEM code page   all zero
//
// Collation record data: OEM flag (1 byte: 1 = the table stores OEM text),
// then the 1152 bytes.
//
// Invariants:
//  1. A Collation always holds exactly 1152 bytes.
//  2. defaultCollation() is the table above; currentCollation() is the table
//     in force for new tables (the default: no setting replaces it).
//
// Thread rules: a Collation is a value; share it read-only freely.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tablefile/error.h"
#include "tablefile/record_store.h"
#include "tablefile/types.h"

namespace kalvo::tablefile {

inline constexpr size_t kCollationSize = 1152;
inline constexpr size_t kAnsiWeights = 0;
inline constexpr size_t kOemWeights = 256;
inline constexpr size_t kCasePartners = 512;
inline constexpr size_t kClassFlags = 768;
inline constexpr size_t kExpansions = 1024;
inline constexpr size_t kOemExpansions = 1088;
inline constexpr size_t kExpansionEntries = 16;

inline constexpr uint8_t kClassUpper = 0x01;
inline constexpr uint8_t kClassLower = 0x02;
inline constexpr uint8_t kClassDigit = 0x04;

struct Collation {
  std::array<uint8_t, kCollationSize> bytes{};

  uint8_t ansiWeight(uint8_t c) const { return bytes[kAnsiWeights + c]; }
  uint8_t oemWeight(uint8_t c) const { return bytes[kOemWeights + c]; }
  uint8_t casePartner(uint8_t c) const { return bytes[kCasePartners + c]; }
  uint8_t classFlags(uint8_t c) const { return bytes[kClassFlags + c]; }
  bool hasExpansions() const { return bytes[kExpansions] != 0; }

  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
  bool operator==(const Collation&) const = default;
};

Collation defaultCollation();
Collation currentCollation();

// Data part of a collation record.
std::string collationData(const Collation& collation, bool oem);

// Inserts or replaces the collation record of table.
Error storeCollation(RecordStore& store, TableNumber table, const Collation& collation, bool oem);

// Reads the collation record of table. *found is false when the table has
// none (then *collation and *oem are untouched). A record of the wrong
// length gives kInvalidDataFile (36).
Error loadCollation(RecordStore& store, TableNumber table, Collation* collation, bool* oem,
                    bool* found);

}  // namespace kalvo::tablefile
