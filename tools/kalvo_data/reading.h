// Reading the data files for the read-only commands: a table opened read
// only on buffers of its own, and each field of a record decoded for output.
//
// Invariants:
//  1. ReadTable opens with read-only deny-none access, so the program and
//     other tools may keep working on the file; it never creates a file.
//  2. Decoded text is UTF-8 without trailing spaces; dates are
//     "day.month.year" ("" for no date); arrays are lists.
//
// Thread rules: one thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data_formats/ansi_text.h"
#include "dictionary/record_layouts.h"
#include "kalvo_data/output.h"
#include "tablefile/open_table.h"

namespace kalvo::datatool {

class ReadTable {
 public:
  explicit ReadTable(const std::string& dir, dictionary::FileId file);
  ReadTable(const ReadTable&) = delete;
  ReadTable& operator=(const ReadTable&) = delete;
  ~ReadTable();

  // Opens the table; on failure prints why and returns false. A file that
  // holds no record at all (its creation was cut short: the program creates
  // the table at its next open) opens as absent(): it reads as empty.
  bool open();
  bool absent() const { return absent_; }
  tablefile::OpenTable& table() { return *table_; }
  const tablefile::TableDecl& decl() const { return decl_; }
  const char* record() const { return record_.data(); }
  char* record() { return record_.data(); }  // e.g. a key value to start from
  const std::vector<std::string>& memos() const { return memos_; }

 private:
  dictionary::FileId file_;
  std::string path_;
  tablefile::TableDecl decl_;
  std::vector<char> record_;
  std::vector<std::string> memos_;
  std::unique_ptr<tablefile::OpenTable> table_;
  bool absent_ = false;
};

// Whether the table file at path holds no record but the empty one (a new
// file, one of zeros, or one whose first commit never finished).
bool holdsNoRecords(const std::string& path);

// The line for a read of t that failed with e: the error's text and code,
// for damage found inside the file the check's number and the advice to
// salvage it, for a file other processes kept locked (check 1013) that it
// is busy.
std::string readFailure(const tablefile::OpenTable& t, tablefile::Error e, const char* when = "while reading");

// "05.03.2024"; "" for no date.
std::string formatDate(const dictionary::Date& date);
// The bytes of a text field or memo without the spaces that pad it.
std::string_view withoutPadding(const char* at, size_t width);
// The value of field in a record image whose text is in page appended to
// out as JSON: text and dates as strings, numbers as numbers, arrays as
// lists. Compact when indent < 0; else in the JSON library's pretty form
// (two spaces a level) for a value whose line starts indent spaces in.
void appendFieldJson(const tablefile::FieldDecl& field, const char* image, int indent, dataformats::TextPage page,
                     Output* out);
// The value of field in a record image whose text is in page as the text of
// a CSV cell: text and dates as they are, numbers and arrays as JSON.
void appendFieldText(const tablefile::FieldDecl& field, const char* image, dataformats::TextPage page,
                     std::string* out);
// A memo in page for output (UTF-8, trailing spaces dropped), as it is or as
// a JSON string.
void appendMemoText(std::string_view memo, dataformats::TextPage page, std::string* out);
void appendMemoJson(std::string_view memo, dataformats::TextPage page, Output* out);

// The key of decl named name ("UCH:FAM_KEY" or "FAM_KEY", any case); -1 when
// none.
int keyByName(const tablefile::TableDecl& decl, const std::string& name);

}  // namespace kalvo::datatool
