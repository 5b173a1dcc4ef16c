/*
 * Opens data files read only and turns the bytes of their records into JSON or plain text. A
 * ReadTable owns the record buffer and memo strings that its table fills, and the append functions
 * decode fields from such a buffer. The JSON code is a template over its sink, so Output and
 * std::string share one path: room() hands out space, the text is written there, and grow() must
 * set the end before the next append.
 */
#include "kalvo_data/reading.h"

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "data_formats/ansi_text.h"
#include "dictionary/data_access.h"
#include "kalvo_data/tool.h"
#include "platform/fileio.h"
#include "tablefile/table_file.h"
#include "tablefile/table_name.h"

namespace kalvo::datatool {

using tablefile::Error;

// decl_ is declared before record_ in the class, so recordLength is ready when the buffer is
// sized. The table gets that buffer's raw address, so record_ must not be resized later.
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
  // The path was just seen to exist, so the file itself is searched before it counts as empty; if
  // it holds a record or cannot be read, the error is reported below.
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
  // Declared after tf, so the mutex is released before tf is destroyed.
  std::lock_guard lock(tf->mutex());
  tablefile::Record r;
  bool found = false;
  const Error e = tf->findNext("", &r, &found);
  (void)tf->endOperation();
  // A failed search also gives false, so an unreadable file is not passed off as empty.
  return tablefile::ok(e) && !found;
}

std::string readFailure(const tablefile::OpenTable& t, Error e, const char* when) {
  std::string line = t.decl().fileName + ": ";
  const tablefile::Check check = t.isOpen() ? t.errorCheck() : t.openCheck();
  // Must come before the general test: this check is not kNone either, and a busy file would be
  // reported as damaged.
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

// The output of the JSON forms below: an Output, or a string through
// StringOut (room() there grows the string, grow() cuts it back).
class StringOut {
 public:
  explicit StringOut(std::string* s) : s_(s) {}
  // Unlike Output::room(), this counts the n bytes as text at once, so without a grow() the unused
  // ones would stay in the string as zeros.
  char* room(size_t n) {
    const size_t at = s_->size();
    s_->resize(at + n);
    return s_->data() + at;
  }
  void grow(const char* end) { s_->resize(static_cast<size_t>(end - s_->data())); }
  void append(std::string_view text) { s_->append(text); }
  void append(char c) { s_->push_back(c); }

 private:
  std::string* s_;
};

template <typename Out>
void appendNumber(unsigned value, Out* out) {
  // The largest 32-bit value, 4294967295, has 10 digits, so 12 bytes suffice and to_chars cannot
  // fail.
  char* const at = out->room(12);
  out->grow(std::to_chars(at, at + 12, value).ptr);
}

template <typename Out>
void newLine(int indent, Out* out) {
  char* const at = out->room(static_cast<size_t>(indent) + 1);
  *at = '\n';
  std::memset(at + 1, ' ', static_cast<size_t>(indent));
  out->grow(at + 1 + indent);
}

// A list of count values as JSON; item(i, indent) appends the i-th.
template <typename Out, typename Item>
void appendList(size_t count, int indent, Out* out, Item item) {
  if (count == 0) {
    out->append("[]");
    return;
  }
  out->append('[');
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out->append(',');
    if (indent >= 0) newLine(indent + 2, out);
    // A negative indent is passed on unchanged: -1 + 2 would be 1 and switch a nested list to the
    // pretty form. With indent 2, items start at column 4 and the closing bracket at 2.
    item(i, indent < 0 ? indent : indent + 2);
  }
  if (indent >= 0) newLine(indent, out);
  out->append(']');
}

template <typename Out>
void appendJsonText(std::string_view text, dataformats::TextPage page, Out* out) {
  // room() may move the buffer, so text must not point into out.
  out->grow(dataformats::writeJsonString(text, page, out->room(dataformats::jsonStringRoom(text.size()))));
}

template <typename Out>
void appendElementJson(const tablefile::FieldDecl& field, const char* at, int indent, dataformats::TextPage page,
                       Out* out) {
  switch (field.type) {
    case tablefile::FieldType::kString:
      appendJsonText(withoutPadding(at, field.elementSize), page, out);
      return;
    case tablefile::FieldType::kDate: {
      dictionary::Date d;
      std::memcpy(&d, at, sizeof d);
      out->append('"');
      out->append(formatDate(d));
      out->append('"');
      return;
    }
    case tablefile::FieldType::kByte:
      // Without the cast a byte of 200 would be negative where char is signed, and print as
      // 4294967240.
      appendNumber(static_cast<unsigned char>(*at), out);
      return;
    default:
      // Not used by the data files; shown as its bytes.
      appendList(field.elementSize, indent, out, [&](size_t i, int) {
        appendNumber(static_cast<unsigned char>(at[i]), out);
      });
  }
}

