// BTree: the record tree of a table file over the pages that TreePages
// supplies: find exact, next and previous, insert with splitting, remove with
// freeing of empty pages, and the parent lookup that placement needs.
//
// Invariants of the tree (kept by every change, checked by the verifier):
//  1. Leaves (level 0) hold whole records in ascending key order; a non-leaf
//     page at level L has children at level L - 1, and each of its records is
//     a separator (length == key length) equal to the first key of the
//     subtree of its child.
//  2. The empty record is the very first record; so the leftmost separator
//     of every page on the leftmost path is the empty key. Other non-leaf
//     pages start with the first key of their subtree: nothing here relies on
//     an empty first separator.
//  3. After every change each page satisfies the split rule: it holds one
//     record, or its estimate is at most 15094 and, when above 4096, it holds
//     at most 20 records. A page of one record is never split.
//  4. A record is accepted only if a leaf holding it alone can be encoded (at
//     most 15104 bytes) and its key part is at most kMaxKeyLength bytes, so
//     that any two separators fit one non-leaf page: every page the tree makes
//     can be written, and splitting always ends.
//  5. Non-root pages are never empty; the root is never freed and keeps its
//     page number through root splits. Pages are never merged.
//
// Damage found while walking (a child of the wrong level, an empty non-leaf
// page, a find-next or find-previous whose answer does not lie past the key
// it started from) is reported through TreePages::fail(Check::kEntriesOverrun).
// So every walk makes progress: levels fall by one on each step down (a
// descent meets each page at most once and ends within 256 steps), and the
// keys a walk of find-next (find-previous) returns strictly rise (fall).
//
// Thread rules: used under the owning TableFile's mutex; holds no state of
// its own besides the TreePages pointer.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tablefile/error.h"
#include "tablefile/page.h"
#include "tablefile/record.h"

namespace kalvo::tablefile {

// Longest key part: two separators of this length fit one non-leaf page
// under the split limit (13 + 2 * (7531 + 9) = 15093).
inline constexpr uint32_t kMaxKeyLength = 7531;
// Longest record a leaf holds alone whatever its bytes (13 + 5 + 15086 =
// 15104); longer ones up to kMaxRecordLength only when they compress.
inline constexpr uint32_t kMaxPlainRecordLength = kMaxPageBytes - 18;

class TreePages {
 public:
  virtual ~TreePages() = default;
  // The page numbered number, read when not cached. The pointer stays valid
  // for the rest of the current tree operation.
  virtual Error page(PageNumber number, Page** out) = 0;
  // The same page as page() gives, or, when it is held only as its image
  // (the bytes on disk), that image undecoded: *out null and *image its
  // bytes, valid for the rest of the current tree operation. Otherwise
  // *image is empty.
  virtual Error pageOrImage(PageNumber number, Page** out, std::string_view* image) {
    *image = {};
    return page(number, out);
  }
  virtual void makeDirty(Page* page) = 0;
  // Takes a new page (already numbered with newNumber()) as dirty.
  virtual Page* adopt(std::unique_ptr<Page> page) = 0;
  virtual PageNumber newNumber() = 0;
  // The page left the tree (it is empty); it must not be used again.
  virtual void release(Page* page) = 0;
  virtual PageNumber rootNumber() = 0;
  // Records the failed check; returns kFileSystemError.
  virtual Error fail(Check check) = 0;
};

class BTree {
 public:
  explicit BTree(TreePages* pages) : pages_(pages) {}

  // Each sets *found; *out only when found. The empty record is never found.
  Error findExact(std::string_view key, Record* out, bool* found);
  // The leaf a find ended in and the keys whose descent reaches it: a
  // find-next of a key x with low <= x < high (find-previous: low < x <=
  // high; a bound that is missing does not limit) takes the same path
  // through the same pages, so while no page changes its answer is the
  // leaf's first record after x when the leaf has one (find-previous: its
  // last record before x), whatever the state of the tree.
  struct LeafSpan {
    Page* leaf = nullptr;  // null when no span was taken, or the leaf was searched as its image
    PageNumber number;     // the leaf's number, when a span was taken
    bool valid = false;    // a span was taken
    std::string low, high;
    bool hasLow = false, hasHigh = false;
    // The answer's place in leaf when it was searched decoded, else npos: a
    // step from that key is the place next to it (keys are in order).
    size_t index = Page::npos;
  };

  // *span (optional) gets the leaf holding the record found.
  Error findNext(std::string_view key, Record* out, bool* found, LeafSpan* span = nullptr);
  Error findPrevious(std::string_view key, Record* out, bool* found, LeafSpan* span = nullptr);

