// PageCache: the pages of one table file, keyed by page number in an
// open-addressing hash table. An entry holds its page decoded (a Page), encoded (its image: the
// page's bytes as written to disk, compressed), or both. Clean pages sit in
// a least-recently-used ring and dirty pages in a list (in the order they
// became dirty) until commit; the decoded forms sit in two more
// least-recently-used rings, one for clean and one for dirty pages, each with
// a budget of its own.
//
// The forms an entry holds (the function making each transition):
//
//   clean, decoded + image --trim(): decoded budget--> clean, image only
//   clean, image only --find()--> clean, decoded + image
//   clean, image only --findForm()--> the same (touched, not decoded), or,
//            short records and room in the decoded budget: decoded + image
//   clean, image not known to decode --findChecked(): a leaf of long
//            records--> the same, known to decode, or decoded (rule 7)
//   any clean --trim(): clean rule (4)--> gone
//   clean, decoded only (added without image) --trim(): decoded budget--> gone
//   clean --markDirty(): the page changes--> dirty, decoded only
//   clean --markMoved(): the page moves unchanged--> dirty, same forms
//   dirty, decoded only --trim(): dirty budget, encode()--> dirty, image only
//   dirty, image only --find()--> dirty, decoded + image
//   dirty, decoded + image --markDirty()--> dirty, decoded only
//   dirty, decoded only --encodeDirty()--> dirty, decoded + image
//   dirty --takeImage()--> dirty, image taken (decoded or nothing held)
//   dirty --settleDirty()--> clean, the bytes written as image
//
// Invariants:
//  1. Each page number is cached at most once; an entry is in exactly one of
//     the clean ring and the dirty list, and it is in the decoded ring of its
//     kind exactly when it holds a decoded page.
//  2. The map is a power of two of cells holding the entries themselves,
//     at most half of them used (a free cell has no ring link). Page p's
//     entry is reached probing up from home(p) one cell at a time
//     (wrapping) with no free cell on the way (erase() shifts the entries
//     after a freed cell back; a move relinks the entry's ring neighbours).
//     So a lookup reads the cells it probes and no other line. Nothing
//     depends on cell order, and entries move: no Entry address is kept
//     across a change of the map (Page addresses and held images stay put).
//  3. Every entry holds a decoded page, an image, or both (between
//     takeImage() and settleDirty() a dirty entry may hold neither). A held
//     image is current: a clean page's image is its bytes on disk at its
//     home; a dirty page's image is what encode() gives for its content,
//     but for the own offset, which takeImage() stamps. An image is known to
//     decode when it was decoded (a page read and checked, or any image once
//     find() decoded it) or made by encode() (dirty pages, the bytes a commit
//     wrote); one added by addImage() unchecked is not until find()
//     decodes it or findChecked() checks it. findForm() and findChecked()
//     hand out only images known to decode.
//  4. Dirty pages are never dropped by trim(); only dropAll(), erase() and
//     the commit remove them. trim() first takes the decoded forms down to
//     their budgets, least recently used first (a clean one is dropped, a
//     dirty one encoded and then dropped; a clean page added without an
//     image leaves the cache instead), then drops, while the clean pages
//     take at least the trim floor, the least recently used clean page if
//     they take the trim ceiling or more, or if the time since its last use
//     is at least four times the time since it was loaded divided by the
//     number of clean pages; otherwise it stops.
//  5. Time counts page accesses (find, findForm, add, markDirty, markMoved). A page
//     used at or after the last pin() keeps its decoded form and its entry,
//     so pointers handed out during one tree operation stay valid until the
//     next pin().
//  6. Bytes: a decoded page weighs Page::memoryUse() (taken when it is used
//     and again at trim() for the dirty pages used since the previous
//     operation, as those may have grown), an image its size. cleanBytes()
//     is the weight of the clean pages, both forms. Against the decoded
//     clean budget (decodedBytes()) a page of short records (below
//     kShortRecord bytes a record on average: key entries, separators)
//     counts a quarter of its memoryUse(): searched in its image it walks
//     many records, while a page of long rows decodes to many times its
//     image and its image is searched quickly, runs skipped whole.
//  7. Clean leaves of long records: a use of one is soon when fewer uses
//     of such leaves came since its last use than decoded forms of their
//     size fit the decoded budget (uses counted in page accesses, scaled
//     by the share of them that went to such leaves). While most recent
//     uses were soon (walks that come back to the leaves they read, in
//     turns), the first use of such a leaf read from the file decodes it;
//     otherwise it is checked and searched in its image (gets in no order,
//     whose decoded forms would be dropped unused). Later uses search
//     whatever form is held. Either form gives the same records and checks.
//
// Defaults: decoded clean pages 2 MiB, decoded dirty pages 16 MiB, clean
// pages (images and decoded forms) floor 24 MiB and ceiling 32 MiB. A full
// page decodes to up to 15 KiB and, with records of repeated bytes, encodes
// to a few KiB or less, so a table of some ten thousand pages stays cached
// whole as images and reading it in any key order reads each page from the
// file once, while the decoded forms take a few MiB.
//
// Thread rules: used under the owning TableFile's mutex only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tablefile/error.h"
#include "tablefile/page.h"
#include "tablefile/types.h"