template <typename Out>
void fieldJson(const tablefile::FieldDecl& field, const char* image, int indent, dataformats::TextPage page,
               Out* out) {
  const char* at = image + field.offset;
  if (field.elements <= 1) {
    appendElementJson(field, at, indent, page, out);
    return;
  }
  // An element size of 0 steps one byte at a time; with a step of 0 each element would show the
  // first one's bytes.
  const uint16_t step = field.elementSize == 0 ? 1 : field.elementSize;
  appendList(field.elements, indent, out,
             [&](size_t i, int inner) { appendElementJson(field, at + i * step, inner, page, out); });
}

}  // namespace

// A memo of 1,000 bytes is mostly the spaces that pad it: 64 bytes at a
// time, then 16 with the last byte that is not a space found from their
// mask, or 8, then one.
std::string_view withoutPadding(const char* at, size_t width) {
#if defined(__SSE2__)
  const __m128i spaces = _mm_set1_epi8(' ');
  // Bit i is set when byte i of the 16 bytes ending at end is a space; end must be at least 16.
  const auto spaceMask = [&](size_t end) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + end - 16));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, spaces)));
  };
  while (width >= 64 &&
         (spaceMask(width) & spaceMask(width - 16) & spaceMask(width - 32) & spaceMask(width - 48)) == 0xFFFF) {
    width -= 64;
  }
  while (width >= 16) {
    // The inversion also sets the upper 16 bits; unmasked, a block of spaces would never give 0.
    const unsigned notSpace = ~spaceMask(width) & 0xFFFF;
    // For width 32 with the last other byte at 20, the block covers 16 to 31, bit 4 is the highest
    // set, bit_width gives 5, and the result is 32 - 16 + 5 = 21 bytes.
    if (notSpace != 0) return std::string_view(at, width - 16 + static_cast<size_t>(std::bit_width(notSpace)));
    width -= 16;
  }
#else
  // Eight equal bytes, so the comparison holds in either byte order.
  constexpr uint64_t kSpaces = 0x2020202020202020ull;
  uint64_t word;
  while (width >= 8 && (std::memcpy(&word, at + width - 8, 8), word == kSpaces)) width -= 8;
#endif
  while (width > 0 && at[width - 1] == ' ') --width;
  // The view points into the caller's bytes and is good only while they stay unchanged.
  return std::string_view(at, width);
}

void appendFieldJson(const tablefile::FieldDecl& field, const char* image, int indent, dataformats::TextPage page,
                     Output* out) {
  fieldJson(field, image, indent, page, out);
}

void appendFieldText(const tablefile::FieldDecl& field, const char* image, dataformats::TextPage page,
                     std::string* out) {
  const char* at = image + field.offset;
  if (field.type == tablefile::FieldType::kString && field.elements <= 1) {
    dataformats::appendUtf8(withoutPadding(at, field.elementSize), page, out);
  } else if (field.type == tablefile::FieldType::kDate && field.elements <= 1) {
    dictionary::Date d;
    std::memcpy(&d, at, sizeof d);
    out->append(formatDate(d));
  } else {
    // Numbers and arrays: their compact JSON.
    StringOut json(out);
    // Indent -1 keeps the value on one line, nested lists included.
    fieldJson(field, image, -1, page, &json);
  }
}

void appendMemoText(std::string_view memo, dataformats::TextPage page, std::string* out) {
  dataformats::appendUtf8(withoutPadding(memo.data(), memo.size()), page, out);
}

void appendMemoJson(std::string_view memo, dataformats::TextPage page, Output* out) {
  appendJsonText(withoutPadding(memo.data(), memo.size()), page, out);
}

int keyByName(const tablefile::TableDecl& decl, const std::string& name) {
  const std::string wanted = tablefile::upperCase(name);
  for (size_t k = 0; k < decl.keys.size(); ++k) {
    const std::string& full = decl.keys[k].name;
    // Without a colon find() gives npos, and npos + 1 wraps to 0, so the whole name is kept. If
    // two keys share a bare name, the first declared wins.
    const std::string bare = full.substr(full.find(':') + 1);
    if (wanted == tablefile::upperCase(full) || wanted == tablefile::upperCase(bare)) {
      return static_cast<int>(k);
    }
  }
  return -1;
}

}  // namespace kalvo::datatool
