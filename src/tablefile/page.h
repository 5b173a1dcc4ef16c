// One page of the record tree in memory, and its encoding to and from the
// bytes of a page on disk (page_format.h gives the layout).
//
// Invariants:
//  1. Records are kept in ascending key order (compareKeys) with unique keys,
//     in a balanced tree with subtree sizes: find, insert, erase and access by
//     index take logarithmic time.
//  2. sizeEstimate() is always 13 + sum(len + 5) over the records, plus 4 per
//     record when level() > 0; it never falls below the encoded size.
//  3. In a non-leaf page every record is a separator (length == key length)
//     and has a child page number.
//
// Thread rules: a Page is owned by the page cache of one TableFile and used
// under that file's mutex only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tablefile/error.h"
#include "tablefile/record.h"
#include "tablefile/types.h"

namespace kalvo::tablefile {

class Page {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  Page(PageNumber number, uint8_t level);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  PageNumber number() const { return number_; }
  void setNumber(PageNumber n) { number_ = n; }
  uint8_t level() const { return level_; }
  void setLevel(uint8_t level);  // keeps the estimate in step (4 per record)
  bool isLeaf() const { return level_ == 0; }

  size_t count() const;
  const Record& record(size_t index) const;
  PageNumber child(size_t index) const;
  void setChild(size_t index, PageNumber child);

  // Index of the record whose key equals key, or npos.
  size_t find(std::string_view key) const;
  // Index of the last record with key <= key (npos when all are greater).
  size_t lastAtOrBefore(std::string_view key) const;
  // Index of the last record with key < key (npos when none).
  size_t lastBefore(std::string_view key) const;
  // Index of the first record with key > key (npos when none).
  size_t firstAfter(std::string_view key) const;

  // Inserts a record with a new key; returns its index. Requires: the key is
  // not in the page (callers check first and report 706).
  size_t insert(Record record, PageNumber child = PageNumber{0});
  void erase(size_t index);
  // Moves the records [from, count) into a new page numbered number at the
  // same level and returns it.
  std::unique_ptr<Page> splitOff(size_t from, PageNumber number);
  // Moves every record into a new page numbered number (root split).
  std::unique_ptr<Page> moveAllTo(PageNumber number);

  uint32_t sizeEstimate() const { return estimate_; }
  // Heap bytes the decoded page holds, near enough for a cache budget: the
  // record bytes plus one tree node per record.
  size_t memoryUse() const;

  // Encodes the page (header, child array, entries, compressed when that
  // saves a unit, 0xB0 padding). On failure returns kFileSystemError and sets
  // *failed to 1659 or 1678.
  Error encode(std::string* out, Check* failed) const;

  // Size class (units) the page would take when encoded now; 0 on failure.
  // Same rules as encode().
  uint32_t encodedUnits() const;

  // Writes the page's current own offset into bytes it encoded earlier
  // under another number. The rest of the encoding does not depend on the
  // number, so for a leaf the result equals a fresh encode(); a non-leaf
  // page's child array may have changed meanwhile and needs encode().
  // Requires: bytes came from encode() of this page, unchanged since.
  void stampOwnOffset(std::string* bytes) const;

  // Decodes the bytes of a page read from an area of areaUnits units.
  // Checks 1477, 522, 530 and 1602; never reads outside bytes.
  static Error decode(std::string_view bytes, uint32_t areaUnits, PageNumber number,
                      std::unique_ptr<Page>* out, Check* failed);

  // Whole-object check for asserts and tests: order, estimate, separators.
  bool checkInvariants() const;

 private:
  struct Node;
  PageNumber number_;
  uint8_t level_;
  uint32_t estimate_ = 13;
  std::unique_ptr<Node> root_;
};

}  // namespace kalvo::tablefile
