#include "kalvo_data/reading.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "dictionary/data_access.h"
#include "kalvo_data/tool.h"
#include "platform/codepage.h"
#include "platform/fileio.h"
#include "tablefile/table_file.h"
#include "tablefile/table_name.h"

namespace kalvo::datatool {

using tablefile::Error;

ReadTable::ReadTable(const std::string& dir, dictionary::FileId file)
    : file_(file), path_(dataPath(dir, file)), decl_(declIn(dir, file)), record_(decl_.recordLength) {
  dictionary::clearRecord(file, record_.data());
  table_ = std::make_unique<tablefile::OpenTable>(decl_, record_.data(), &memos_);
}

ReadTable::~ReadTable() {
  if (table_->isOpen()) (void)table_->close();
}

bool ReadTable::open() {
  if (!platform::fileExists(path_)) {
    printError(path_ + " does not exist");
    return false;
  }
  const Error e = table_->open(dictionary::kOpenReadOnly);
  if (e == Error::kFileNotFound && holdsNoRecords(path_)) {
    absent_ = true;
    return true;
  }
  if (!tablefile::ok(e)) {
    printError(readFailure(*table_, e, "while opening"));
    return false;
  }
  return true;
}

bool holdsNoRecords(const std::string& path) {
  std::unique_ptr<tablefile::TableFile> tf;
  tablefile::TableFileOptions options;
  options.readOnly = true;
  if (!tablefile::ok(tablefile::TableFile::open(path, options, &tf))) return false;
  std::lock_guard lock(tf->mutex());
  tablefile::Record r;
  bool found = false;
  const Error e = tf->findNext("", &r, &found);
  (void)tf->endOperation();
  return tablefile::ok(e) && !found;
}

std::string readFailure(const tablefile::OpenTable& t, Error e, const char* when) {
  std::string line = t.decl().fileName + ": ";
  const tablefile::Check check = t.isOpen() ? t.errorCheck() : t.openCheck();
  if (e == Error::kFileSystemError && check == tablefile::Check::kSlotOrWriterLock) {
    // Other processes kept the file locked past the engine's wait: busy.
    return line + "File locked by another process (check " + std::to_string(static_cast<int>(check)) + ") " +
           when + "; try again in a moment";
  }
  if (e == Error::kFileSystemError && check != tablefile::Check::kNone) {
    return line + tablefile::kCorruptionText + " (check " + std::to_string(static_cast<int>(check)) + ") " +
           when + "; kalvo-data salvage saves the records that can still be read";
  }
  return line + tablefile::errorText(e) + " (" + std::to_string(tablefile::code(e)) + ") " + when;
}

std::string formatDate(const dictionary::Date& date) {
  if (date.empty()) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%02u.%02u.%04u", date.day, date.month, date.year());
  return text;
}

namespace {

Json elementValue(const tablefile::FieldDecl& field, const char* at) {
  switch (field.type) {
    case tablefile::FieldType::kString:
      return platform::ansiToUtf8(dictionary::trimmedText(at, field.elementSize));
    case tablefile::FieldType::kDate: {
      dictionary::Date d;
      std::memcpy(&d, at, sizeof d);
      return formatDate(d);
    }
    case tablefile::FieldType::kByte:
      return static_cast<unsigned char>(*at);
    default: {
      // Not used by the data files; shown as its bytes.
      Json bytes = Json::array();
      for (uint16_t i = 0; i < field.elementSize; ++i) bytes.push_back(static_cast<unsigned char>(at[i]));
      return bytes;
    }
  }
}

}  // namespace

Json fieldValue(const tablefile::FieldDecl& field, const char* image) {
  const char* at = image + field.offset;
  if (field.elements <= 1) return elementValue(field, at);
  Json list = Json::array();
  const uint16_t step = field.elementSize == 0 ? 1 : field.elementSize;
  for (uint16_t i = 0; i < field.elements; ++i) list.push_back(elementValue(field, at + i * step));
  return list;
}

std::string memoValue(const std::string& memo) {
  size_t n = memo.size();
  while (n > 0 && memo[n - 1] == ' ') --n;
  return platform::ansiToUtf8(std::string_view(memo).substr(0, n));
}

int keyByName(const tablefile::TableDecl& decl, const std::string& name) {
  const std::string wanted = tablefile::upperCase(name);
  for (size_t k = 0; k < decl.keys.size(); ++k) {
    const std::string& full = decl.keys[k].name;
    const std::string bare = full.substr(full.find(':') + 1);
    if (wanted == tablefile::upperCase(full) || wanted == tablefile::upperCase(bare)) {
      return static_cast<int>(k);
    }
  }
  return -1;
}

}  // namespace kalvo::datatool
