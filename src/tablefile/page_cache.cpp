#include "tablefile/page_cache.h"

#include <algorithm>
#include <cassert>
#include <unordered_set>

namespace kalvo::tablefile {

struct PageCache::Entry {
  std::unique_ptr<Page> page;
  PageNumber number;  // page->number(), kept here for the bucket scan
  bool dirty = false;
  uint64_t loadedAt = 0;
  uint64_t lastUse = 0;
  size_t bytes = 0;  // memoryUse() counted in cleanBytes_ while clean
  Entry* prev = this;
  Entry* next = this;
};

PageCache::PageCache(Limits limits)
    : limits_(limits), clean_(std::make_unique<Entry>()), dirty_(std::make_unique<Entry>()) {
  assert(limits.floor <= limits.ceiling);
}

PageCache::~PageCache() { dropAll(); }

PageCache::Entry* PageCache::lookup(PageNumber p) const {
  for (const auto& e : buckets_[bucketOf(p)]) {
    if (e->number == p) return e.get();
  }
  return nullptr;
}

Page* PageCache::find(PageNumber p) {
  Entry* e = lookup(p);
  if (!e) return nullptr;
  e->lastUse = ++now_;
  if (!e->dirty) {
    unlink(e);
    linkClean(e);
  }
  return e->page.get();
}

bool PageCache::contains(PageNumber p) const { return lookup(p) != nullptr; }

bool PageCache::isDirty(PageNumber p) const {
  const Entry* e = lookup(p);
  return e && e->dirty;
}

PageCache::Entry* PageCache::add(std::unique_ptr<Page> page, bool dirty) {
  assert(!lookup(page->number()));
  auto owned = std::make_unique<Entry>();
  Entry* e = owned.get();
  e->page = std::move(page);
  e->number = e->page->number();
  e->dirty = dirty;
  e->loadedAt = e->lastUse = ++now_;
  buckets_[bucketOf(e->page->number())].push_back(std::move(owned));
  if (dirty) {
    linkDirty(e);
  } else {
    linkClean(e);
  }
  return e;
}

Page* PageCache::addClean(std::unique_ptr<Page> page) { return add(std::move(page), false)->page.get(); }
Page* PageCache::addDirty(std::unique_ptr<Page> page) { return add(std::move(page), true)->page.get(); }

void PageCache::unlink(Entry* e) {
  e->prev->next = e->next;
  e->next->prev = e->prev;
  e->prev = e->next = e;
  if (e->dirty) {
    --dirtyCount_;
  } else {
    --cleanCount_;
    cleanBytes_ -= e->bytes;
  }
}

void PageCache::linkClean(Entry* e) {
  Entry* s = clean_.get();
  e->prev = s->prev;
  e->next = s;
  s->prev->next = e;
  s->prev = e;
  ++cleanCount_;
  e->bytes = e->page->memoryUse();
  cleanBytes_ += e->bytes;
}

void PageCache::linkDirty(Entry* e) {
  Entry* s = dirty_.get();
  e->prev = s->prev;
  e->next = s;
  s->prev->next = e;
  s->prev = e;
  ++dirtyCount_;
}

void PageCache::markDirty(Page* page) {
  Entry* e = lookup(page->number());
  assert(e && e->page.get() == page);
  if (!e || e->dirty) return;
  unlink(e);
  e->dirty = true;
  linkDirty(e);
}

void PageCache::renumber(PageNumber from, PageNumber to) {
  Entry* e = lookup(from);
  assert(e && !lookup(to));
  if (!e) return;
  std::unique_ptr<Entry> owned = detach(e);
  e->page->setNumber(to);
  e->number = to;
  buckets_[bucketOf(to)].push_back(std::move(owned));
}

std::unique_ptr<PageCache::Entry> PageCache::detach(Entry* e) {
  auto& bucket = buckets_[bucketOf(e->page->number())];
  auto it = std::find_if(bucket.begin(), bucket.end(), [e](const auto& x) { return x.get() == e; });
  assert(it != bucket.end());
  std::unique_ptr<Entry> owned = std::move(*it);
  *it = std::move(bucket.back());
  bucket.pop_back();
  return owned;
}

void PageCache::remove(Entry* e) {
  unlink(e);
  detach(e);  // freed here
}

void PageCache::erase(PageNumber p) {
  if (Entry* e = lookup(p)) remove(e);
}

void PageCache::dropAll() {
  for (auto& bucket : buckets_) bucket.clear();
  clean_->prev = clean_->next = clean_.get();
  dirty_->prev = dirty_->next = dirty_.get();
  cleanCount_ = dirtyCount_ = 0;
  cleanBytes_ = 0;
}

void PageCache::settleDirty() {
  while (dirty_->next != dirty_.get()) {
    Entry* e = dirty_->next;
    assert(e->page->number().placed());
    unlink(e);
    e->dirty = false;
    e->loadedAt = e->lastUse = ++now_;
    linkClean(e);
  }
}

void PageCache::pin() { pinned_ = now_ + 1; }

void PageCache::trim() {
  while (cleanCount_ > 0 && cleanBytes_ >= limits_.floor) {
    Entry* lru = clean_->next;
    if (lru->lastUse >= pinned_) return;
    const uint64_t idle = now_ - lru->lastUse;
    const uint64_t age = now_ - lru->loadedAt;
    // idle >= 4 * age / count, kept in integers.
    if (cleanBytes_ >= limits_.ceiling || idle * cleanCount_ >= 4 * age) {
      remove(lru);
    } else {
      return;
    }
  }
}

std::vector<Page*> PageCache::dirtyPages() const {
  std::vector<Page*> out;
  out.reserve(dirtyCount_);
  for (Entry* e = dirty_->next; e != dirty_.get(); e = e->next) out.push_back(e->page.get());
  return out;
}

Page* PageCache::nextDirty(Page* page) const {
  const Entry* e = dirty_.get();
  if (page) {
    e = lookup(page->number());
    assert(e && e->dirty);
    if (!e || !e->dirty) return nullptr;
  }
  return e->next == dirty_.get() ? nullptr : e->next->page.get();
}

bool PageCache::checkInvariants() const {
  std::unordered_set<const Entry*> ring;
  size_t clean = 0, dirty = 0, bytes = 0;
  uint64_t lastUse = 0;
  for (const Entry* e = clean_->next; e != clean_.get(); e = e->next, ++clean) {
    if (e->dirty || !ring.insert(e).second || e->lastUse < lastUse) return false;
    lastUse = e->lastUse;
    bytes += e->bytes;
  }
  for (const Entry* e = dirty_->next; e != dirty_.get(); e = e->next, ++dirty) {
    if (!e->dirty || !ring.insert(e).second) return false;
  }
  size_t inBuckets = 0;
  for (int b = 0; b < kBuckets; ++b) {
    for (const auto& e : buckets_[b]) {
      ++inBuckets;
      if (e->number != e->page->number() || bucketOf(e->number) != b || !ring.count(e.get())) return false;
    }
  }
  return clean == cleanCount_ && dirty == dirtyCount_ && bytes == cleanBytes_ && inBuckets == clean + dirty;
}

}  // namespace kalvo::tablefile
