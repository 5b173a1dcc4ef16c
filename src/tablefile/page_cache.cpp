#include "tablefile/page_cache.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <unordered_set>
#include <utility>

#include "tablefile/page_format.h"

namespace kalvo::tablefile {

namespace {

void stampOwnOffset(std::string* image, PageNumber p) {
  assert(image->size() >= page_format::kPageHeaderSize);
  page_format::store32(image->data() + page_format::kOwnOffset, static_cast<uint32_t>(pageOffset(p).value));
}

// encode() reserves room for the whole estimate; an image held for long
// takes only its own size.
Error encodeCompact(const Page& page, std::string* out, Check* failed) {
  thread_local std::string scratch;
  Error e = page.encode(&scratch, failed);
  if (!ok(e)) return e;
  out->assign(scratch);
  return Error::kOk;
}

}  // namespace

// An entry is one cache line, all that lookup(), findForm() and touch()
// read: the number, the forms held (the image's address and size mirror
// the rest's image), the flags, the time of use and the links of both
// rings. A cell of the map is free when its prev link is null; a used
// entry is always in a ring (possibly alone, linked to itself, between
// unlink() and link()).
struct alignas(64) PageCache::Entry {
  std::unique_ptr<Page> page;  // decoded form, or null
  const char* imageData = nullptr;  // rest's image.data() (syncImage())
  PageNumber number;
  uint32_t imageSize : 28 = 0;  // rest's image.size()
  bool dirty : 1 = false;
  bool imageChecked : 1 = true;  // the image is known to decode (not so after addImage())
  uint32_t leafKind : 2 = kUnknownLeaf;  // a leaf of long records or not (isLongLeaf())
  uint64_t lastUse = 0;
  Entry* prev = nullptr;  // clean ring or dirty list; null: a free cell
  Entry* next = nullptr;
  Entry* decodedPrev = nullptr;  // decoded ring of its kind; itself when not in it
  Entry* decodedNext = nullptr;

