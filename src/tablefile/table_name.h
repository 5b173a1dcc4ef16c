// Table names as callers give them: a file name, optionally followed by "\!"
// and the name of a table inside that file.
//
// Invariants:
//  1. tableName is upper case and never empty ("UNNAMED" when none is given).
//  2. fileName has an extension: ".TPS" is added when its last path component
//     has none.
//  3. A "\!" whose left part is an existing directory does not separate a
//     table name; it belongs to the file name.
//
// Thread rules: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "tablefile/error.h"

namespace kalvo::tablefile {

inline constexpr const char* kDefaultTableName = "UNNAMED";
inline constexpr const char* kDefaultExtension = ".TPS";

struct TableName {
  std::string fileName;   // with the default extension added when missing
  std::string tableName;  // upper case
  // The name reported back: fileName, then "\!" and the table name unless it
  // is "UNNAMED".
  std::string reported() const;
};

// Splits given into file and table name. Returns kInvalidFilename (45) when
// the file name is empty.
Error splitTableName(std::string_view given, TableName* out);

// Upper case of ASCII letters only (table names are stored in this form).
std::string upperCase(std::string_view text);

}  // namespace kalvo::tablefile
