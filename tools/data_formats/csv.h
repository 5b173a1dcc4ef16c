// Comma-separated rows for spreadsheets: a field is quoted when it holds a
// comma, a quote, a line break or leading or trailing blanks; quotes inside
// are doubled. Rows end in "\r\n", as spreadsheets expect.
//
// Invariants:
//  1. parseCsvRow(csvRow(fields)) == fields for any fields.
//
// Thread rules: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kalvo::dataformats {

// Whether csvField(field) quotes field.
bool csvQuoted(std::string_view field);
std::string csvField(std::string_view field);
std::string csvRow(const std::vector<std::string>& fields);
// Splits one row (without its line end) back into fields.
std::vector<std::string> parseCsvRow(std::string_view row);

}  // namespace kalvo::dataformats
