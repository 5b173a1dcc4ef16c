// PageCache: the decoded pages of one table file, keyed by page number in
// 100 hash buckets, with clean pages in a least-recently-used ring and dirty
// pages in a list (in the order they became dirty) until commit.
//
// Invariants:
//  1. Each page number is cached at most once; an entry is in exactly one of
//     the clean ring and the dirty list.
//  2. Bucket of page p = (uint32_t)p % 100.
//  3. Dirty pages are never trimmed; only dropAll(), erase() and the commit
//     remove them.
//  4. Time counts page accesses (find and add). trim() drops, while the
//     clean pages take at least the trim floor (bytes by Page::memoryUse()),
//     the least recently used clean page if they take the trim ceiling or
//     more, or if the time since its last use is at least four times the
//     time since it was loaded divided by the number of clean pages;
//     otherwise it stops. By default the floor is 24 MiB and the ceiling
//     32 MiB: a full page decodes to about 16 KiB, so a table of some
//     thousand pages stays cached whole and reading it in any key order
//     fetches and decodes each page once.
//  5. A page used at or after the last pin() is never trimmed, so pointers
//     handed out during one tree operation stay valid until the next pin().
//  6. cleanBytes() is the sum of memoryUse() of the clean pages, each taken
//     when the page entered the clean ring (a clean page does not change).
//
// Thread rules: used under the owning TableFile's mutex only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tablefile/page.h"
#include "tablefile/types.h"

namespace kalvo::tablefile {

class PageCache {
 public:
  static constexpr int kBuckets = 100;
  static constexpr size_t kTrimFloor = size_t{24} << 20;
  static constexpr size_t kTrimCeiling = size_t{32} << 20;

  // The bounds of trim(), in bytes of clean pages. Requires: floor <= ceiling.
  struct Limits {
    size_t floor = kTrimFloor;
    size_t ceiling = kTrimCeiling;
  };

  PageCache() : PageCache(Limits{}) {}
  explicit PageCache(Limits limits);
  ~PageCache();
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // The cached page numbered p (touched), or nullptr.
  Page* find(PageNumber p);
  bool contains(PageNumber p) const;
  // Requires: page->number() not cached.
  Page* addClean(std::unique_ptr<Page> page);
  Page* addDirty(std::unique_ptr<Page> page);
  // Requires: page cached. Moves it to the dirty list (no-op when dirty).
  void markDirty(Page* page);
  bool isDirty(PageNumber p) const;
  // Requires: from cached, to not cached. Sets the page's number too.
  void renumber(PageNumber from, PageNumber to);
  void erase(PageNumber p);
  void dropAll();
  // Moves every dirty page to the clean ring (most recent end, in dirty
  // order), as if each had just been read. Requires: each dirty page carries
  // its final number and equals the bytes now on disk at its home (a commit
  // that completed).
  void settleDirty();

  void pin();
  void trim();

  // Dirty pages in the order they became dirty.
  std::vector<Page*> dirtyPages() const;
  // The dirty page after page in that order (nullptr at the end; page ==
  // nullptr gives the first). Pages made dirty meanwhile are visited too.
  Page* nextDirty(Page* page) const;
  size_t dirtyCount() const { return dirtyCount_; }
  size_t cleanCount() const { return cleanCount_; }
  size_t cleanBytes() const { return cleanBytes_; }

  bool checkInvariants() const;

 private:
  struct Entry;
  static int bucketOf(PageNumber p) { return static_cast<int>(static_cast<uint32_t>(p.value) % kBuckets); }
  Entry* lookup(PageNumber p) const;
  Entry* add(std::unique_ptr<Page> page, bool dirty);
  void unlink(Entry* e);
  void linkClean(Entry* e);  // at the most recent end
  void linkDirty(Entry* e);  // at the tail
  void remove(Entry* e);
  // Takes e's ownership out of its bucket.
  std::unique_ptr<Entry> detach(Entry* e);

  const Limits limits_;
  std::array<std::vector<std::unique_ptr<Entry>>, kBuckets> buckets_;  // own the entries
  std::unique_ptr<Entry> clean_;  // sentinel of the ring: next = least recent
  std::unique_ptr<Entry> dirty_;  // sentinel of the list: next = first dirtied
  size_t cleanCount_ = 0;
  size_t dirtyCount_ = 0;
  size_t cleanBytes_ = 0;
  uint64_t now_ = 0;
  uint64_t pinned_ = UINT64_MAX;  // nothing pinned before the first pin()
};

}  // namespace kalvo::tablefile
