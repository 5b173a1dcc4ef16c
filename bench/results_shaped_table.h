// The table the engine benchmarks share: records shaped like the results
// file, 1089 bytes with three secondary keys (a date, a 20-character group, a
// 60-character surname; duplicates allowed, case-insensitive), text stored in
// code page 866.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tablefile/table_decl.h"

namespace kalvo::bench {

inline constexpr int kResultsRecordLength = 1089;

inline tablefile::TableDecl resultsShapedDecl(const std::string& fileName) {
  using tablefile::FieldType;
  auto field = [](FieldType type, uint16_t offset, const char* name, uint16_t size) {
    tablefile::FieldDecl f;
    f.type = type;
    f.offset = offset;
    f.name = name;
    f.size = size;
    f.elements = type == FieldType::kByte ? size : 1;
    f.elementSize = static_cast<uint16_t>(size / f.elements);
    return f;
  };
  tablefile::TableDecl d;
  d.fileName = fileName;
  d.recordLength = kResultsRecordLength;
  d.fields = {field(FieldType::kDate, 0, "UCH:DATA", 4), field(FieldType::kString, 4, "UCH:GRUPPA", 20),
              field(FieldType::kString, 24, "UCH:FAM", 60),
              field(FieldType::kByte, 84, "UCH:REST", kResultsRecordLength - 84)};
  const uint8_t flags = tablefile::kKeyDuplicates | tablefile::kKeyOptional | tablefile::kKeyNoCase;
  d.keys = {{std::nullopt, "UCH:DATA_KEY", flags, {{0, false}}},
            {std::nullopt, "UCH:GRUPPA_KEY", flags, {{1, false}}},
            {std::nullopt, "UCH:FAM_KEY", flags, {{2, false}}}};
  d.oem = true;
  d.create = true;
  return d;
}

}  // namespace kalvo::bench
