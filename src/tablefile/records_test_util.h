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

#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "tablefile/collation.h"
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

// Every record, in key order, of a new file holding the table of vernoDecl()
// with the one record (3, 7, "Да", 1) whose memo (ANSI, 300 characters and
// then spaces) is given: pairs of key part and data part.
inline std::vector<std::pair<std::string, std::string>> vernoExampleRecords(
    const std::string& memo) {
  const std::string definition = hex(
      "01 00 06 00 04 00 01 00 01 00"
      "01 00 00 56 45 52 3A 4E 55 4D 47 52 00 01 00 01 00 00 00 00 00"
      "01 01 00 56 45 52 3A 4E 55 4D 50 00 01 00 01 00 00 00 01 00"
      "12 02 00 56 45 52 3A 4F 54 56 45 54 00 01 00 03 00 00 00 02 00 03 00 00 00"
      "01 05 00 56 45 52 3A 4B 4F 44 00 01 00 01 00 00 00 03 00"
      "00 01 56 45 52 3A 56 4F 50 52 4F 53 00 E8 03 01 00"
      "00 01 56 45 52 3A 4E 55 4D 47 52 5F 4B 45 59 00 07 02 00 00 00 00 00 01 00 00 00");
  std::string collation = "\x01";
  collation.append(defaultCollation().view());
  const std::string oemMemo = platform::ansiToOem(memo.substr(0, 300));
  return {
      {hex("00 00 00 01 00 03 07 00 00 00 02"), ""},
      {hex("00 00 00 01 F3 00 00 00 02"), hex("03 07 84 A0 20 01")},
      {hex("00 00 00 01 F6 00"), hex("01 00 00 00 00 00 00 00")},
      {hex("00 00 00 01 F6 F3"), hex("01 00 00 00 00 00 00 00")},
      {hex("00 00 00 01 FA 00 00"), definition},
      {hex("00 00 00 01 FB 01"), collation},
      {hex("00 00 00 01 FC 00 00 00 02 00 00 00"), oemMemo.substr(0, 256)},
      {hex("00 00 00 01 FC 00 00 00 02 00 00 01"), oemMemo.substr(256)},
      {hex("FE 55 4E 4E 41 4D 45 44"), hex("00 00 00 01")},
  };
}

}  // namespace kalvo::tablefile::testing