  bool used() const { return prev != nullptr; }
  void syncImage(const std::string& image) {
    assert(image.size() < (size_t{1} << 28));
    imageData = image.data();
    imageSize = static_cast<uint32_t>(image.size());
  }
  std::string_view imageView() const { return {imageData, imageSize}; }
  // A ring's sentinel, or a claimed cell: linked to itself in both rings.
  void selfLink() { prev = next = decodedPrev = decodedNext = this; }
};

struct PageCache::Rest {
  std::string image;  // encoded form, or empty; Entry::syncImage() after each change
  bool taken = false;  // the image went to the commit (takeImage)
  uint64_t loadedAt = 0;
  size_t decodedBytes = 0;   // memoryUse() counted while decoded
  size_t decodedWeight = 0;  // what it counts against its decoded budget
  size_t bytes = 0;          // counted in cleanBytes_ while clean
};

namespace {

// An image's bytes stay where they are while its entry moves: held on the
// heap even when short (a moved short string would carry its bytes along).
void keepOnHeap(std::string* image) {
  if (image->empty()) return;
  if (image->size() < sizeof(std::string)) {
    image->reserve(sizeof(std::string));
  } else {
    image->shrink_to_fit();
  }
}

}  // namespace

// Pages of short records (key entries, separators) count a quarter of
// their memory against the decoded clean budget: searching one in its image
// walks many records, while a page of long rows decodes to many times its
// image and is searched in it quickly (its runs are skipped whole).
size_t PageCache::cleanWeight(size_t bytes, size_t count) {
  return count > 0 && bytes < count * kShortRecord ? bytes / 4 : bytes;
}

size_t PageCache::shortRecordsWeight(std::string_view image) {
  if (image.size() < page_format::kPageHeaderSize) return 0;
  const size_t count = page_format::load16(image.data() + page_format::kRecordCount);
  const size_t plain = page_format::load16(image.data() + page_format::kUncompressedSize);
  if (count == 0 || plain >= count * kShortRecord) return 0;
  return (sizeof(Page) + plain + 12 * count) / 4;  // about a quarter of the page decoded
}

PageCache::PageCache(Limits limits)
    : limits_(limits),
      clean_(std::make_unique<Entry>()),
      dirty_(std::make_unique<Entry>()),
      cleanDecoded_(std::make_unique<Entry>()),
      dirtyDecoded_(std::make_unique<Entry>()) {
  assert(limits.floor <= limits.ceiling);
  static_assert(sizeof(Entry) == 64, "a lookup and touch() read one cache line of the entry");
  for (Entry* s : {clean_.get(), dirty_.get(), cleanDecoded_.get(), dirtyDecoded_.get()}) s->selfLink();
}

PageCache::~PageCache() { dropAll(); }

PageCache::Rest& PageCache::rest(const Entry* e) const { return rests_[cellOf(e)]; }

size_t PageCache::cellOf(const Entry* e) const {
  assert(e >= cells_.get() && e < cells_.get() + cellCount_);
  return static_cast<size_t>(e - cells_.get());
}

PageCache::Entry* PageCache::lookup(PageNumber p) const {
  if (cellCount_ == 0) return nullptr;
  const size_t mask = cellCount_ - 1;
  for (size_t i = home(p.value);; i = (i + 1) & mask) {
    Entry* e = &cells_[i];
    if (!e->used()) return nullptr;
    if (e->number == p) return e;
  }
}

void PageCache::moveEntry(Entry* from, Rest* fromRest, Entry* to, Rest* toRest) {
  assert(from->used() && !to->used());
  to->page = std::move(from->page);
  to->number = from->number;
  to->dirty = from->dirty;
  to->imageChecked = from->imageChecked;
  to->leafKind = from->leafKind;
  to->lastUse = from->lastUse;
  *toRest = std::move(*fromRest);
  to->syncImage(toRest->image);
  // In each ring: alone (linked to itself) stays alone, else the
  // neighbours are linked to the new place.
  auto relink = [&](Entry* Entry::*prev, Entry* Entry::*next) {
    if (from->*next == from) {
      to->*prev = to->*next = to;
      return;
    }
    to->*prev = from->*prev;
    to->*next = from->*next;
    (to->*prev)->*next = to;
    (to->*next)->*prev = to;
  };
  relink(&Entry::prev, &Entry::next);
  relink(&Entry::decodedPrev, &Entry::decodedNext);
  *from = Entry{};
  *fromRest = Rest{};
}

void PageCache::grow() {
  const size_t size = cellCount_ == 0 ? kFirstCells : cellCount_ * 2;
  std::unique_ptr<Entry[]> oldCells = std::exchange(cells_, std::make_unique<Entry[]>(size));
  std::unique_ptr<Rest[]> oldRests = std::exchange(rests_, std::make_unique<Rest[]>(size));
  const size_t oldCount = std::exchange(cellCount_, size);
  homeShift_ = 32 - std::countr_zero(cellCount_);
  const size_t mask = cellCount_ - 1;
  for (size_t j = 0; j < oldCount; ++j) {
    Entry* from = &oldCells[j];
    if (!from->used()) continue;
    size_t i = home(from->number.value);
    while (cells_[i].used()) i = (i + 1) & mask;
    moveEntry(from, &oldRests[j], &cells_[i], &rests_[i]);
  }
}

PageCache::Entry* PageCache::claimCell(PageNumber n) {
  if ((entries_ + 1) * 2 > cellCount_) grow();
  const size_t mask = cellCount_ - 1;
  size_t i = home(n.value);
  while (cells_[i].used()) {
    assert(cells_[i].number != n);
    i = (i + 1) & mask;
  }
  Entry* e = &cells_[i];
  e->number = n;
  e->selfLink();
  ++entries_;
  return e;
}

// Linear probing without tombstones: each entry after the freed cell in its
// run moves back into it unless its home lies after the freed cell (seen
// cyclically from the entry).
void PageCache::freeCell(Entry* e) {
  const size_t mask = cellCount_ - 1;
  size_t free = cellOf(e);
  *e = Entry{};
  rests_[free] = Rest{};
  for (size_t j = (free + 1) & mask; cells_[j].used(); j = (j + 1) & mask) {
    const size_t h = home(cells_[j].number.value);
    // Cell j may move to free when h is not in the cyclic range (free, j].
    if (((j - h) & mask) >= ((j - free) & mask)) {
      moveEntry(&cells_[j], &rests_[j], &cells_[free], &rests_[free]);
      free = j;
    }
  }
  --entries_;
}

// --- the lists ---------------------------------------------------------------

void PageCache::unlink(Entry* e) {
  e->prev->next = e->next;
  e->next->prev = e->prev;
  e->prev = e->next = e;
  if (e->dirty) {
    --dirtyCount_;
  } else {
    --cleanCount_;
    cleanBytes_ -= rest(e).bytes;
  }
}

void PageCache::link(Entry* e) {
  Entry* s = e->dirty ? dirty_.get() : clean_.get();
  e->prev = s->prev;
  e->next = s;
  s->prev->next = e;
  s->prev = e;
  if (e->dirty) {
    ++dirtyCount_;
  } else {
    ++cleanCount_;
    Rest& r = rest(e);
    r.bytes = e->imageSize + (e->page ? r.decodedBytes : 0);
    cleanBytes_ += r.bytes;
  }
}

void PageCache::unlinkDecoded(Entry* e) {
  if (e->decodedNext == e) return;
  e->decodedPrev->decodedNext = e->decodedNext;
  e->decodedNext->decodedPrev = e->decodedPrev;
  e->decodedPrev = e->decodedNext = e;
  (e->dirty ? dirtyDecodedBytes_ : cleanDecodedBytes_) -= rest(e).decodedWeight;
}

void PageCache::linkDecoded(Entry* e) {
  assert(e->page && e->decodedNext == e);
  Entry* s = e->dirty ? dirtyDecoded_.get() : cleanDecoded_.get();
  e->decodedPrev = s->decodedPrev;
  e->decodedNext = s;
  s->decodedPrev->decodedNext = e;
  s->decodedPrev = e;
  rest(e).decodedBytes = e->page->memoryUse();
  rest(e).decodedWeight = e->dirty ? rest(e).decodedBytes : cleanWeight(rest(e).decodedBytes, e->page->count());
  (e->dirty ? dirtyDecodedBytes_ : cleanDecodedBytes_) += rest(e).decodedWeight;
}

// Most recent in every ring it is in. Weights stay: a clean page does not
// change, and trim() weighs the dirty pages used since the last operation.
void PageCache::touch(Entry* e) {
  e->lastUse = ++now_;
  auto toTail = [](Entry* x, Entry* s, Entry* Entry::*prev, Entry* Entry::*next) {
    if (x->*next == s) return;  // already the most recent
    (x->*prev)->*next = x->*next;
    (x->*next)->*prev = x->*prev;
    x->*prev = s->*prev;
    x->*next = s;
    (s->*prev)->*next = x;
    s->*prev = x;
  };
  if (!e->dirty) toTail(e, clean_.get(), &Entry::prev, &Entry::next);
  if (e->page) {
    toTail(e, e->dirty ? dirtyDecoded_.get() : cleanDecoded_.get(), &Entry::decodedPrev, &Entry::decodedNext);
  }
}

// A clean entry's weight follows its forms; its place in the ring stays.
void PageCache::reweigh(Entry* e) {
  if (e->dirty) return;
  const size_t bytes = rest(e).image.size() + (e->page ? rest(e).decodedBytes : 0);
  cleanBytes_ = cleanBytes_ - rest(e).bytes + bytes;
  rest(e).bytes = bytes;
}

void PageCache::dropDecoded(Entry* e) {
  if (!e->page) return;
  unlinkDecoded(e);
  e->page.reset();
  rest(e).decodedBytes = 0;
  reweigh(e);
}

void PageCache::dropImage(Entry* e) {
  if (rest(e).image.empty()) return;
  if (e->dirty) dirtyImageBytes_ -= rest(e).image.size();
  std::string().swap(rest(e).image);
  e->syncImage(rest(e).image);
  reweigh(e);
}

bool PageCache::decode(Entry* e, Check* failed) {
  if (e->page) return true;
  assert(!rest(e).image.empty());
  std::unique_ptr<Page> page;
  Check c = Check::kNone;
  const auto units = static_cast<uint32_t>(rest(e).image.size() / kUnit);
  if (rest(e).image.empty() || !ok(Page::decode(rest(e).image, units, e->number, &page, &c))) {
    if (failed) *failed = c == Check::kNone ? Check::kEntriesOverrun : c;
    return false;
  }
  e->page = std::move(page);
  e->imageChecked = true;
  linkDecoded(e);
  reweigh(e);
  return true;
}

// --- lookups and changes -----------------------------------------------------

Page* PageCache::find(PageNumber p, Check* failed) {
  Entry* e = lookup(p);
  if (!e) return nullptr;
  if (!decode(e, failed)) return nullptr;
  touch(e);
  return e->page.get();
}

bool PageCache::findForm(PageNumber p, Page** page, std::string_view* image) {
  return findFormOf(p, false, page, image, nullptr);
}

bool PageCache::findChecked(PageNumber p, Page** page, std::string_view* image, Check* failed) {
  return findFormOf(p, true, page, image, failed);
}

bool PageCache::isLongLeaf(Entry* e) const {
  if (e->dirty) return false;
  if (e->leafKind == kUnknownLeaf) {
    if (e->imageSize != 0) {
      const std::string_view image = e->imageView();
      const bool leaf = Page::imageIsLeaf(image);
      e->leafKind = leaf && shortRecordsWeight(image) == 0 ? kLongLeaf : kOtherPage;
      if (e->leafKind == kLongLeaf) {
        const size_t count = page_format::load16(image.data() + page_format::kRecordCount);
        const size_t plain = page_format::load16(image.data() + page_format::kUncompressedSize);
        noteLongLeafBytes(sizeof(Page) + plain + 12 * count);
      }
    } else if (e->page) {
      e->leafKind = e->page->isLeaf() && rest(e).decodedWeight == rest(e).decodedBytes ? kLongLeaf : kOtherPage;
      if (e->leafKind == kLongLeaf) noteLongLeafBytes(rest(e).decodedBytes);
    } else {
      return false;
    }
  }
  return e->leafKind == kLongLeaf;
}

void PageCache::noteLongLeafBytes(size_t bytes) const {
  longLeafBytes_ = longLeafBytes_ - longLeafBytes_ / 16 + std::min<size_t>(bytes, kMaxPageBytes * 2) / 16;
}

// Read before the use touches e: its last use is e->lastUse. Only what
// sits in the entry's first cache line is read.
bool PageCache::useLongLeaf(Entry* e) {
  ++longLeafUses_;
  // An image read ahead and not yet checked is at its first use.
  if (!e->page && !e->imageChecked) return firstUseDecodes();
  // Soon: fewer uses of such leaves since its last use than decoded forms
  // of their size fit the budget. Uses are counted in page accesses (now_),
  // scaled by the share of them that went to such leaves.
  const double since = static_cast<double>(now_ - e->lastUse);
  const double share = static_cast<double>(longLeafUses_) / static_cast<double>(std::max<uint64_t>(now_, 1));
  const bool soon =
      since * share * static_cast<double>(std::max<size_t>(longLeafBytes_, 1)) <= static_cast<double>(limits_.decoded);
  const uint32_t target = soon ? kReuseOne : 0;
  reuseScore_ = target > reuseScore_ ? reuseScore_ + (target - reuseScore_) / 16
                                     : reuseScore_ - (reuseScore_ - target) / 16;
  return false;
}

bool PageCache::holdsShortRecords(std::string_view image) { return shortRecordsWeight(image) != 0; }

bool PageCache::keepsAsImage(std::string_view image) const {
  return Page::imageIsLeaf(image) && shortRecordsWeight(image) == 0 && !firstUseDecodes();
}

bool PageCache::findFormOf(PageNumber p, bool check, Page** page, std::string_view* image, Check* failed) {
  Entry* e = lookup(p);
  if (!e) return false;
  // The most frequent case first: a page decoded that is not a leaf of long
  // records (the pages above the leaves) needs no decision.
  if (e->page && e->leafKind == kOtherPage) {
    touch(e);
    *page = e->page.get();
    *image = {};
    return true;
  }
  // An image not known to decode is left to find(), which checks it, but
  // for a leaf of long records when asked to check it here.
  const bool unchecked = !e->page && !e->imageChecked;
  const bool longLeaf = isLongLeaf(e);
  if (unchecked && (!check || !longLeaf)) return false;
  if (longLeaf && useLongLeaf(e) && !e->page && !decode(e, unchecked ? failed : nullptr) && unchecked) {
    return false;
  }
  // A clean page of short records is searched faster decoded, and held
  // decoded cheaply: decoded while its budget has room to spare (not up to
  // the budget, so that pages searched in turn do not push each other out).
  // The budget is looked at first: the image's bytes are likely not in the
  // processor's cache yet.
  const size_t spare = limits_.decoded / 4 * 3;
  if (!e->page && !e->dirty && !longLeaf && cleanDecodedBytes_ < spare) {
    const size_t weight = shortRecordsWeight(e->imageView());
    if (weight != 0 && cleanDecodedBytes_ + weight <= spare) decode(e, nullptr);
  }
  if (!e->page && !e->imageChecked) {
    // A leaf of long records at its first use: checked as decode() checks.
    const Check c = checkImage(e->imageView(), static_cast<uint32_t>(e->imageSize / kUnit));
    if (c != Check::kNone) {
      if (failed) *failed = c;
      return false;
    }
    e->imageChecked = true;
  }
  touch(e);
  *page = e->page.get();
  *image = e->page ? std::string_view() : e->imageView();
  return true;
}

Check PageCache::checkImage(std::string_view image, uint32_t areaUnits) {
  // No key lies below the empty one: the walk takes no record and checks
  // every entry.
  Record none;
  bool found = false;
  Check c = Check::kNone;
  if (ok(Page::searchImage(image, areaUnits, {}, Page::Search::kLastBefore, Page::Walk::kWhole, &none, &found, &c))) {
    return Check::kNone;
  }
  return c == Check::kNone ? Check::kEntriesOverrun : c;
}

bool PageCache::contains(PageNumber p) const { return lookup(p) != nullptr; }

bool PageCache::isDirty(PageNumber p) const {
  const Entry* e = lookup(p);
  return e && e->dirty;
}

bool PageCache::holdsDecoded(PageNumber p) const {
  const Entry* e = lookup(p);
  return e && e->page;
}

bool PageCache::holdsImage(PageNumber p) const {
  const Entry* e = lookup(p);
  return e && !rest(e).image.empty();
}

PageCache::Entry* PageCache::add(std::unique_ptr<Page> page, std::string image, bool dirty) {
  assert(page && !lookup(page->number()));
  Entry* e = claimCell(page->number());
  Rest& r = rest(e);
  e->page = std::move(page);
  r.image = std::move(image);
  keepOnHeap(&r.image);
  e->syncImage(r.image);
  e->dirty = dirty;
  r.loadedAt = e->lastUse = ++now_;
  if (dirty) dirtyImageBytes_ += r.image.size();
  linkDecoded(e);
  link(e);
  if (!dirty && !r.image.empty() && isLongLeaf(e)) ++longLeafUses_;  // read for a use now
  return e;
}

Page* PageCache::addClean(std::unique_ptr<Page> page, std::string image) {
  return add(std::move(page), std::move(image), false)->page.get();
}
std::string_view PageCache::addImage(PageNumber p, std::string image, bool checked) {
  assert(!lookup(p) && !image.empty());
  Entry* e = claimCell(p);
  Rest& r = rest(e);
  r.image = std::move(image);
  keepOnHeap(&r.image);
  e->syncImage(r.image);
  e->imageChecked = checked;
  r.loadedAt = e->lastUse = ++now_;
  link(e);
  if (checked && isLongLeaf(e)) ++longLeafUses_;  // read for a use now
  return e->imageView();
}

Page* PageCache::addDirty(std::unique_ptr<Page> page) { return add(std::move(page), {}, true)->page.get(); }

void PageCache::setDirty(Entry* e) {
  if (e->dirty) return;
  unlink(e);
  const bool decoded = e->page != nullptr;
  if (decoded) unlinkDecoded(e);
  e->dirty = true;
  e->leafKind = kUnknownLeaf;  // its records change: looked at again once clean
  dirtyImageBytes_ += rest(e).image.size();
  if (decoded) linkDecoded(e);
  link(e);
}

void PageCache::markDirty(Page* page) {
  Entry* e = lookup(page->number());
  assert(e && e->page.get() == page);
  if (!e || e->page.get() != page) return;
  setDirty(e);
  dropImage(e);
  touch(e);
}

void PageCache::markMoved(PageNumber p) {
  Entry* e = lookup(p);
  assert(e);
  if (!e) return;
  setDirty(e);
  touch(e);
}

void PageCache::renumber(PageNumber from, PageNumber to) {
  Entry* e = lookup(from);
  assert(e && !lookup(to));
  if (!e) return;
  // Out of its cell into a place of its own while the map settles, then
  // into the cell of its new number.
  Entry moving;
  Rest movingRest;
  moveEntry(e, &rest(e), &moving, &movingRest);
  freeCell(e);
  if (moving.page) moving.page->setNumber(to);
  moving.number = to;
  Entry* into = claimCell(to);
  into->prev = nullptr;  // claimed: filled by the move
  moveEntry(&moving, &movingRest, into, &rest(into));
}

void PageCache::remove(Entry* e) {
  unlink(e);
  unlinkDecoded(e);
  if (e->dirty) dirtyImageBytes_ -= rest(e).image.size();
  e->page.reset();
  freeCell(e);
}

void PageCache::erase(PageNumber p) {
  if (Entry* e = lookup(p)) remove(e);
}

void PageCache::dropAll() {
  for (size_t i = 0; i < cellCount_; ++i) {
    cells_[i] = Entry{};
    rests_[i] = Rest{};
  }
  entries_ = 0;
  for (Entry* s : {clean_.get(), dirty_.get(), cleanDecoded_.get(), dirtyDecoded_.get()}) s->selfLink();
  cleanCount_ = dirtyCount_ = 0;
  cleanBytes_ = cleanDecodedBytes_ = dirtyDecodedBytes_ = dirtyImageBytes_ = 0;
}

// --- the commit --------------------------------------------------------------

Error PageCache::encodeDirty(PageNumber p, uint32_t* units, Check* failed) {
  Entry* e = lookup(p);
  assert(e && e->dirty && !rest(e).taken);
  if (!e || !e->dirty || rest(e).taken) {
    if (failed) *failed = Check::kPageInNoArea;
    return Error::kFileSystemError;
  }
  if (rest(e).image.empty()) {
    assert(e->page);
    Error r = encodeCompact(*e->page, &rest(e).image, failed);
    e->syncImage(rest(e).image);
    if (!ok(r)) return r;
    dirtyImageBytes_ += rest(e).image.size();
  }
  *units = static_cast<uint32_t>(rest(e).image.size() / kUnit);
  return Error::kOk;
}

Error PageCache::takeImage(PageNumber p, std::string* out, Check* failed) {
  uint32_t units = 0;
  Error r = encodeDirty(p, &units, failed);
  if (!ok(r)) return r;
  Entry* e = lookup(p);
#ifndef NDEBUG
  // A held image equals a fresh encoding but for the own offset: every
  // change went through markDirty().
  if (e->page) {
    std::string fresh;
    Check c = Check::kNone;
    assert(ok(e->page->encode(&fresh, &c)));
    assert(fresh.size() == rest(e).image.size());
    assert(fresh.compare(4, std::string::npos, rest(e).image, 4, std::string::npos) == 0);
  }
#endif
  stampOwnOffset(&rest(e).image, e->number);
  dirtyImageBytes_ -= rest(e).image.size();
  *out = std::exchange(rest(e).image, std::string());
  e->syncImage(rest(e).image);
  rest(e).taken = true;
  return Error::kOk;
}

void PageCache::settleDirty(std::vector<std::string>* written) {
  size_t i = 0;
  assert(!written || written->size() == dirtyCount_);
  while (dirty_->next != dirty_.get()) {
    Entry* e = dirty_->next;
    assert(e->number.placed());
    unlink(e);
    const bool decoded = e->page != nullptr;
    if (decoded) unlinkDecoded(e);
    dirtyImageBytes_ -= rest(e).image.size();
    if (written && i < written->size()) {
      rest(e).image = std::move((*written)[i++]);
      e->syncImage(rest(e).image);
    } else if (!rest(e).image.empty()) {
      stampOwnOffset(&rest(e).image, e->number);
    }
    e->dirty = false;
    rest(e).taken = false;
    rest(e).loadedAt = e->lastUse = ++now_;
    if (decoded) linkDecoded(e);
    link(e);
    if (!e->page && rest(e).image.empty()) remove(e);  // nothing left to keep
  }
}

// --- trimming ----------------------------------------------------------------

void PageCache::pin() { pinned_ = now_ + 1; }

// Dirty pages used since the last operation before this one may have grown
// or shrunk after their last use: weighed again (newest first, so the walk
// stops at the first one older than that).
void PageCache::refreshDirtyBytes() {
  const uint64_t from = std::min(refreshFrom_, pinned_);
  Entry* s = dirtyDecoded_.get();
  for (Entry* e = s->decodedPrev; e != s && e->lastUse >= from; e = e->decodedPrev) {
    const size_t bytes = e->page->memoryUse();
    dirtyDecodedBytes_ = dirtyDecodedBytes_ - rest(e).decodedWeight + bytes;
    rest(e).decodedBytes = rest(e).decodedWeight = bytes;
  }
  refreshFrom_ = std::min(pinned_, now_ + 1);
}

void PageCache::trim() {
  refreshDirtyBytes();
  // Decoded clean pages: their images stay (a page without one goes).
  while (cleanDecodedBytes_ > limits_.decoded) {
    Entry* lru = cleanDecoded_->decodedNext;
    if (lru == cleanDecoded_.get() || lru->lastUse >= pinned_) break;
    if (rest(lru).image.empty()) {
      remove(lru);
    } else {
      dropDecoded(lru);
    }
  }
  // Decoded dirty pages: encoded first. One that does not encode stays as
  // it is; the commit reports it.
  for (Entry* e = dirtyDecoded_->decodedNext; e != dirtyDecoded_.get() && dirtyDecodedBytes_ > limits_.dirtyDecoded;) {
    Entry* next = e->decodedNext;
    if (e->lastUse >= pinned_) break;
    if (rest(e).image.empty()) {
      Check c = Check::kNone;
      const bool encoded = ok(encodeCompact(*e->page, &rest(e).image, &c));
      if (!encoded) rest(e).image.clear();
      e->syncImage(rest(e).image);
      if (!encoded) {
        e = next;
        continue;
      }
      dirtyImageBytes_ += rest(e).image.size();
    }
    dropDecoded(e);
    e = next;
  }
  // Clean pages.
  while (cleanCount_ > 0 && cleanBytes_ >= limits_.floor) {
    Entry* lru = clean_->next;
    if (lru->lastUse >= pinned_) return;
    const uint64_t idle = now_ - lru->lastUse;
    const uint64_t age = now_ - rest(lru).loadedAt;
    // idle >= 4 * age / count, kept in integers.
    if (cleanBytes_ >= limits_.ceiling || idle * cleanCount_ >= 4 * age) {
      remove(lru);
    } else {
      return;
    }
  }
}

// --- walks and checks --------------------------------------------------------

bool PageCache::nextDirtyNumber(const PageNumber* after, PageNumber* out) const {
  const Entry* e = dirty_.get();
  if (after) {
    e = lookup(*after);
    assert(e && e->dirty);
    if (!e || !e->dirty) return false;
  }
  if (e->next == dirty_.get()) return false;
  *out = e->next->number;
  return true;
}

Page* PageCache::nextDirty(Page* page) {
  PageNumber n;
  const PageNumber after = page ? page->number() : PageNumber{};
  if (!nextDirtyNumber(page ? &after : nullptr, &n)) return nullptr;
  Check c = Check::kNone;
  Page* p = find(n, &c);
  assert(p);
  return p;
}

bool PageCache::checkInvariants() const {
  std::unordered_set<const Entry*> ring;
  size_t clean = 0, dirty = 0, bytes = 0, dirtyImages = 0;
  uint64_t lastUse = 0;
  for (const Entry* e = clean_->next; e != clean_.get(); e = e->next, ++clean) {
    if (e->dirty || !ring.insert(e).second || e->lastUse < lastUse) return false;
    if (rest(e).bytes != rest(e).image.size() + (e->page ? rest(e).decodedBytes : 0)) return false;
    lastUse = e->lastUse;
    bytes += rest(e).bytes;
  }
  for (const Entry* e = dirty_->next; e != dirty_.get(); e = e->next, ++dirty) {
    if (!e->dirty || !ring.insert(e).second) return false;
    dirtyImages += rest(e).image.size();
  }
  std::unordered_set<const Entry*> decoded;
  size_t decodedBytes[2] = {0, 0};
  for (const Entry* s : {cleanDecoded_.get(), dirtyDecoded_.get()}) {
    const bool dirtyRing = s == dirtyDecoded_.get();
    lastUse = 0;
    for (const Entry* e = s->decodedNext; e != s; e = e->decodedNext) {
      if (!e->page || e->dirty != dirtyRing || !decoded.insert(e).second || e->lastUse < lastUse) return false;
      lastUse = e->lastUse;
      const size_t held = rest(e).decodedBytes;
      if (rest(e).decodedWeight != (dirtyRing ? held : cleanWeight(held, e->page->count()))) return false;
      decodedBytes[dirtyRing] += rest(e).decodedWeight;
    }
  }
  size_t inMap = 0;
  const size_t mask = cellCount_ == 0 ? 0 : cellCount_ - 1;
  if ((cellCount_ & mask) != 0) return false;
  if (entries_ * 2 > cellCount_) return false;
  std::unordered_set<int32_t> numbers;
  for (size_t i = 0; i < cellCount_; ++i) {
    const Entry* e = &cells_[i];
    if (!e->used()) {
      if (e->page || e->next || e->decodedNext || !rests_[i].image.empty()) return false;
      continue;
    }
    ++inMap;
    if (!numbers.insert(e->number.value).second) return false;
    for (size_t j = home(e->number.value); j != i; j = (j + 1) & mask) {
      if (!cells_[j].used()) return false;  // not found from its home
    }
    if (!ring.count(e) || (e->page != nullptr) != (decoded.count(e) != 0)) return false;
    if (e->page && e->page->number() != e->number) return false;
    if (!e->page && rest(e).image.empty() && !rest(e).taken) return false;
    if (e->imageData != rest(e).image.data() || e->imageSize != rest(e).image.size()) return false;
  }
  return clean == cleanCount_ && dirty == dirtyCount_ && bytes == cleanBytes_ && inMap == entries_ &&
         inMap == clean + dirty && decodedBytes[0] == cleanDecodedBytes_ && decodedBytes[1] == dirtyDecodedBytes_ &&
         dirtyImages == dirtyImageBytes_;
}

}  // namespace kalvo::tablefile