namespace kalvo::tablefile {

class PageCache {
 public:
  static constexpr size_t kTrimFloor = size_t{24} << 20;
  static constexpr size_t kTrimCeiling = size_t{32} << 20;
  static constexpr size_t kDecodedBudget = size_t{2} << 20;
  static constexpr size_t kDirtyDecodedBudget = size_t{16} << 20;

  // The bounds of trim() in bytes (invariant 6). Requires: floor <= ceiling.
  struct Limits {
    size_t floor = kTrimFloor;      // clean pages, both forms
    size_t ceiling = kTrimCeiling;  // clean pages, both forms
    size_t decoded = kDecodedBudget;           // decoded clean pages
    size_t dirtyDecoded = kDirtyDecodedBudget;  // decoded dirty pages
  };

  PageCache() : PageCache(Limits{}) {}
  explicit PageCache(Limits limits);
  ~PageCache();
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // The cached page numbered p (touched), decoded from its image when only
  // that is held; nullptr when p is not cached, or when its image does not
  // decode (then *failed is the check and the entry stays as it was).
  Page* find(PageNumber p, Check* failed = nullptr);
  // The cached page numbered p (touched) in the form held: *page when it
  // is held decoded (*image empty), else its image in *image (*page null),
  // valid while the entry keeps it (invariant 5). A clean page of short
  // records held as its image only is decoded first while the decoded
  // budget is used to less than three quarters. False when p is not cached,
  // and when it is held as an image not yet known to decode (addImage():
  // find() decodes and checks it).
  bool findForm(PageNumber p, Page** page, std::string_view* image);
  // findForm() that, for a leaf of long records, first checks an image not
  // yet known to decode: by a whole walk of it (checkImage()), after which
  // it is known to decode and stays an image, or by decoding it (invariant
  // 7). False when p is not cached, when it is another page held as an
  // image not yet known to decode (find() decodes it), or when the check
  // fails: then *failed is the check decode() reports and the entry stays
  // as it was.
  bool findChecked(PageNumber p, Page** page, std::string_view* image, Check* failed);
  bool contains(PageNumber p) const;
  // Requires: page->number() not cached. image: the bytes page was decoded
  // from (its home bytes on disk), or empty.
  Page* addClean(std::unique_ptr<Page> page, std::string image = {});
  Page* addDirty(std::unique_ptr<Page> page);
  // A clean page as its image only (its home bytes on disk), decoded at its
  // first find() unless checked (the caller checked it as decode() does:
  // Page::searchImage's whole walk). Returns the image held.
  // Requires: p placed, not cached; image not empty.
  std::string_view addImage(PageNumber p, std::string image, bool checked = false);
  // Whether a page read from the disk as image is best held as its image
  // alone and searched in place: a leaf of long records (not short ones)
  // while such leaves are seldom used again soon (invariant 7).
  bool keepsAsImage(std::string_view image) const;
  // Whether image is a page of short records (invariant 6).
  static bool holdsShortRecords(std::string_view image);
  // The check decode() would report for image of areaUnits units
  // (Check::kNone when it decodes), by a whole walk of the image.
  static Check checkImage(std::string_view image, uint32_t areaUnits);
  // The page is about to change: it becomes dirty (it stays in place in the
  // dirty list when it is dirty already) and a held image is dropped.
  // Requires: page cached, decoded.
  void markDirty(Page* page);
  // The page goes to a new place with its content unchanged: it becomes
  // dirty and keeps its forms. Requires: p cached.
  void markMoved(PageNumber p);
  bool isDirty(PageNumber p) const;
  // Requires: from cached, to not cached. Sets the page's number too.
  void renumber(PageNumber from, PageNumber to);
  void erase(PageNumber p);
  void dropAll();

