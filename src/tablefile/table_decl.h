// The declaration of a table as the caller gives it: record length, fields,
// memos and keys, and the file's attributes. The table layer compares it with
// the definition stored in the file, builds key entries and memo pieces from
// it, and converts text fields by it.
//
// Invariants:
//  1. Field, memo and key numbers are positions in these vectors, from 0.
//  2. A field lies inside the record: offset + size <= recordLength.
//  3. Names are given with their prefix ("VER:NUMGR") and without trailing
//     spaces.
//
// Thread rules: a declaration is immutable after construction and may be
// shared by every thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::tablefile {

enum class FieldType : uint8_t {
  kByte = 1,
  kShort = 2,
  kUshort = 3,
  kDate = 4,
  kTime = 5,
  kLong = 6,
  kUlong = 7,
  kSreal = 8,
  kReal = 9,
  kDecimal = 10,
  kPdecimal = 11,
  kString = 18,
  kCstring = 19,
  kPstring = 20,
  kGroup = 22,
};

struct FieldDecl {
  FieldType type = FieldType::kByte;
  uint16_t offset = 0;
  std::string name;          // "VER:NUMGR"
  uint16_t elements = 1;     // product of the array dimensions
  uint16_t size = 1;         // elements x element size
  bool overlay = false;      // declared over earlier bytes of the record
  uint8_t decimals = 0;      // DECIMAL / PDECIMAL only
  uint16_t elementSize = 1;  // one element's length in bytes
  std::string picture;       // display picture of string fields ("" = none)
};

// Memo flag bits.
inline constexpr uint16_t kMemoBinary = 0x02;
inline constexpr uint16_t kMemoBlob = 0x04;

struct MemoDecl {
  std::optional<std::string> externalName;  // nullopt = null string
  std::string name;                         // "VER:VOPROS"
  uint16_t size = 0;                        // declared maximum, at most 64000
  uint16_t flags = 0;
};

// Key flag bits.
inline constexpr uint8_t kKeyDuplicates = 0x01;
inline constexpr uint8_t kKeyOptional = 0x02;
inline constexpr uint8_t kKeyNoCase = 0x04;
inline constexpr uint8_t kKeyIndex = 0x20;
inline constexpr uint8_t kKeyDynamicIndex = 0x40;

struct KeyComponent {
  uint16_t field = 0;  // field number
  bool descending = false;
};

struct KeyDecl {
  std::optional<std::string> externalName;
  std::string name;  // "VER:NUMGR_KEY"
  uint8_t flags = 0;
  std::vector<KeyComponent> components;
};

struct TableDecl {
  std::string fileName;  // as given by the caller, e.g. "VERNO"
  uint16_t recordLength = 0;
  std::vector<FieldDecl> fields;
  std::vector<MemoDecl> memos;
  std::vector<KeyDecl> keys;
  bool oem = false;     // text stored in the OEM code page
  bool create = false;  // the file may be created when missing
};

}  // namespace kalvo::tablefile
