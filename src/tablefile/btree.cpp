#include "tablefile/btree.h"

#include <cassert>

#include "tablefile/file_format.h"

namespace kalvo::tablefile {

namespace ff = file_format;

bool needsSplit(const Page& page) {
  const uint32_t e = page.sizeEstimate();
  return e > ff::kSplitEstimate || (e > ff::kSplitManyEstimate && page.count() > ff::kSplitManyRecords);
}

bool BTree::storable(const Record& record) {
  if (record.length() > kMaxRecordLength || record.keyLength > record.length()) return false;
  if (record.keyLength > kMaxKeyLength) return false;
  if (record.length() <= kMaxPlainRecordLength) return true;
  Page alone(PageNumber{0}, 0);
  alone.insert(record);
  return alone.encodedUnits() != 0;
}

Error BTree::child(Page* parent, size_t index, Page** out) {
  Error e = pages_->page(parent->child(index), out);
  if (!ok(e)) return e;
  if ((*out)->level() + 1 != parent->level()) return pages_->fail(Check::kEntriesOverrun);
  return Error::kOk;
}

Error BTree::open(PageNumber number, int level, Page** out, LeafImage* image) {
  Error e = Error::kOk;
  if (image) {
    std::string_view bytes;
    e = pages_->pageOrImage(number, out, &bytes);
    if (!ok(e)) return e;
    if (*out == nullptr) {
      if (level <= 0 && Page::imageIsLeaf(bytes)) {
        image->bytes = bytes;
        image->number = number;
        return Error::kOk;
      }
      // Not a leaf where one is due: decoded, and judged as any page.
      e = pages_->page(number, out);
    }
  } else {
    e = pages_->page(number, out);
  }
  if (!ok(e)) return e;
  if (level >= 0 && (*out)->level() != level) return pages_->fail(Check::kEntriesOverrun);
  return Error::kOk;
}

Error BTree::descend(std::string_view key, Descent how, Path* path, LeafImage* image) {
  path->clear();
  if (image) *image = LeafImage{};
  Page* p = nullptr;
  Error e = open(pages_->rootNumber(), -1, &p, image);
  if (!ok(e)) return e;
  while (p != nullptr && !p->isLeaf()) {
    if (p->count() == 0) return pages_->fail(Check::kEntriesOverrun);
    size_t i = how == Descent::kAtOrBefore ? p->lastAtOrBefore(key) : p->lastBefore(key);
    if (i == Page::npos) i = 0;  // only a damaged tree has keys below the first separator
    path->push_back(Step{p, i});
    e = open(p->child(i), p->level() - 1, &p, image);
    if (!ok(e)) return e;
  }
  path->push_back(Step{p, 0});
  return Error::kOk;
}

Error BTree::searchImage(const LeafImage& image, std::string_view key, Page::Search how, Record* out,
                         bool* found) {
  Check c = Check::kNone;
  const auto units = static_cast<uint32_t>(image.bytes.size() / kUnit);
  // The images TreePages hands out decode (they were decoded when read, or
  // encoded here): the walk may stop at the answer.
  if (!ok(Page::searchImage(image.bytes, units, key, how, Page::Walk::kToAnswer, out, found, &c))) {
    return pages_->fail(c == Check::kNone ? Check::kEntriesOverrun : c);
  }
  return Error::kOk;
}

void BTree::spanOf(const Path& path, LeafSpan* span, PageNumber leaf) {
  span->valid = true;
  span->leaf = path.back().page;
  span->number = span->leaf ? span->leaf->number() : leaf;
  span->index = span->leaf ? path.back().index : Page::npos;
  // The bounds are found as views into the pages of the path, then copied
  // once (the key buffers are kept: spans are taken at every find-next).
  std::string_view low, high;
  bool hasLow = false, hasHigh = false;
  for (size_t d = 0; d + 1 < path.size(); ++d) {
    const Page* p = path[d].page;
    const size_t i = path[d].index;
    // Index 0 is also taken by keys below the first separator.
    if (i > 0) {
      const std::string_view k = p->record(i).key();
      if (!hasLow || compareKeys(k, low) > 0) low = k;
      hasLow = true;
    }
    if (i + 1 < p->count()) {
      const std::string_view k = p->record(i + 1).key();
      if (!hasHigh || compareKeys(k, high) < 0) high = k;
      hasHigh = true;
    }
  }
  span->low.assign(low);
  span->high.assign(high);
  span->hasLow = hasLow;
  span->hasHigh = hasHigh;
}

Error BTree::leftmostRecord(Path* path, size_t depth, RecordView* out) {
  path->resize(depth + 1);
  Page* p = nullptr;
  Error e = child((*path)[depth].page, (*path)[depth].index, &p);
  while (ok(e)) {
    if (p->count() == 0) return pages_->fail(Check::kEntriesOverrun);
    path->push_back(Step{p, 0});
    if (p->isLeaf()) {
      *out = p->record(0);
      return Error::kOk;
    }
    e = child(p, 0, &p);
  }
  return e;
}

Error BTree::rightmostRecord(Path* path, size_t depth, RecordView* out) {
  path->resize(depth + 1);
  Page* p = nullptr;
  Error e = child((*path)[depth].page, (*path)[depth].index, &p);
  while (ok(e)) {
    if (p->count() == 0) return pages_->fail(Check::kEntriesOverrun);
    const size_t last = p->count() - 1;
    path->push_back(Step{p, last});
    if (p->isLeaf()) {
      *out = p->record(last);
      return Error::kOk;
    }
    e = child(p, last, &p);
  }
  return e;
}

Error BTree::findExact(std::string_view key, Record* out, bool* found) {
  *found = false;
  if (key.empty()) return Error::kOk;
  Path path;
  LeafImage image;
  Error e = descend(key, Descent::kAtOrBefore, &path, &image);
  if (!ok(e)) return e;
  Page* leaf = path.back().page;
  if (leaf == nullptr) return searchImage(image, key, Page::Search::kExact, out, found);
  const size_t i = leaf->find(key);
  if (i == Page::npos) return Error::kOk;
  out->assign(leaf->record(i));
  *found = true;
  return Error::kOk;
}

Error BTree::findNext(std::string_view key, Record* out, bool* found, LeafSpan* span) {
  *found = false;
  Path path;
  LeafImage image;
  Error e = descend(key, Descent::kAtOrBefore, &path, &image);
  if (!ok(e)) return e;
  Page* last = path.back().page;
  RecordView result;
  bool any = false;
  if (last == nullptr) {
    // In the leaf the answer lies past key by construction.
    bool inLeaf = false;
    e = searchImage(image, key, Page::Search::kFirstAfter, out, &inLeaf);
    if (!ok(e)) return e;
    if (inLeaf) {
      *found = true;
      if (span) spanOf(path, span, image.number);
      return Error::kOk;
    }
  } else if (const size_t i = last->firstAfter(key); i != Page::npos) {
    result = last->record(i);
    path.back().index = i;
    any = true;
  }
  if (!any) {
    // The rest of this subtree is below key: the answer starts the next
    // subtree to the right, at the lowest level that has one.
    for (size_t d = path.size() - 1; d-- > 0;) {
      if (path[d].index + 1 < path[d].page->count()) {
        ++path[d].index;
        e = leftmostRecord(&path, d, &result);
        if (!ok(e)) return e;
        any = true;
        break;
      }
    }
  }
  if (!any) return Error::kOk;
  // A separator above its child's first key sends the descent back to a
  // record at or before key: a walk would never end.
  if (compareKeys(result.key(), key) <= 0) return pages_->fail(Check::kEntriesOverrun);
  if (result.keyLength == 0) return Error::kOk;
  out->assign(result);
  *found = true;
  if (span) spanOf(path, span);
  return Error::kOk;
}

Error BTree::findPrevious(std::string_view key, Record* out, bool* found, LeafSpan* span) {
  *found = false;
  Path path;
  LeafImage image;
  Error e = descend(key, Descent::kBefore, &path, &image);
  if (!ok(e)) return e;
  Page* last = path.back().page;
  RecordView result;
  bool any = false;
  if (last == nullptr) {
    // The answer may be the empty record, which is not reported: *out
    // stays as it is then.
    Record before;
    bool inLeaf = false;
    e = searchImage(image, key, Page::Search::kLastBefore, &before, &inLeaf);
    if (!ok(e)) return e;
    if (inLeaf) {
      if (before.keyLength == 0) return Error::kOk;
      std::swap(*out, before);
      *found = true;
      if (span) spanOf(path, span, image.number);
      return Error::kOk;
    }
  } else if (const size_t i = last->lastBefore(key); i != Page::npos) {
    result = last->record(i);
    path.back().index = i;
    any = true;
  }
  if (!any) {
    for (size_t d = path.size() - 1; d-- > 0;) {
      if (path[d].index > 0) {
        --path[d].index;
        e = rightmostRecord(&path, d, &result);
        if (!ok(e)) return e;
        any = true;
        break;
      }
    }
  }
  if (!any) return Error::kOk;
  if (compareKeys(result.key(), key) >= 0) return pages_->fail(Check::kEntriesOverrun);
  if (result.keyLength == 0) return Error::kOk;
  out->assign(result);
  *found = true;
  if (span) spanOf(path, span);
  return Error::kOk;
}

Error BTree::splitInto(Page* page, std::vector<Page*>* pieces) {
  pieces->assign(1, page);
  for (size_t i = 0; i < pieces->size();) {
    Page* p = (*pieces)[i];
    if (!needsSplit(*p) || p->count() < 2) {
      ++i;
      continue;
    }
    // Halve by count; a half that still breaks the rule is halved again.
    reshaped_ = true;
    pages_->makeDirty(p);
    Page* upper = pages_->adopt(p->splitOff(p->count() / 2, pages_->newNumber()));
    pieces->insert(pieces->begin() + static_cast<std::ptrdiff_t>(i) + 1, upper);
  }
  return Error::kOk;
}

Error BTree::settle(Path* path, size_t depth) {
  std::vector<Page*> pieces;
  for (size_t d = depth + 1; d-- > 0;) {
    Page* page = (*path)[d].page;
    if (d > 0) {
      if (!needsSplit(*page) || page->count() < 2) continue;
      Page* parent = (*path)[d - 1].page;
      Error e = splitInto(page, &pieces);
      if (!ok(e)) return e;
      pages_->makeDirty(parent);
      for (size_t i = 1; i < pieces.size(); ++i) {
        parent->insert(RecordView::keyOnly(pieces[i]->record(0).key()), pieces[i]->number());
      }
      continue;
    }
    // The root keeps its number: its records move one level down into a
    // new page, which is then split under it. With keys of at most
    // kMaxKeyLength each round leaves the root fewer separators, so this ends.
    while (needsSplit(*page) && page->count() >= 2) {
      reshaped_ = true;
      pages_->makeDirty(page);
      const uint8_t level = page->level();
      Page* moved = pages_->adopt(page->moveAllTo(pages_->newNumber()));
      page->setLevel(static_cast<uint8_t>(level + 1));
      page->insert(RecordView::keyOnly(moved->record(0).key()), moved->number());
      Error e = splitInto(moved, &pieces);
      if (!ok(e)) return e;
      for (size_t i = 1; i < pieces.size(); ++i) {
        page->insert(RecordView::keyOnly(pieces[i]->record(0).key()), pieces[i]->number());
      }
    }
  }
  return Error::kOk;
}

Error BTree::insert(const Record& record, LeafSpan* span) {
  if (span) span->leaf = nullptr;
  if (!storable(record)) return pages_->fail(Check::kRecordTooLong);
  Path path;
  Error e = descend(record.key(), Descent::kAtOrBefore, &path);
  if (!ok(e)) return e;
  Page* leaf = path.back().page;
  if (leaf->find(record.key()) != Page::npos) return pages_->fail(Check::kDuplicateInsert);
  pages_->makeDirty(leaf);
  leaf->insert(record);
  const PageNumber into = leaf->number();
  const bool before = reshaped_;
  reshaped_ = false;
  splitLeaf_.reset();
  e = settle(&path, path.size() - 1);
  if (ok(e) && span && !reshaped_) spanOf(path, span);
  if (reshaped_) splitLeaf_ = into;
  reshaped_ = reshaped_ || before;
  return e;
}

bool BTree::insertInLeaf(Page* leaf, const Record& record, size_t* near) {
  assert(leaf->isLeaf());
  // The estimate after the insert (a leaf's share: length + 5) under the
  // split rule, so that settle() would have nothing to do.
  const uint32_t estimate = leaf->sizeEstimate() + record.length() + 5;
  if (estimate > ff::kSplitEstimate || (estimate > ff::kSplitManyEstimate && leaf->count() + 1 > ff::kSplitManyRecords))
    return false;
  if (!storable(record)) return false;
  // A key between two neighbours in the leaf is not in it: records added in
  // key order come right after the one added before them, or at the end.
  const std::string_view key = record.key();
  const size_t n = leaf->count();
  const size_t before = near && *near < n ? *near : n - 1;
  const bool fresh = n > 0 && compareKeys(leaf->record(before).key(), key) < 0 &&
                     (before + 1 == n || compareKeys(key, leaf->record(before + 1).key()) < 0);
  if (!fresh && leaf->find(key) != Page::npos) return false;
  pages_->makeDirty(leaf);
  const size_t at = leaf->insert(record);
  if (near) *near = at;
  assert(!needsSplit(*leaf));
  return true;
}

Error BTree::replace(const Record& record) {
  if (!storable(record)) return pages_->fail(Check::kRecordTooLong);
  // The empty record stays empty.
  if (record.keyLength == 0) return pages_->fail(Check::kDuplicateInsert);
  Path path;
  Error e = descend(record.key(), Descent::kAtOrBefore, &path);
  if (!ok(e)) return e;
  Page* leaf = path.back().page;
  pages_->makeDirty(leaf);
  const size_t i = leaf->find(record.key());
  if (i != Page::npos) leaf->erase(i);  // same key: the separators stay
  leaf->insert(record);
  return settle(&path, path.size() - 1);
}

void BTree::replaceSeparator(Page* parent, size_t index, std::string_view key) {
  pages_->makeDirty(parent);
  const PageNumber c = parent->child(index);
  parent->erase(index);
  parent->insert(RecordView::keyOnly(key), c);
}

Error BTree::remove(std::string_view key, bool* found) {
  *found = false;
  if (key.empty()) return Error::kOk;
  Path path;
  Error e = descend(key, Descent::kAtOrBefore, &path);
  if (!ok(e)) return e;
  size_t d = path.size() - 1;
  Page* leaf = path[d].page;
  size_t removed = leaf->find(key);
  if (removed == Page::npos) return Error::kOk;
  *found = true;
  reshaped_ = true;
  pages_->makeDirty(leaf);
  leaf->erase(removed);

  // An emptied page leaves the tree, and its separator leaves the parent.
  while (d > 0 && path[d].page->count() == 0) {
    Step& up = path[d - 1];
    pages_->makeDirty(up.page);
    up.page->erase(up.index);
    pages_->release(path[d].page);
    removed = up.index;
    --d;
  }
  path.resize(d + 1);

  // The first key of path[d] changed: the separators that name it follow,
  // as far up as it is the first key of the subtree.
  if (removed == 0 && path[d].page->count() > 0) {
    for (size_t k = d; k > 0; --k) {
      Page* page = path[k].page;
      const Step& up = path[k - 1];
      const std::string_view first = page->record(0).key();
      if (up.page->record(up.index).key() == first) break;
      replaceSeparator(up.page, up.index, first);
      if (up.index != 0) break;
    }
  }
  return settle(&path, d);
}

Error BTree::findParent(const Page& child, Page** parent, size_t* index) {
  *parent = nullptr;
  *index = 0;
  if (child.number() == pages_->rootNumber()) return Error::kOk;
  if (child.count() == 0) return pages_->fail(Check::kMovedPageParent);
  const std::string_view key = child.record(0).key();
  Page* p = nullptr;
  Error e = pages_->page(pages_->rootNumber(), &p);
  if (!ok(e)) return e;
  for (;;) {
    if (p->level() <= child.level() || p->count() == 0) return pages_->fail(Check::kMovedPageParent);
    size_t i = p->lastAtOrBefore(key);
    if (i == Page::npos) i = 0;
    if (p->level() == child.level() + 1) {
      if (p->child(i) != child.number()) return pages_->fail(Check::kMovedPageParent2);
      *parent = p;
      *index = i;
      return Error::kOk;
    }
    e = this->child(p, i, &p);
    if (!ok(e)) return e;
  }
}

}  // namespace kalvo::tablefile