  // The size class (units) of dirty page p, from its image; a page without
  // one is encoded now and keeps the image. On failure returns
  // kFileSystemError with *failed as encode() sets it, and nothing changes.
  // Requires: p dirty.
  Error encodeDirty(PageNumber p, uint32_t* units, Check* failed);
  // Moves dirty page p's image to *out, encoded again first when the page
  // changed since, with its own offset set to p. Failures as encodeDirty().
  // Requires: p dirty and not taken since the last settleDirty(); after it
  // the cache is used only by settleDirty(), takeImage(), nextDirty*() and
  // dropAll() until the commit ends.
  Error takeImage(PageNumber p, std::string* out, Check* failed);
  // Moves every dirty page to the clean ring (most recent end, in dirty
  // order), as if each had just been read. written, when given, holds the
  // bytes written for each dirty page in dirty order; they become the
  // images. Without it a held image is kept, its own offset set.
  // Requires: each dirty page carries its final number and equals the bytes
  // now on disk at its home (a commit that completed).
  void settleDirty(std::vector<std::string>* written = nullptr);

  void pin();
  void trim();

  // The dirty page after page in dirty order (nullptr at the end; page ==
  // nullptr gives the first), decoded. Pages made dirty meanwhile are
  // visited too.
  Page* nextDirty(Page* page);
  // The same by number: the dirty page after the one numbered *after (the
  // first when after is nullptr) into *out; false at the end.
  bool nextDirtyNumber(const PageNumber* after, PageNumber* out) const;
  size_t dirtyCount() const { return dirtyCount_; }
  size_t cleanCount() const { return cleanCount_; }
  size_t cleanBytes() const { return cleanBytes_; }
  size_t decodedBytes() const { return cleanDecodedBytes_; }  // weight (invariant 6)
  size_t dirtyDecodedBytes() const { return dirtyDecodedBytes_; }
  size_t dirtyImageBytes() const { return dirtyImageBytes_; }
  // Whether p is cached with its decoded form, with its image.
  bool holdsDecoded(PageNumber p) const;
  bool holdsImage(PageNumber p) const;

  bool checkInvariants() const;

