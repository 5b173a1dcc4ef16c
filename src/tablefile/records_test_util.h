// Helpers shared by the tests of the table records: hex literals and the
// declaration of the true-or-false table of this program.
//
// Invariants:
//  1. hex() accepts pairs of hex digits separated by spaces; anything else
//     fails the calling test.
//
// Thread rules: test code, one thread.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "tablefile/table_decl.h"

namespace kalvo::tablefile::testing {

inline std::string hex(std::string_view text) {
  std::string out;
  int pending = -1;
  for (char c : text) {
    if (c == ' ') continue;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : (c >= 'A' && c <= 'F')                   ? c - 'A' + 10
                  : (c >= 'a' && c <= 'f')                   ? c - 'a' + 10
                                                             : -1;
    EXPECT_GE(v, 0) << "bad hex digit in " << text;
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<char>(pending << 4 | v));
      pending = -1;
    }
  }
  EXPECT_LT(pending, 0) << "odd hex digits in " << text;
  return out;
}

inline std::string toHex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(digits[static_cast<unsigned char>(c) & 15]);
  }
  return out;
}

inline FieldDecl field(FieldType type, uint16_t offset, std::string name, uint16_t size) {
  FieldDecl f;
  f.type = type;
  f.offset = offset;
  f.name = std::move(name);
  f.size = size;
  f.elementSize = size;
  return f;
}

// The table of the true-or-false statements: record of 6 bytes, one memo of
// 1000 bytes, one key with duplicates, optional and case-insensitive.
inline TableDecl vernoDecl() {
  TableDecl d;
  d.fileName = "VERNO";
  d.recordLength = 6;
  d.fields = {field(FieldType::kByte, 0, "VER:NUMGR", 1), field(FieldType::kByte, 1, "VER:NUMP", 1),
              field(FieldType::kString, 2, "VER:OTVET", 3), field(FieldType::kByte, 5, "VER:KOD", 1)};
  d.memos = {MemoDecl{std::nullopt, "VER:VOPROS", 1000, 0x0001}};
  d.keys = {KeyDecl{std::nullopt, "VER:NUMGR_KEY", 0x07, {{0, false}, {1, false}}}};
  d.oem = true;
  d.create = true;
  return d;
}

}  // namespace kalvo::tablefile::testing