  // Check 824 for a record that could not be stored, 706 for a key already
  // there; both before anything changes. *span (optional) gets the leaf the
  // record went into and the keys whose descent reaches it, when the insert
  // split no page (else span->leaf is nullptr).
  Error insert(const Record& record, LeafSpan* span = nullptr);
  // Inserts record into leaf when that needs no split, the record can be
  // stored and its key is not there yet; else changes nothing and returns
  // false (insert() then gives the result). Requires: leaf is the leaf
  // record's descent reaches (a span of an insert or find since which no
  // page split, left the tree or changed its number). *near (optional):
  // the index of a record of leaf the new key may follow (the last one put
  // in through it; any index, or npos), set to the new record's index.
  bool insertInLeaf(Page* leaf, const Record& record, size_t* near = nullptr);
  // Whether a page split, left the tree or lost a first key (through
  // insert, replace or remove) since this BTree was made: the spans handed
  // out before may be wrong then.
  bool reshaped() const { return reshaped_; }
  // After an insert() that split pages: the leaf the record went into. It
  // keeps its number and the lower part of its keys; every other leaf keeps
  // its number and the keys whose descent reaches it (a separator enters a
  // parent inside the split leaf's range, and splits above move separators
  // between pages without changing any range). Null otherwise.
  std::optional<PageNumber> splitLeaf() const { return splitLeaf_; }
  // Replaces the record with the same key part, or inserts it.
  Error replace(const Record& record);
  // Sets *found; the empty record is never removed (found = false).
  Error remove(std::string_view key, bool* found);

  // Whether a record can be stored at all (invariant 4).
  static bool storable(const Record& record);

  // The page holding the child entry of page child (found by descending with
  // its first key): *parent and *index, or *parent = nullptr for the root.
  // Checks 1891 (no page of the parent's level on the way) and 1894 (that
  // page does not point at child).
  Error findParent(const Page& child, Page** parent, size_t* index);

 private:
  struct Step {
    Page* page;
    size_t index;  // child taken (non-leaf) or record position (leaf)
  };
  // The pages of one walk from the root, held in place: levels fall by one
  // on each step down and a level is a byte, so a walk takes at most 256
  // steps (a find allocates nothing for its path).
  class Path {
   public:
    static constexpr size_t kCapacity = 256;
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Step& operator[](size_t i) { return steps_[i]; }
    const Step& operator[](size_t i) const { return steps_[i]; }
    Step& back() { return steps_[size_ - 1]; }
    const Step& back() const { return steps_[size_ - 1]; }
    void clear() { size_ = 0; }
    // Requires: n <= size().
    void resize(size_t n) {
      assert(n <= size_);
      size_ = n;
    }
    // Requires: size() < kCapacity (a walk checks the levels it meets).
    void push_back(const Step& s) {
      assert(size_ < kCapacity);
      steps_[size_++] = s;
    }

   private:
    Step steps_[kCapacity];
    size_t size_ = 0;
  };
  enum class Descent { kAtOrBefore, kBefore };
  // A leaf held only as its image, searched without decoding it.
  struct LeafImage {
    std::string_view bytes;  // empty: the leaf is path.back().page
    PageNumber number;
  };
  // With image, a leaf held only as its image is not decoded: path.back()
  // then has a null page and *image says where it is.
  Error descend(std::string_view key, Descent how, Path* path, LeafImage* image = nullptr);
  // Requires: path.back().page is the leaf, or null and leaf its number.
  static void spanOf(const Path& path, LeafSpan* span, PageNumber leaf = PageNumber{});
  Error child(Page* parent, size_t index, Page** out);
  // The page numbered number at level (negative: any level, the root); a
  // leaf held only as its image goes to *image when image is given.
  Error open(PageNumber number, int level, Page** out, LeafImage* image);
  // The search of how in the leaf image; *out only when found.
  Error searchImage(const LeafImage& image, std::string_view key, Page::Search how, Record* out, bool* found);
  // *out views a leaf: valid until that page changes.
  Error leftmostRecord(Path* path, size_t depth, RecordView* out);
  Error rightmostRecord(Path* path, size_t depth, RecordView* out);
  // Splits path[depth] as the split rule asks and settles every page above.
  Error settle(Path* path, size_t depth);
  Error splitInto(Page* page, std::vector<Page*>* pieces);
  void replaceSeparator(Page* parent, size_t index, std::string_view key);

  TreePages* pages_;
  bool reshaped_ = false;
  std::optional<PageNumber> splitLeaf_;
};

// The split rule (invariant 3).
bool needsSplit(const Page& page);

}  // namespace kalvo::tablefile