 private:
  struct Entry;
  struct Rest;
  static constexpr size_t kFirstCells = 64;
  // The cell where probing for page number n starts.
  size_t home(int32_t n) const {
    return static_cast<size_t>((static_cast<uint32_t>(n) * 0x9E3779B1u) >> homeShift_);
  }
  // What an entry holds besides what lookups and touch() read.
  Rest& rest(const Entry* e) const;
  size_t cellOf(const Entry* e) const;
  void grow();
  // Records shorter than this on average make a page of short records.
  static constexpr size_t kShortRecord = 256;
  static size_t cleanWeight(size_t bytes, size_t count);
  // About the weight of image's page decoded when it holds short records;
  // 0 when it does not.
  static size_t shortRecordsWeight(std::string_view image);
  // Entry::leafKind.
  static constexpr uint32_t kUnknownLeaf = 0;  // not looked at yet
  static constexpr uint32_t kOtherPage = 1;
  static constexpr uint32_t kLongLeaf = 2;     // a leaf of long records
  // Whether e is a clean leaf of long records; sets e's leaf fields once.
  bool isLongLeaf(Entry* e) const;
  // A use of e as a leaf of long records (invariant 7): whether to decode
  // it now (only at its first use). Updates the reuse score.
  bool useLongLeaf(Entry* e);
  void noteLongLeafBytes(size_t bytes) const;
  // The first use of a leaf of long records decodes it (invariant 7).
  bool firstUseDecodes() const { return reuseScore_ >= kReuseOne / 2; }
  Entry* lookup(PageNumber p) const;
  Entry* add(std::unique_ptr<Page> page, std::string image, bool dirty);
  void touch(Entry* e);
  bool decode(Entry* e, Check* failed);
  // findForm() of page p; check: an image not known to decode is checked
  // (findChecked()) instead of refused.
  bool findFormOf(PageNumber p, bool check, Page** page, std::string_view* image, Check* failed);
  void reweigh(Entry* e);
  void dropDecoded(Entry* e);
  void dropImage(Entry* e);
  void setDirty(Entry* e);
  void refreshDirtyBytes();
  void unlink(Entry* e);
  void link(Entry* e);  // at the most recent (tail) end of its list
  void unlinkDecoded(Entry* e);
  void linkDecoded(Entry* e);
  void remove(Entry* e);
  // A free cell for page number n (growing the map first when it is half
  // used), marked used, unlinked; the caller fills and links it.
  Entry* claimCell(PageNumber n);
  // Frees e's cell (its content already destroyed or moved out) and shifts
  // the entries after it back (invariant 2).
  void freeCell(Entry* e);
  // Moves an entry (and its rest) to another place, its ring neighbours
  // relinked to it; from is left free.
  static void moveEntry(Entry* from, Rest* fromRest, Entry* to, Rest* toRest);

  const Limits limits_;
  std::unique_ptr<Entry[]> cells_;  // cellCount_ of them; null until the first insertion
  std::unique_ptr<Rest[]> rests_;   // rests_[i] belongs to cells_[i]
  size_t cellCount_ = 0;
  size_t entries_ = 0;       // used cells
  int homeShift_ = 32;       // 32 - log2(cellCount_)
  std::unique_ptr<Entry> clean_;         // sentinel of the ring: next = least recent
  std::unique_ptr<Entry> dirty_;         // sentinel of the list: next = first dirtied
  std::unique_ptr<Entry> cleanDecoded_;  // sentinel: next = least recent
  std::unique_ptr<Entry> dirtyDecoded_;  // sentinel: next = least recent
  size_t cleanCount_ = 0;
  size_t dirtyCount_ = 0;
  size_t cleanBytes_ = 0;
  size_t cleanDecodedBytes_ = 0;
  size_t dirtyDecodedBytes_ = 0;
  size_t dirtyImageBytes_ = 0;
  uint64_t now_ = 0;
  uint64_t pinned_ = UINT64_MAX;     // nothing pinned before the first pin()
  uint64_t refreshFrom_ = 0;         // dirty pages used from here are weighed again
  // Invariant 7: uses of clean leaves of long records so far, and how many
  // of the recent ones came soon after the one before (kReuseOne: all).
  static constexpr uint32_t kReuseOne = 4096;
  uint64_t longLeafUses_ = 0;
  mutable size_t longLeafBytes_ = size_t{16} << 10;  // their decoded size, on average of the recent ones
  uint32_t reuseScore_ = 0;
};

}  // namespace kalvo::tablefile
