#include "kalvo_data/reading.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "data_formats/ansi_text.h"
#include "dictionary/data_access.h"
#include "kalvo_data/tool.h"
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

// Fields and memos come padded with spaces to their size: eight at a time.
std::string_view trimmed(const char* at, size_t width) {
  constexpr uint64_t kSpaces = 0x2020202020202020ull;
  uint64_t word;
  while (width >= 8 && (std::memcpy(&word, at + width - 8, 8), word == kSpaces)) width -= 8;
  while (width > 0 && at[width - 1] == ' ') --width;
  return std::string_view(at, width);
}

void appendNumber(unsigned value, std::string* out) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out->append(digits, static_cast<size_t>(end - digits));
}

void newLine(int indent, std::string* out) {
  out->push_back('\n');
  out->append(static_cast<size_t>(indent), ' ');
}

// A list of count values as JSON; item(i, indent) appends the i-th.
template <typename Item>
void appendList(size_t count, int indent, std::string* out, Item item) {
  if (count == 0) {
    out->append("[]");
    return;
  }
  out->push_back('[');
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out->push_back(',');
    if (indent >= 0) newLine(indent + 2, out);
    item(i, indent < 0 ? indent : indent + 2);
  }
  if (indent >= 0) newLine(indent, out);
  out->push_back(']');
}

void appendElementJson(const tablefile::FieldDecl& field, const char* at, int indent, std::string* out) {
  switch (field.type) {
    case tablefile::FieldType::kString:
      dataformats::appendJsonString(trimmed(at, field.elementSize), out);
      return;
    case tablefile::FieldType::kDate: {
      dictionary::Date d;
      std::memcpy(&d, at, sizeof d);
      out->push_back('"');
      out->append(formatDate(d));
      out->push_back('"');
      return;
    }
    case tablefile::FieldType::kByte:
      appendNumber(static_cast<unsigned char>(*at), out);
      return;
    default:
      // Not used by the data files; shown as its bytes.
      appendList(field.elementSize, indent, out, [&](size_t i, int) {
        appendNumber(static_cast<unsigned char>(at[i]), out);
      });
  }
}

}  // namespace

void appendFieldJson(const tablefile::FieldDecl& field, const char* image, int indent, std::string* out) {
  const char* at = image + field.offset;
  if (field.elements <= 1) {
    appendElementJson(field, at, indent, out);
    return;
  }
  const uint16_t step = field.elementSize == 0 ? 1 : field.elementSize;
  appendList(field.elements, indent, out,
             [&](size_t i, int inner) { appendElementJson(field, at + i * step, inner, out); });
}

void appendFieldText(const tablefile::FieldDecl& field, const char* image, std::string* out) {
  const char* at = image + field.offset;
  if (field.elements > 1) {
    appendFieldJson(field, image, -1, out);
  } else if (field.type == tablefile::FieldType::kString) {
    dataformats::appendUtf8(trimmed(at, field.elementSize), out);
  } else if (field.type == tablefile::FieldType::kDate) {
    dictionary::Date d;
    std::memcpy(&d, at, sizeof d);
    out->append(formatDate(d));
  } else {
    appendElementJson(field, at, -1, out);
  }
}

void appendMemoText(std::string_view memo, std::string* out) {
  dataformats::appendUtf8(trimmed(memo.data(), memo.size()), out);
}

void appendMemoJson(std::string_view memo, std::string* out) {
  dataformats::appendJsonString(trimmed(memo.data(), memo.size()), out);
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
