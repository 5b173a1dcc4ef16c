/*
 * Turns cells into spreadsheet rows and back. Writing tests each cell for characters that need
 * quotes and joins the results with commas; reading undoes this in one pass over the row, with a
 * single flag for being inside quotes.
 */
#include "data_formats/csv.h"

namespace kalvo::dataformats {

bool csvQuoted(std::string_view field) {
  // Each character looked for by memchr: most cells hold none of them.
  for (const char c : {',', '"', '\n', '\r'}) {
    if (field.find(c) != std::string_view::npos) return true;
  }
  return !field.empty() && (field.front() == ' ' || field.back() == ' ');
}

std::string csvField(std::string_view field) {
  if (!csvQuoted(field)) return std::string(field);
  std::string out;
  out.reserve(field.size() + 8);
  out += '"';
  // The text up to and with each quote, then the quote once more.
  for (size_t at = 0;;) {
    const size_t quote = field.find('"', at);
    if (quote == std::string_view::npos) {
      out.append(field.substr(at));
      break;
    }
    out.append(field.substr(at, quote + 1 - at));
    out += '"';
    at = quote + 1;
  }
  out += '"';
  return out;
}

std::string csvRow(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    out += csvField(fields[i]);
  }
  out += "\r\n";
  return out;
}

std::vector<std::string> parseCsvRow(std::string_view row) {
  // The last element is the field being filled, so a comma just opens a new one: a, gives a and an
  // empty field.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    if (quoted) {
      // Inside quotes a pair stands for one quote and its second half is skipped: "x""y" gives
      // x"y.
      if (c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace kalvo::dataformats
