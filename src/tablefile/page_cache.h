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
//  4. Time counts page accesses (find and add). trim() drops, while at least
//     20 clean pages are cached, the least recently used clean page if 100 or
//     more clean pages are cached, or if the time since its last use is at
//     least four times the time since it was loaded divided by the number of
//     clean pages; otherwise it stops.
//  5. A page used at or after the last pin() is never trimmed, so pointers
//     handed out during one tree operation stay valid until the next pin().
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
  static constexpr size_t kTrimFloor = 20;
  static constexpr size_t kTrimCeiling = 100;

  PageCache();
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

  void pin();
  void trim();

  // Dirty pages in the order they became dirty.
  std::vector<Page*> dirtyPages() const;
  // The dirty page after page in that order (nullptr at the end; page ==
  // nullptr gives the first). Pages made dirty meanwhile are visited too.
  Page* nextDirty(Page* page) const;
  size_t dirtyCount() const { return dirtyCount_; }
  size_t cleanCount() const { return cleanCount_; }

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

  std::array<std::vector<std::unique_ptr<Entry>>, kBuckets> buckets_;  // own the entries
  std::unique_ptr<Entry> clean_;  // sentinel of the ring: next = least recent
  std::unique_ptr<Entry> dirty_;  // sentinel of the list: next = first dirtied
  size_t cleanCount_ = 0;
  size_t dirtyCount_ = 0;
  uint64_t now_ = 0;
  uint64_t pinned_ = UINT64_MAX;  // nothing pinned before the first pin()
};

}  // namespace kalvo::tablefile
