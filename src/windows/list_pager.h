// List paging: the rows a list window shows, read page by page from a file
// in key order through a KeyCursor. The pager owns the row buffer (for each
// visible row its cells and its position handle), the highlighted row, the
// step locator, the scroll thumb's key range and the recount. It never holds
// more than one page of rows, so a list opens and scrolls on a file of any
// size reading only what it shows.
//
// Rows and the record buffer:
//   every read lands in the thread's record buffer; RowFormat::read turns the
//   buffer into a ListRow (cells in column order, the key as a number for the
//   thumb, the locator field as text). A row keeps the handle by which the
//   record is read again.
//
// Where the traversal stands (cursor_): the handle of the entry the file's
// traversal read last, or none after a start call, a recount or a failure.
// A read next to that entry goes on from it; any other read first positions
// the traversal on the row it starts from, which costs one read of that row.
//
// Invariants:
//  1. rows().size() <= pageSize(); the rows are consecutive entries of the
//     key, in key order.
//  2. highlighted() is 0 exactly when rows() is empty, else 1..rows().size().
//  3. A failure other than the end of the file stops the operation at once;
//     failure() then tells what failed (a read, or positioning), and the rows
//     are those before the operation or the ones read so far.
//  4. The thumb range (lowest and highest key value) comes from the last
//     recount; before one, the thumb stays at 0.
//
// Thread rules: one pager per list window, on the window's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "windows/key_cursor.h"

namespace kalvo::windows {

// A date cell (day, month, year; all zero for none).
struct CellDate {
  uint8_t day = 0;
  uint8_t month = 0;
  uint16_t year = 0;
  bool operator==(const CellDate&) const = default;
};
// One cell before the column's picture formats it: nothing, a number, a
// Windows-1251 text or a date.
using ListCell = std::variant<std::monostate, int64_t, std::string, CellDate>;

struct ListRow {
  std::string handle;          // position handle of the record
  std::vector<ListCell> cells; // in column order
  double key = 0;              // the key value as a number (scroll thumb)
  std::string locator;         // the locator field as text (a number: its digits)
};

// What a list's definition supplies about its file's records.
struct RowFormat {
  // Fills cells, key and locator of row from the record buffer.
  std::function<void(ListRow& row)> read;
  // Sets the locator field in the record buffer to the typed character
  // (UTF-8; for a number: the digit's value, 0 for anything else) and the
  // later key components to their lowest values.
  std::function<void(const std::string& typed)> setLocator;
  // Sets the key fields in the record buffer to the key value nearest key
  // (inverse of ListRow::key, as far as whole values allow).
  std::function<void(double key)> setKey;
};

// What went wrong in the last operation.
enum class Failure { kNone, kRead, kPosition };

class ListPager {
 public:
  ListPager(KeyCursor& cursor, RowFormat format);

  // Rows that fit in the list (at least 1).
  void setPageSize(int rows);
  int pageSize() const { return pageSize_; }

  // Fills: from the first entry, the last page, the first entry at or after
  // the record buffer's key value, or around a handle (its record, or the
  // nearest one after it, on screen row screenRow when the rows allow).
  // Each answers false on a failure (see failure()).
  bool fillFromStart();
  bool fillFromEnd();
  bool fillFromBufferValue();
  bool fillAround(const std::string& handle, int screenRow);
  // Refills around the highlighted row keeping its place (the page after a
  // cancelled form, or a new page size); from the start when empty.
  bool refill();

  // Moves of the highlight; reading further rows at the page's ends.
  bool down();
  bool up();
  bool pageDown();
  bool pageUp();
  // The user highlighted a row of the page (1-based; out of range: ignored).
  void select(int row);

  // The step locator (typed: one character, UTF-8).
  bool locate(const std::string& typed);

  // Recount: fast reading, every entry of the key counted from the start,
  // the thumb's key range taken from the first and last entry. The record
  // buffer holds the last entry afterwards. Answers false on a read failure.
  bool recount(uint32_t* count);

  // The scroll thumb: the highlighted row's key between the lowest and the
  // highest key, as 0..range; and a thumb set by the user: the list
  // repositioned at the key value of that place.
  int thumb(int range) const;
  bool setThumb(int value, int range);

  const std::vector<ListRow>& rows() const { return rows_; }
  int highlighted() const { return highlighted_; }
  const ListRow* current() const;
  // Removes the highlighted row from the page (its record was deleted).
  void removeCurrent();

  Failure failure() const { return failure_; }
  Error error() const { return error_; }
  // Rows read from the file by paging (not by recount), for tests and
  // benchmarks; and a counter of page changes for callers that redisplay.
  int64_t rowsRead() const { return rowsRead_; }
  uint64_t generation() const { return generation_; }

 private:
  enum class Read { kRow, kEnd, kFailed };

  Read readNext(ListRow* row);
  Read readPrevious(ListRow* row);
  Read finishRead(Error e, ListRow* row);
  bool start(Error e);
  Read appendAfterLast();
  Read prependBeforeFirst();
  bool fillForward(int highlight);
  void changed();

  KeyCursor& cursor_;
  const RowFormat format_;
  int pageSize_ = 1;
  std::vector<ListRow> rows_;
  int highlighted_ = 0;
  std::string at_;        // handle the traversal read last; "" = unknown
  bool haveKeyRange_ = false;
  double lowest_ = 0;
  double highest_ = 0;
  Failure failure_ = Failure::kNone;
  Error error_ = Error::kOk;
  int64_t rowsRead_ = 0;
  uint64_t generation_ = 0;
};

// Case-blind comparison of the first character of two UTF-8 texts (Latin
// and Cyrillic letters fold to lower case).
bool sameFirstCharacter(const std::string& a, const std::string& b);

}  // namespace kalvo::windows
