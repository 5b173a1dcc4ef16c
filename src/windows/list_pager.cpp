/*
 * Keeps a page of rows in step with a cursor that moves through a file in key order. The fills
 * start the cursor through start() and read through finishRead(), which reduces cursor errors to a
 * row, the end or a failure. The moves shift only the highlight until it meets an edge of the
 * page; then appendAfterLast() or prependBeforeFirst() brings in one row, using at_ to tell
 * whether the cursor already stands there. Fills and moves clear failure_ when they begin, so
 * failure() has to be read before the next one.
 */
#include "windows/list_pager.h"

#include <algorithm>
#include <cmath>

namespace kalvo::windows {

namespace {

// The first code point of a UTF-8 text, folded to lower case for the Latin
// and Cyrillic letters; 0 for an empty text.
char32_t firstFolded(const std::string& s) {
  if (s.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  char32_t c = p[0];
  // Decodes the first character only. The bytes D0 90 give (0x10 << 6) | 0x10 = 0x410, a Cyrillic
  // capital that folds to 0x430 below. A sequence cut short keeps its lead byte as the value.
  if (c >= 0xC0 && c < 0xE0 && s.size() >= 2) {
    c = ((c & 0x1F) << 6) | (p[1] & 0x3F);
  } else if (c >= 0xE0 && c < 0xF0 && s.size() >= 3) {
    c = ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  } else if (c >= 0xF0 && s.size() >= 4) {
    c = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= U'А' && c <= U'Я') return c + 32;
  // This letter lies outside the range above, and its lower case is 80 further on, not 32.
  if (c == U'Ё') return U'ё';
  return c;
}

}  // namespace

bool sameFirstCharacter(const std::string& a, const std::string& b) {
  const char32_t x = firstFolded(a);
  return x != 0 && x == firstFolded(b);
}

ListPager::ListPager(KeyCursor& cursor, RowFormat format) : cursor_(cursor), format_(std::move(format)) {}

// Takes effect at the next fill; rows already on the page stay until then, so a resize needs
// refill() afterwards.
void ListPager::setPageSize(int rows) { pageSize_ = std::max(1, rows); }

const ListRow* ListPager::current() const {
  if (highlighted_ < 1 || highlighted_ > static_cast<int>(rows_.size())) return nullptr;
  return &rows_[static_cast<size_t>(highlighted_ - 1)];
}

void ListPager::changed() { ++generation_; }

// The record buffer is turned into a row before any further cursor call. A failure clears at_,
// which makes the next append or prepend position the cursor afresh.
ListPager::Read ListPager::finishRead(Error e, ListRow* row) {
  if (e == Error::kRecordNotAvailable) return Read::kEnd;  // the traversal stays where it was
  if (tablefile::ok(e)) {
    ++rowsRead_;
    *row = ListRow{};
    format_.read(*row);
    e = cursor_.position(&row->handle);
    if (tablefile::ok(e)) {
      at_ = row->handle;
      return Read::kRow;
    }
  }
  failure_ = Failure::kRead;
  error_ = e;
  at_.clear();
  return Read::kFailed;
}

ListPager::Read ListPager::readNext(ListRow* row) { return finishRead(cursor_.next(), row); }
ListPager::Read ListPager::readPrevious(ListRow* row) { return finishRead(cursor_.previous(), row); }

// Takes the result of a cursor start call that has already run. Even success leaves at_ empty,
// since no entry has been read from the new position yet.
bool ListPager::start(Error e) {
  at_.clear();
  if (tablefile::ok(e)) return true;
  failure_ = Failure::kPosition;
  error_ = e;
  return false;
}

// Needs at least one row, since it works from rows_.back(). It neither trims the page nor moves
// the highlight; the callers do that.
ListPager::Read ListPager::appendAfterLast() {
  const std::string last = rows_.back().handle;
  ListRow row;
  if (at_ != last) {
    if (!start(cursor_.toPosition(last))) return Read::kFailed;
    Read r = readNext(&row);
    if (r != Read::kRow) return r;
    if (row.handle != last) {  // the last row's record is gone: this follows it
      rows_.push_back(std::move(row));
      return Read::kRow;
    }
  }
  Read r = readNext(&row);
  if (r == Read::kRow) rows_.push_back(std::move(row));
  return r;
}

ListPager::Read ListPager::prependBeforeFirst() {
  const std::string first = rows_.front().handle;
  ListRow row;
  if (at_ != first) {
    if (!start(cursor_.toPosition(first))) return Read::kFailed;
    Read r = readPrevious(&row);
    if (r != Read::kRow) return r;
    if (row.handle != first) {
      rows_.insert(rows_.begin(), std::move(row));
      return Read::kRow;
    }
  }
  Read r = readPrevious(&row);
  if (r == Read::kRow) rows_.insert(rows_.begin(), std::move(row));
  return r;
}

// Reads a page forward from the position just started; the row read first
// is highlighted, and a short page is completed with the rows before it.
bool ListPager::fillForward(int highlight) {
  changed();
  rows_.clear();
  highlighted_ = 0;
  ListRow row;
  while (static_cast<int>(rows_.size()) < pageSize_) {
    Read r = readNext(&row);
    if (r == Read::kFailed) return false;
    if (r == Read::kEnd) break;
    rows_.push_back(std::move(row));
  }
  if (rows_.empty()) return true;
  highlighted_ = std::min(highlight, static_cast<int>(rows_.size()));
  // Each prepended row pushes the highlighted one down, so the highlight moves with it: with a
  // page of 3 and a single row read forward, two prepends take it from 1 to 3.
  while (static_cast<int>(rows_.size()) < pageSize_) {
    Read r = prependBeforeFirst();
    if (r == Read::kFailed) return false;
    if (r == Read::kEnd) break;
    ++highlighted_;
  }
  return true;
}

bool ListPager::fillFromStart() {
  failure_ = Failure::kNone;
  if (!start(cursor_.toStart())) return false;
  return fillForward(1);
}

bool ListPager::fillFromEnd() {
  failure_ = Failure::kNone;
  changed();
  // A backward read straight after toStart() yields the last entry of the key, so the page is
  // collected last row first and reversed below.
  if (!start(cursor_.toStart())) return false;
  rows_.clear();
  highlighted_ = 0;
  ListRow row;
  while (static_cast<int>(rows_.size()) < pageSize_) {
    Read r = readPrevious(&row);
    if (r == Read::kFailed) return false;
    if (r == Read::kEnd) break;
    rows_.push_back(std::move(row));
  }
  std::reverse(rows_.begin(), rows_.end());
  highlighted_ = static_cast<int>(rows_.size());
  return true;
}

bool ListPager::fillFromBufferValue() {
  failure_ = Failure::kNone;
  if (!start(cursor_.toBufferValue())) return false;
  if (!fillForward(1)) return false;
  if (rows_.empty()) return fillFromEnd();  // nothing at or after the value
  return true;
}

bool ListPager::fillAround(const std::string& handle, int screenRow) {
  failure_ = Failure::kNone;
  changed();
  screenRow = std::clamp(screenRow, 1, pageSize_);
  // Uses handle before rows_ is cleared, because a caller may pass a reference to a handle inside
  // the page.
  if (!start(cursor_.toPosition(handle))) return false;
  ListRow center;
  Read r = readNext(&center);
  if (r == Read::kFailed) return false;
  if (r == Read::kEnd) return fillFromEnd();
  rows_.clear();
  rows_.push_back(std::move(center));
  int above = 0;
  // The first two loops aim at screenRow; the next two complete a short page from whichever side
  // still has entries. With a page of 5, screenRow 1 and the last entry but one, one row comes
  // from below and three from above, so the highlight ends on row 4.
  while (static_cast<int>(rows_.size()) - above < pageSize_ - (screenRow - 1)) {
    r = appendAfterLast();
    if (r == Read::kFailed) return false;
    if (r == Read::kEnd) break;
  }
  while (above < screenRow - 1) {
    r = prependBeforeFirst();
    if (r == Read::kFailed) return false;
    if (r == Read::kEnd) break;
    ++above;
  }
  while (static_cast<int>(rows_.size()) < pageSize_) {
    r = appendAfterLast();
    if (r == Read::kFailed) return false;
    if (r == Read::kEnd) break;
  }
  while (static_cast<int>(rows_.size()) < pageSize_) {
    r = prependBeforeFirst();
    if (r == Read::kFailed) return false;
    if (r == Read::kEnd) break;
    ++above;
  }
  highlighted_ = above + 1;
  return true;
}

bool ListPager::refill() {
  const ListRow* row = current();
  if (row == nullptr) return fillFromStart();
  const std::string handle = row->handle;
  return fillAround(handle, highlighted_);
}

bool ListPager::down() {
  failure_ = Failure::kNone;
  if (rows_.empty()) return true;
  if (highlighted_ < static_cast<int>(rows_.size())) {
    ++highlighted_;
    return true;
  }
  Read r = appendAfterLast();
  if (r == Read::kFailed) return false;
  if (r == Read::kRow) {
    changed();
    if (static_cast<int>(rows_.size()) > pageSize_) rows_.erase(rows_.begin());
    highlighted_ = static_cast<int>(rows_.size());
  }
  return true;
}

bool ListPager::up() {
  failure_ = Failure::kNone;
  if (rows_.empty()) return true;
  if (highlighted_ > 1) {
    --highlighted_;
    return true;
  }
  Read r = prependBeforeFirst();
  if (r == Read::kFailed) return false;
  if (r == Read::kRow) {
    changed();
    if (static_cast<int>(rows_.size()) > pageSize_) rows_.pop_back();
    highlighted_ = 1;
  }
  return true;
}

bool ListPager::pageDown() {
  // Steps within the page cost no reads: with a full page of 12, starting on row 1 needs one new
  // row, starting on row 12 needs twelve.
  for (int i = 0; i < pageSize_; ++i) {
    if (!down()) return false;
  }
  return true;
}

bool ListPager::pageUp() {
  for (int i = 0; i < pageSize_; ++i) {
    if (!up()) return false;
  }
  return true;
}

void ListPager::select(int row) {
  if (row >= 1 && row <= static_cast<int>(rows_.size())) highlighted_ = row;
}

void ListPager::removeCurrent() {
  if (current() == nullptr) return;
  changed();
  rows_.erase(rows_.begin() + (highlighted_ - 1));
  // The row that moves up takes the highlight; if the last row was removed the highlight falls
  // back by one, to 0 on an empty page.
  if (highlighted_ > static_cast<int>(rows_.size())) highlighted_ = static_cast<int>(rows_.size());
}

bool ListPager::locate(const std::string& typed) {
  failure_ = Failure::kNone;
  if (!rows_.empty()) {
    // Steps first and compares after, so repeating a character walks through its group. If the
    // step goes from 4.3 to 5.1, a typed 4 no longer matches and the search restarts at 4.1.
    if (!down()) return false;
    const ListRow* row = current();
    if (row != nullptr && sameFirstCharacter(row->locator, typed)) return true;
  }
  format_.setLocator(typed);
  return fillFromBufferValue();
}

bool ListPager::recount(uint32_t* count) {
  failure_ = Failure::kNone;
  *count = 0;
  (void)cursor_.fast(true);
  uint32_t n = 0;
  bool ok = start(cursor_.toStart());
  ListRow first;
  ListRow last;
  bool any = false;
  while (ok) {
    // Reads the cursor directly, not through finishRead(), so rowsRead_ and the page stay
    // untouched; at_ is cleared below because the cursor has left the page.
    Error e = cursor_.next();
    if (e == Error::kRecordNotAvailable) break;
    if (!tablefile::ok(e)) {
      failure_ = Failure::kRead;
      error_ = e;
      ok = false;
      break;
    }
    if (n == 0) format_.read(first);
    ++n;
    any = true;
  }
  if (ok && any) {
    ok = start(cursor_.toStart());
    if (ok) {
      Error e = cursor_.previous();
      if (tablefile::ok(e)) {
        format_.read(last);
      } else {
        failure_ = Failure::kRead;
        error_ = e;
        ok = false;
      }
    }
  }
  at_.clear();
  (void)cursor_.fast(false);
  // A failure keeps the earlier key range and leaves the count at 0.
  if (!ok) return false;
  *count = n;
  haveKeyRange_ = any;
  lowest_ = any ? first.key : 0;
  highest_ = any ? last.key : 0;
  return true;
}

int ListPager::thumb(int range) const {
  const ListRow* row = current();
  if (!haveKeyRange_ || row == nullptr || range <= 0 || !(highest_ > lowest_)) return 0;
  const double f = (row->key - lowest_) / (highest_ - lowest_);
  // A row added since the recount can lie outside the range, hence the clamp. With keys from 257
  // to 1281 and range 100, a row with key 513 gives 25.
  return std::clamp(static_cast<int>(std::lround(f * range)), 0, range);
}

bool ListPager::setThumb(int value, int range) {
  if (range <= 0 || value <= 0 || !haveKeyRange_) return fillFromStart();
  // Goes to the last page directly: positioning at the highest key would highlight the first of
  // several entries sharing it, not the last.
  if (value >= range) return fillFromEnd();
  failure_ = Failure::kNone;
  format_.setKey(lowest_ + (highest_ - lowest_) * value / range);
  return fillFromBufferValue();
}

}  // namespace kalvo::windows
