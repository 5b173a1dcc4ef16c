/*
 * Splits a given name at a "\!" into file and table name, fills in the defaults, and joins the two
 * again for reporting.
 */
#include "tablefile/table_name.h"

#include <filesystem>
#include <system_error>

namespace kalvo::tablefile {
namespace {

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool hasExtension(std::string_view fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = last.find_last_of('.');
  // A dot that starts the last component does not count: ".data" becomes ".data.TPS". Dots in
  // directory names were cut off above.
  return dot != std::string_view::npos && dot > 0;
}

}  // namespace

std::string upperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string TableName::reported() const {
  if (tableName == kDefaultTableName) return fileName;
  return fileName + "\\!" + tableName;
}

Error splitTableName(std::string_view given, TableName* out) {
  std::string file(given);
  std::string table;
  // The last "\!" whose left part is not a directory separates the table.
  for (size_t at = given.rfind("\\!"); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : given.rfind("\\!", at - 1)) {
    const std::string left(given.substr(0, at));
    // The search goes on to the left, so a later "\!" that was passed over stays part of the file
    // name.
    if (isDirectory(left)) continue;
    file = left;
    table = std::string(given.substr(at + 2));
    break;
  }
  // This must come before the extension is added, or an empty name would turn into ".TPS" and be
  // accepted.
  if (file.empty()) return Error::kInvalidFilename;
  if (!hasExtension(file)) file += kDefaultExtension;
  out->fileName = std::move(file);
  out->tableName = table.empty() ? std::string(kDefaultTableName) : upperCase(table);
  return Error::kOk;
}

}  // namespace kalvo::tablefile
