// One page of the record tree in memory, and its encoding to and from the
// bytes of a page on disk (page_format.h gives the layout).
//
// In memory a page is one buffer holding the records' bytes back to back in
// key order, and a table of one slot per record (offset in the buffer,
// length, key length, child page number, head). Searches are binary searches
// over the slots; insert and erase move the bytes behind the place within the
// buffer; a split copies the tail into the new page once.
//
// Every key of the page starts with the same prefix_ bytes (those of slot
// 0). A slot's head is the next 4 key bytes after them, big-endian and
// zero-padded: two heads that differ order their keys as the keys' bytes
// do, so a search compares heads and reads a key's bytes only where the
// heads are equal. The prefix only shrinks as keys come in (a new first or
// last key; then every head is made again); an erase keeps it; a split and a
// decode take the longest one.
//
// Invariants:
//  1. Records are kept in ascending key order (compareKeys) with unique keys.
//     Slot i's bytes start where slot i - 1's end (slot 0 at offset 0), and
//     the buffer's used size is the sum of the lengths.
//  2. sizeEstimate() is always 13 + sum(len + 5) over the records, plus 4 per
//     record when level() > 0; it never falls below the encoded size.
//  3. In a non-leaf page every record is a separator (length == key length)
//     and has a child page number.
//  4. memoryUse() is what the page holds: the object, the buffer's capacity
//     and the slot table's capacity.
//  5. Every key is at least prefix_ bytes long and starts with slot 0's
//     first prefix_ bytes; every slot's head is headOf(its key, prefix_).
//
// A RecordView from record() points into the buffer: any change of the page
// (insert, erase, splitOff, moveAllTo) invalidates every view of it. Copy
// what must outlive the change (Record, std::string) first.
//
// Thread rules: a Page is owned by the page cache of one TableFile and used
// under that file's mutex only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

  size_t count() const { return slots_.size(); }
  // Requires: index < count(). Valid until the page changes.
  RecordView record(size_t index) const;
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

  // Inserts a copy of record with a new key; returns its index. record may
  // view this page's own bytes. Requires: the key is not in the page
  // (callers check first and report 706) and the record is at most 65535
  // bytes; otherwise returns npos and the page is unchanged.
  size_t insert(RecordView record, PageNumber child = PageNumber{0});
  void erase(size_t index);
  // Moves the records [from, count) into a new page numbered number at the
  // same level and returns it.
  std::unique_ptr<Page> splitOff(size_t from, PageNumber number);
  // Moves every record into a new page numbered number (root split).
  std::unique_ptr<Page> moveAllTo(PageNumber number);

  uint32_t sizeEstimate() const { return estimate_; }
  // Bytes the page holds: the object, the buffer's and the slot table's
  // capacity (the page cache budgets by it).
  size_t memoryUse() const { return sizeof(Page) + capacity_ + slots_.capacity() * sizeof(Slot); }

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

  // The searches of a page answered from its image (the bytes decode()
  // takes) without building the page: the entries are walked through their
  // packed form, only the leading bytes of each record are expanded (its key
  // and what the next record may share) and the rest skipped, and only the
  // record found is copied out whole. Leaves are what this is for: a
  // separator's child is not reported.
  enum class Search { kExact, kFirstAfter, kLastBefore };
  enum class Walk {
    kWhole,     // every entry, checked as decode() checks the image
    kToAnswer,  // stops once the answer is known: for images known to decode
  };
  // The record decode() and then find(), firstAfter() or lastBefore() of key
  // would give: *found, and *out only when found (its buffer reused).
  // kWhole checks the whole image with the same check as decode() for the
  // same bytes. On failure *out is unchanged. kToAnswer gives the same
  // answer for an image that decodes; for one that does not it gives a
  // check or some answer (keys out of order are not looked for). Neither
  // reads outside bytes.
  static Error searchImage(std::string_view bytes, uint32_t areaUnits, std::string_view key, Search how, Walk walk,
                           Record* out, bool* found, Check* failed);
  // Whether bytes name a leaf (level 0); false for fewer than a header's bytes.
  // Asks for the first lines of bytes ahead of a search of them.
  static bool imageIsLeaf(std::string_view bytes);

  // Whole-object check for asserts and tests: order, estimate, separators.
  bool checkInvariants() const;

 private:
  struct Slot {
    uint32_t offset;     // in the buffer
    uint16_t length;     // record length
    uint16_t keyLength;
    PageNumber child;    // meaningful at level > 0 only
    uint32_t head;       // headOf(key, prefix_)
  };
  static constexpr size_t kHeadBytes = 4;

  // Key bytes [prefix, prefix + 4) as a big-endian number, the bytes past
  // the key's end read as zero.
  static uint32_t headOf(std::string_view key, size_t prefix);

  std::string_view keyAt(size_t index) const {
    const Slot& s = slots_[index];
    return std::string_view(bytes_.get() + s.offset, s.keyLength);
  }
  // Number of records whose key is < key (orEqual: <= key); *equal set
  // when a record's key equals key (left alone otherwise).
  size_t rank(std::string_view key, bool orEqual, bool* equal) const;
  // Takes the longest prefix the keys share and makes every head again.
  void refreshHeads();
  // Makes room for at least need buffer bytes, keeping the contents.
  void reserveBytes(uint32_t need);
  // Reallocates the buffer to exactly capacity bytes (>= used_).
  void reallocate(uint32_t capacity);

  PageNumber number_;
  uint8_t level_;
  uint32_t estimate_ = 13;
  uint16_t prefix_ = 0;  // bytes every key starts with (invariant 5)
  std::unique_ptr<char[]> bytes_;  // capacity_ bytes, used_ of them in use
  uint32_t used_ = 0;
  uint32_t capacity_ = 0;
  std::vector<Slot> slots_;
};

}  // namespace kalvo::tablefile
