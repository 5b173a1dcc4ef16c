#include "tablefile/table_file.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/fileio.h"
#include "tablefile/btree.h"
#include "tablefile/commit_log.h"
#include "tablefile/file_format.h"
#include "tablefile/file_header.h"
#include "tablefile/lock_regions.h"
#include "tablefile/page_cache.h"
#include "tablefile/placement.h"
#include "tablefile/recovery.h"
#include "tablefile/table_io.h"

namespace kalvo::tablefile {

namespace ff = file_format;

// Values by page number, for the numbers of one file: placed ones from 0
// up and temporary ones from -1 down, each side in a vector. Numbers beyond
// kRange on either side are not held (put() says so).
template <class T>
class PageMap {
 public:
  static constexpr size_t kRange = size_t{1} << 22;
  T* find(int32_t n) {
    std::vector<std::optional<T>>& v = side(n);
    const size_t i = at(n);
    return i < v.size() && v[i] ? &*v[i] : nullptr;
  }
  bool put(int32_t n, const T& value) {
    std::vector<std::optional<T>>& v = side(n);
    const size_t i = at(n);
    if (i >= kRange) return false;
    if (i >= v.size()) v.resize(std::max(i + 1, v.size() + v.size() / 2));
    v[i] = value;
    return true;
  }
  void erase(int32_t n) {
    std::vector<std::optional<T>>& v = side(n);
    if (const size_t i = at(n); i < v.size()) v[i].reset();
  }
  void clear() {
    placed_.clear();
    temporary_.clear();
  }

 private:
  std::vector<std::optional<T>>& side(int32_t n) { return n >= 0 ? placed_ : temporary_; }
  static size_t at(int32_t n) { return n >= 0 ? static_cast<size_t>(n) : static_cast<size_t>(-(int64_t{n} + 1)); }
  std::vector<std::optional<T>> placed_, temporary_;
};

// The composed parts of one open table file. Every member is guarded by the
// owning TableFile's mutex.
class TableFileEngine : public TreePages, public PlacementHost {
 public:
  TableFileEngine(std::unique_ptr<platform::File> file, std::string path, const TableFileOptions& options)
      : file_(std::move(file)),
        path_(std::move(path)),
        options_(options),
        locks_(file_.get(), LockRegions::clockSlot()),
        cache_(options.cache) {
    const size_t slash = path_.rfind('/');
    controlFile_ = (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + ff::kControlFileName;
  }

  const std::string& path() const { return path_; }
  bool readOnly() const { return options_.readOnly; }
  Check lastCheck() const { return lastCheck_; }
  bool inTransaction() const { return inTransaction_; }
  int dirtyPageCount() const { return static_cast<int>(cache_.dirtyCount()); }

  Error openRefresh() {
    Error e = refresh();
    Error end = endOperation();
    return ok(e) ? end : e;
  }

  Error findExact(std::string_view key, Record* out, bool* found) {
    return readCall(found, [&] {
      if (auto it = deferred_.find(key); it != deferred_.end()) {
        *out = it->second;
        *found = true;
        return Error::kOk;
      }
      return BTree(this).findExact(key, out, found);
    });
  }
  Error findNext(std::string_view key, Record* out, bool* found) {
    return readCall(found, [&] { return stepFrom(key, true, out, found); });
  }
  // One operation's find-next steps, as RecordStore::findAllWithPrefix()
  // takes them through findNext().
  Error findAllWithPrefix(std::string_view prefix, std::vector<Record>* out, size_t* count) {
    bool any = false;
    *count = 0;
    Error e = readCall(&any, [&] {
      // A run again under the slot starts over.
      *count = 0;
      for (;;) {
        if (*count == out->size()) out->emplace_back();
        Record& rec = (*out)[*count];
        const std::string_view from = *count == 0 ? prefix : (*out)[*count - 1].key();
        bool found = false;
        if (Error e = stepFrom(from, true, &rec, &found); !ok(e)) return e;
        if (!found || !rec.key().starts_with(prefix)) return Error::kOk;
        ++*count;
      }
    });
    if (!ok(e)) *count = 0;
    return e;
  }
  Error findPrevious(std::string_view key, Record* out, bool* found) {
    return readCall(found, [&] { return stepFrom(key, false, out, found); });
  }
  void mayRestartReads() { restartable_ = true; }

  Error insert(const Record& record) {
    Error e = beginChange();
    if (!ok(e)) return e;
    if (insertByHint(record)) {
      dirty_ = true;
      return Error::kOk;
    }
    BTree tree(this);
    BTree::LeafSpan span;
    e = tree.insert(record, options_.insertHints ? &span : nullptr);
    if (tree.reshaped()) {
      // A split changes the range of the leaf that split only.
      if (const std::optional<PageNumber> leaf = tree.splitLeaf(); leaf && ok(e)) {
        dropInsertHint(*leaf);
      } else {
        ++shape_;
      }
    }
    if (!ok(e)) return e;
    dirty_ = true;
    if (span.leaf) noteInsertLeaf(&span);
    return Error::kOk;
  }
  Error replace(const Record& record) {
    Error e = beginChange();
    if (!ok(e)) return e;
    forgetDeferred(record.key());
    BTree tree(this);
    e = tree.replace(record);
    if (tree.reshaped()) ++shape_;
    if (ok(e)) dirty_ = true;
    return e;
  }
  Error replaceAtCommit(const Record& record) {
    Error e = beginChange();
    if (!ok(e)) return e;
    if (auto it = deferred_.find(record.key()); it != deferred_.end()) {
      // Its page is dirty since the first call of this commit (splits only
      // move records into pages that are dirty too); an equal length keeps
      // the page's estimate.
      if (it->second.length() == record.length()) {
        it->second.bytes = record.bytes;
        dirty_ = true;
        return Error::kOk;
      }
      deferred_.erase(it);
    }
    BTree tree(this);
    e = tree.replace(record);
    if (tree.reshaped()) ++shape_;
    if (!ok(e)) return e;
    dirty_ = true;
    deferred_.emplace(std::string(record.key()), record);
    return Error::kOk;
  }
  Error heldAtCommit(std::string_view key, Record** held) {
    *held = nullptr;
    if (deferred_.find(key) == deferred_.end()) return Error::kOk;
    Error e = beginChange();
    if (!ok(e)) return e;
    // The change may have found a newer state and dropped what was held.
    auto it = deferred_.find(key);
    if (it == deferred_.end()) return Error::kOk;
    dirty_ = true;
    *held = &it->second;
    return Error::kOk;
  }
  Error remove(std::string_view key) {
    Error e = beginChange();
    if (!ok(e)) return e;
    forgetDeferred(key);
    bool found = false;
    ++shape_;
    e = BTree(this).remove(key, &found);
    if (!ok(e)) return e;
    if (!found) return Error::kRecordNotFound;
    dirty_ = true;
    return Error::kOk;
  }

  Error nextRecordNumber(uint32_t* number) {
    Error e = beginChange();
    if (!ok(e)) return e;
    // Big-endian counter: the last byte first, carrying upward.
    std::array<uint8_t, 4> n = header_.lastNumber;
    if (n[0] >= 0xFE) return fail(Check::kNumbersExhausted);  // never wrap to 0
    for (int i = 3; i >= 0; --i) {
      if (++n[i] != 0) break;
    }
    if (n[0] >= 0xFE) return fail(Check::kNumbersExhausted);
    header_.lastNumber = n;
    dirty_ = true;
    *number = header_.lastNumberValue();
    return Error::kOk;
  }

  Error enterWriterMode() {
    if (options_.readOnly) return Error::kAccessDenied;
    if (!readerMode_) return Error::kOk;
    Error e = Error::kOk;
    if (dirty_) e = commit();
    releaseOperation();
    readerMode_ = false;
    return e;
  }

  Error endOperation() {
    if (inTransaction_) return Error::kOk;
    Error e = Error::kOk;
    if (dirty_) e = commitNow();
    releaseOperation();
    readerMode_ = true;
    return e;
  }

  Error commit() {
    if (inTransaction_ || !dirty_) return Error::kOk;
    return commitNow();
  }

  void dropChanges() {
    dropAll();
    inTransaction_ = false;
    releaseOperation();
    readerMode_ = true;
  }

  Error beginTransaction() {
    if (options_.readOnly) return Error::kAccessDenied;
    if (inTransaction_) return Error::kOk;
    Error e = enterWriterMode();
    if (!ok(e)) return e;
    inTransaction_ = true;
    return Error::kOk;
  }
  Error commitTransaction() {
    inTransaction_ = false;
    return endOperation();
  }
  void rollbackTransaction() { dropChanges(); }

  LockResult lockNumber(uint32_t n) { return locks_.lockNumber(n); }
  void unlockNumber(uint32_t n) { locks_.unlockNumber(n); }

  Error truncate() {
    if (options_.readOnly || inTransaction_) return Error::kOk;
    const bool ownOperation = !headerLocked_;
    // Cutting the file needs the reader slot (or the writer byte), also in
    // an operation that has read without it.
    if (unslotted_) unslotted_ = headerLocked_ = false;
    Error e = refresh(/*mayUnslot=*/false);
    if (ok(e)) e = cutAtLogicalEnd();
    if (!ok(e) && lastCheck_ != Check::kNone && e == Error::kFileSystemError) lastCheck_ = Check::kTruncateRefresh;
    if (ownOperation && !inTransaction_ && !dirty_) {
      releaseOperation();
      readerMode_ = true;
    }
    return e;
  }

  Error close() {
    Error first = Error::kOk;
    if (inTransaction_) dropChanges();
    Error e = endOperation();
    if (ok(first)) first = e;
    e = truncate();
    if (ok(first)) first = e;
    locks_.releaseAll();
    cache_.dropAll();
    ++changes_;
    ++shape_;
    return first;
  }

  // TreePages.
  // A cached page is decoded from its image when only that is held; a page
  // read from the file keeps the bytes read as its image.
  Error page(PageNumber number, Page** out) override { return load(number, out, nullptr); }
  // A leaf held only as its image is searched in place (BTree): decoding
  // it whole for one record would cost more than the search. An image read
  // ahead is checked at its first use as decoding would check it; a leaf
  // read from the file is checked so and held as its image alone when
  // PageCache::keepsAsImage() says so.
  Error pageOrImage(PageNumber number, Page** out, std::string_view* image) override {
    cache_.trim();
    Check c = Check::kNone;
    if (cache_.findChecked(number, out, image, &c)) return Error::kOk;
    if (c != Check::kNone) return fail(c);
    return load(number, out, image);
  }
  void makeDirty(Page* page) override { cache_.markDirty(page); }
  Page* adopt(std::unique_ptr<Page> page) override { return cache_.addDirty(std::move(page)); }
  PageNumber newNumber() override { return PageNumber{--nextTemp_}; }
  void release(Page* page) override {
    if (page->number().placed()) freed_.insert(page->number().value);
    cache_.erase(page->number());
  }
  PageNumber rootNumber() override { return PageNumber{header_.root}; }
  Error fail(Check check) override {
    lastCheck_ = check;
    return Error::kFileSystemError;
  }

  // page(), or with image, pageOrImage() for a page read from the file.
  Error load(PageNumber number, Page** out, std::string_view* image) {
    cache_.trim();
    Check c = Check::kNone;
    if (Page* p = cache_.find(number, &c)) {
      *out = p;
      if (image != nullptr) *image = {};
      return Error::kOk;
    }
    if (c != Check::kNone) return fail(c);
    if (unslotted_) {
      // Without the reader slot only cached pages may be used: the call is
      // abandoned and run again under the slot (readCall()).
      missed_ = true;
      return Error::kFileSystemError;
    }
    if (!number.placed()) return fail(Check::kPageInNoArea);
    readFromDisk_ = true;
    std::string bytes;
    uint32_t units = 0;
    Error e = readWithNeighbours(number, &bytes, &units);
    if (!ok(e)) e = readPageBytes(*file_, header_.areas, replay_, number, &bytes, &units, &c);
    if (!ok(e)) return fail(c);
    if (image != nullptr && cache_.keepsAsImage(bytes)) {
      c = PageCache::checkImage(bytes, units);
      if (c != Check::kNone) return fail(c);
      *out = nullptr;
      *image = cache_.addImage(number, std::move(bytes), /*checked=*/true);
      return Error::kOk;
    }
    std::unique_ptr<Page> p;
    e = Page::decode(bytes, units, number, &p, &c);
    if (!ok(e)) return fail(c);
    *out = cache_.addClean(std::move(p), std::move(bytes));
    if (image != nullptr) *image = {};
    return Error::kOk;
  }

  // PlacementHost.
  AreaMap& areas() override { return header_.areas; }
  // Each renumbering is a tree operation of its own (no page pointer is
  // kept from one to the next), so the pages it decodes may leave the
  // decoded budget at the next one. The moved page's content is unchanged:
  // its image stays; its parent's child entry changes.
  Error renumber(PageNumber from, PageNumber to) override {
    cache_.pin();
    if (renumberByParents(from, to)) return Error::kOk;
    Page* p = nullptr;
    Error e = page(from, &p);
    if (!ok(e)) return e;
    Page* parent = nullptr;
    size_t index = 0;
    e = BTree(this).findParent(*p, &parent, &index);
    if (!ok(e)) return e;
    ++changes_;
    ++shape_;
    cache_.markMoved(from);
    cache_.renumber(from, to);
    if (parent) {
      cache_.markDirty(parent);
      parent->setChild(index, to);
    } else {
      header_.root = to.value;
    }
    if (parentsKnown_) {
      parents_.erase(from.value);
      if (parent) {
        const ParentRef ref{walkedId(parent->number()), static_cast<uint32_t>(index), parent->level(), false};
        parents_.put(to.value, ref);
      }
      followMovedParent(from, to);
    }
    return Error::kOk;
  }

 private:
  // The child entries of the cached non-leaf pages, for the renumbering of
  // a commit of many pages: found by a walk from the root through cached
  // non-leaf pages, so that moving a page needs neither its decoded form
  // nor a descent with its first key. Only a sound entry is used (the
  // parent still names the page at that index, no other walked page names
  // it, and a non-leaf page was walked, its level checked); any other page
  // is renumbered through BTree::findParent. In a sound tree both give the
  // same parent. Kept only during one commit's placement.
  struct ParentRef {
    uint32_t parent;  // index into walked_
    uint32_t index;
    uint8_t level;    // the parent's
    bool ambiguous;   // named by two walked pages, or of the wrong level
  };

  // The id of non-leaf page n in walked_ (a new one when it has none), so
  // that moving a parent changes one number, not each child's entry.
  uint32_t walkedId(PageNumber n) {
    if (const uint32_t* id = walkedIds_.find(n.value)) return *id;
    const auto id = static_cast<uint32_t>(walked_.size());
    walked_.push_back(n.value);
    // A number past the map's range stays unknown there: the page, once
    // moved, is no longer found as a parent, and its children are moved
    // through findParent().
    (void)walkedIds_.put(n.value, id);
    return id;
  }

  void walkParents() {
    forgetParents();
    const PageNumber root{header_.root};
    if (cache_.dirtyCount() < options_.parentWalkPages || !cache_.contains(root)) return;
    parentsKnown_ = true;
    std::vector<int32_t> pending{root.value};
    while (!pending.empty()) {
      const PageNumber n{pending.back()};
      pending.pop_back();
      cache_.pin();
      Page* p = nullptr;
      const Check before = lastCheck_;
      if (!ok(page(n, &p))) {
        lastCheck_ = before;  // the renumbering that needs it meets it again
        continue;
      }
      if (n != root) {
        ParentRef* ref = parents_.find(n.value);
        if (ref == nullptr || p->level() + 1 != ref->level) {
          if (ref != nullptr) ref->ambiguous = true;
          continue;
        }
      }
      if (p->isLeaf()) continue;
      const uint32_t id = walkedId(n);
      for (size_t i = 0; i < p->count(); ++i) {
        const int32_t c = p->child(i).value;
        if (ParentRef* seen = parents_.find(c)) {
          seen->ambiguous = true;
          continue;
        }
        if (!parents_.put(c, ParentRef{id, static_cast<uint32_t>(i), p->level(), false})) continue;
        if (p->level() > 1 && c != root.value && cache_.contains(PageNumber{c})) pending.push_back(c);
      }
    }
  }

  void forgetParents() {
    parents_.clear();
    walked_.clear();
    walkedIds_.clear();
    parentsKnown_ = false;
  }

  // The entries naming a walked page as parent follow it to its new number.
  void followMovedParent(PageNumber from, PageNumber to) {
    const uint32_t* known = walkedIds_.find(from.value);
    if (known == nullptr) return;
    const uint32_t id = *known;
    walkedIds_.erase(from.value);
    walked_[id] = to.value;
    (void)walkedIds_.put(to.value, id);
  }

  // renumber() through a sound entry of parents_; false (nothing changed)
  // when there is none.
  bool renumberByParents(PageNumber from, PageNumber to) {
    if (!parentsKnown_ || from.value == header_.root || !cache_.contains(from)) return false;
    const ParentRef* known = parents_.find(from.value);
    if (known == nullptr || known->ambiguous) return false;
    const ParentRef ref = *known;
    // A non-leaf page is known only when walked (its level checked then).
    if (ref.level > 1 && walkedIds_.find(from.value) == nullptr) return false;
    const Check before = lastCheck_;
    Page* parent = nullptr;
    if (!ok(page(PageNumber{walked_[ref.parent]}, &parent))) {
      lastCheck_ = before;  // the descent meets it again
      return false;
    }
    if (parent->level() != ref.level || ref.index >= parent->count() || parent->child(ref.index) != from) {
      return false;
    }
    ++changes_;
    ++shape_;
    cache_.markMoved(from);
    cache_.renumber(from, to);
    cache_.markDirty(parent);
    parent->setChild(ref.index, to);
    parents_.erase(from.value);
    parents_.put(to.value, ref);
    followMovedParent(from, to);
    return true;
  }

  bool shared() const { return options_.share == ShareMode::kDenyNone; }
  bool usesCommitLock() const { return options_.share != ShareMode::kExclusive; }
  // A process may repair a pending log unless it only reads, or reads in
  // shared mode for the length of this operation.
  bool mayRepair() const { return !options_.readOnly && !(shared() && readerMode_); }

  // The tree exists on disk, or its root lives in the cache (a new file's
  // first tree before its commit).
  bool treeExists() const {
    return header_.changeCounter != 0 && (header_.root >= 0 || cache_.contains(PageNumber{header_.root}));
  }

  // The body of a find-next (forward) or find-previous (readCall()): from
  // the hinted leaves of that direction, else by a descent whose leaf
  // becomes a hint.
  Error stepFrom(std::string_view key, bool forward, Record* out, bool* found) {
    *found = false;
    LeafHints* hints = forward ? &nextLeaves_ : &previousLeaves_;
    Error e = Error::kOk;
    if (!stepInLeaves(hints, key, forward, out, found)) {
      // The span's key buffers go round between it and the hints.
      BTree::LeafSpan& span = spanScratch_;
      BTree tree(this);
      e = forward ? tree.findNext(key, out, found, &span) : tree.findPrevious(key, out, found, &span);
      noteLeaves(hints, ok(e) && *found ? &span : nullptr);
    }
    if (ok(e) && *found) takeDeferred(out);
    return e;
  }

  // The leaf where the last find-next (find-previous) ended, for the one
  // after it: walks in key order step within a leaf and descend from the
  // root only at its edge. Valid while changes_ is unchanged: no change to
  // the tree, its page numbers or the cache's state since.
  struct LeafHint {
    uint64_t changes = 0;  // 0: none
    PageNumber page{0};
    BTree::LeafSpan span;  // span.leaf is looked up again, not kept as a pointer
  };
  void noteLeaf(LeafHint* hint, BTree::LeafSpan* span) {
    hint->changes = 0;
    if (span == nullptr || !span->valid) return;
    hint->changes = changes_;
    hint->page = span->number;
    std::swap(hint->span, *span);
  }

  // The last two leaves of find-next (find-previous): two walks taking
  // turns (the key entries of an order and the memo pieces of each record
  // it names) each step within their own leaf. Each hint is checked on its
  // own as above; a descent replaces the one used less recently.
  struct LeafHints {
    std::array<LeafHint, 2> hint;
    size_t recent = 0;  // the one that answered or was noted last
  };
  bool stepInLeaves(LeafHints* hints, std::string_view key, bool forward, Record* out, bool* found) {
    for (size_t k = 0; k < hints->hint.size(); ++k) {
      const size_t i = (hints->recent + k) % hints->hint.size();
      if (stepInLeaf(&hints->hint[i], key, forward, out, found)) {
        hints->recent = i;
        return true;
      }
    }
    return false;
  }
  void noteLeaves(LeafHints* hints, BTree::LeafSpan* span) {
    const size_t older = (hints->recent + 1) % hints->hint.size();
    noteLeaf(&hints->hint[older], span);
    if (hints->hint[older].changes != 0) hints->recent = older;
  }

  // Answers find-next (forward) or find-previous from the hinted leaf when
  // the key's descent would reach that leaf (BTree::LeafSpan) and the answer
  // lies inside it; the result is then the one the descent gives, in a
  // damaged tree too. Otherwise returns false and the tree is searched.
  bool stepInLeaf(LeafHint* hint, std::string_view key, bool forward, Record* out, bool* found) {
    if (hint->changes == 0 || hint->changes != changes_) return false;
    const BTree::LeafSpan& s = hint->span;
    if (forward) {
      if (s.hasLow && compareKeys(s.low, key) > 0) return false;
      if (s.hasHigh && compareKeys(key, s.high) >= 0) return false;
    } else {
      if (s.hasLow && compareKeys(s.low, key) >= 0) return false;
      if (s.hasHigh && compareKeys(key, s.high) > 0) return false;
    }
    // The leaf in the form held (a leaf searched as its image stays one).
    Page* p = nullptr;
    std::string_view image;
    if (!cache_.findForm(hint->page, &p, &image)) return false;
    // A leaf of short records is stepped through decoded: searched in its
    // image, each step would walk it from its start.
    if (p == nullptr && PageCache::holdsShortRecords(image)) p = cache_.find(hint->page);
    if (p == nullptr) {
      if (!Page::imageIsLeaf(image)) return false;
      Record& r = stepScratch_;
      bool inLeaf = false;
      const auto units = static_cast<uint32_t>(image.size() / kUnit);
      const Page::Search how = forward ? Page::Search::kFirstAfter : Page::Search::kLastBefore;
      // Images findForm() hands out decode: the walk may stop at the answer.
      if (!ok(Page::searchImage(image, units, key, how, Page::Walk::kToAnswer, &r, &inLeaf, nullptr))) return false;
      if (!inLeaf || r.keyLength == 0) return false;  // the empty record: let the tree say
      std::swap(*out, r);
      *found = true;
      return true;
    }
    if (!p->isLeaf()) return false;
    // A walk steps from the key it was given last: its neighbour, without
    // a search.
    const size_t near = s.index, n = p->count();
    size_t i = Page::npos;
    if (near < n && p->record(near).key() == key) {
      if (forward && near + 1 < n) i = near + 1;
      if (!forward && near > 0) i = near - 1;
    } else {
      i = forward ? p->firstAfter(key) : p->lastBefore(key);
    }
    if (i == Page::npos) return false;
    const RecordView r = p->record(i);
    if (r.keyLength == 0) return false;  // the empty record: let the tree say
    out->assign(r);
    hint->span.index = i;
    *found = true;
    return true;
  }

  // The leaves of the last inserts, for the next ones: a run of inserts
  // into one range of keys (appended record numbers, their memo pieces)
  // goes into its leaf without a descent from the root while no page has
  // left the tree or changed its number since (shape_) and the leaf itself
  // has not split (an insert's split drops the hint of its leaf alone).
  struct InsertHint {
    uint64_t shape = 0;  // 0: none
    uint64_t used = 0;   // hintClock_ at its last use
    PageNumber page{0};
    size_t near = Page::npos;  // where the last insert through it went
    BTree::LeafSpan span;  // span.leaf unused: the page is looked up again
  };

  bool insertByHint(const Record& record) {
    const std::string_view key = record.key();
    for (InsertHint& h : insertHints_) {
      if (h.shape != shape_) continue;
      const BTree::LeafSpan& s = h.span;
      if (s.hasLow && compareKeys(s.low, key) > 0) continue;
      if (s.hasHigh && compareKeys(key, s.high) >= 0) continue;
      // What page() does before a lookup, so that the budgets hold.
      cache_.trim();
      Page* p = cache_.find(h.page);
      if (p == nullptr || !p->isLeaf()) {
        h.shape = 0;
        return false;
      }
      if (!BTree(this).insertInLeaf(p, record, &h.near)) return false;
      h.used = ++hintClock_;
      return true;
    }
    return false;
  }

  void dropInsertHint(PageNumber leaf) {
    for (InsertHint& h : insertHints_) {
      if (h.page == leaf) h.shape = 0;
    }
  }

  void noteInsertLeaf(BTree::LeafSpan* span) {
    const PageNumber n = span->leaf->number();
    // The hint of that leaf, else a free one, else the least recently used.
    InsertHint* slot = nullptr;
    for (InsertHint& h : insertHints_) {
      if (h.shape == shape_ && h.page == n) slot = &h;
    }
    for (InsertHint& h : insertHints_) {
      if (slot != nullptr) break;
      if (h.shape != shape_) slot = &h;
    }
    if (slot == nullptr) {
      slot = &insertHints_[0];
      for (InsertHint& h : insertHints_) {
        if (h.used < slot->used) slot = &h;
      }
    }
    slot->shape = shape_;
    slot->used = ++hintClock_;
    slot->page = n;
    slot->near = Page::npos;
    slot->span = std::move(*span);
  }

  // Read-ahead of a reader: the pages of the area around page number (a
  // window of kReadAhead bytes, aligned within the area) come in one read,
  // and each one not cached that decodes joins the cache as a clean page;
  // number's own bytes go to *bytes. A walk over a file needs the pages
  // near each other soon, and each one read alone would be a call of its
  // own and, for a shared reader, an operation under the reader slot. Only
  // in reader mode without changes or a replay map (the areas then hold
  // the committed pages at their homes). Any failure (a window of one page,
  // a read cut short by a damaged file) returns an error and the caller
  // reads the page alone, as it would without read-ahead.
  static constexpr uint32_t kReadAhead = 32 * 1024;
  Error readWithNeighbours(PageNumber number, std::string* bytes, uint32_t* units) {
    if (!readerMode_ || dirty_ || inTransaction_ || !replay_.empty()) return Error::kFileSystemError;
    const uint32_t area = header_.areas.areaOf(number);
    if (area == 0 || area * kUnit * 2 > kReadAhead) return Error::kFileSystemError;
    const uint32_t start = header_.areas.start[area], end = header_.areas.end[area];
    const uint32_t span = kReadAhead / (area * kUnit) * area;  // units of the window
    const uint32_t first = start + (static_cast<uint32_t>(number.value) - start) / span * span;
    const uint32_t last = std::min(end, first + span);
    if (last - first <= area) return Error::kFileSystemError;
    Check c = Check::kNone;
    if (!ok(readBlock(*file_, pageOffset(PageNumber{static_cast<int32_t>(first)}).value,
                      size_t{last - first} * kUnit, &window_, &c))) {
      return Error::kFileSystemError;
    }
    const size_t pageBytes = size_t{area} * kUnit;
    for (uint32_t q = first; q < last; q += area) {
      const std::string_view image(window_.data() + size_t{q - first} * kUnit, pageBytes);
      const PageNumber n{static_cast<int32_t>(q)};
      if (n == number) {
        bytes->assign(image);
        *units = area;
        continue;
      }
      if (!cache_.contains(n)) cache_.addImage(n, std::string(image));
    }
    return Error::kOk;
  }

  // A record found in the tree carries the bytes held for the commit.
  void takeDeferred(Record* found) const {
    if (deferred_.empty()) return;
    if (auto it = deferred_.find(found->key()); it != deferred_.end()) *found = it->second;
  }
  void forgetDeferred(std::string_view key) {
    if (auto it = deferred_.find(key); it != deferred_.end()) deferred_.erase(it);
  }
  // Stores the records held by replaceAtCommit() into their (dirty) pages.
  Error writeDeferred() {
    for (const auto& [key, record] : deferred_) {
      BTree tree(this);
      Error e = tree.replace(record);
      if (tree.reshaped()) ++shape_;
      if (!ok(e)) return e;
    }
    deferred_.clear();
    return Error::kOk;
  }

  void releaseOperation() {
    locks_.releaseOperationLocks();
    headerLocked_ = false;
    unslotted_ = answered_ = missed_ = restartable_ = false;
  }

  void dropAll() {
    cache_.dropAll();
    cacheIsDisk_ = false;
    ++changes_;
    ++shape_;
    freed_.clear();
    deferred_.clear();
    forgetParents();
    dirty_ = false;
    headerValid_ = false;  // the next refresh takes the header on disk
    nextTemp_ = 0;
  }

  Error beginRead() {
    lastCheck_ = Check::kNone;
    Error e = refresh();
    cache_.pin();
    return e;
  }

  // One find of a read operation (body: the find itself, run after the
  // header refresh when the tree exists). A find run without the reader
  // slot that needs a page not cached is run again under the slot; when
  // the slot's refresh finds a newer state and an earlier find of this
  // operation has already answered from the old one, the result is
  // kStateMoved and the caller runs its reads again (mayRestartReads()).
  template <class Body>
  Error readCall(bool* found, Body&& body) {
    *found = false;
    Error e = beginRead();
    if (!ok(e)) return e;
    if (treeExists()) e = body();
    if (missed_) {
      missed_ = false;
      *found = false;
      const uint64_t before = changes_;
      unslotted_ = headerLocked_ = false;
      e = refresh(/*mayUnslot=*/false);
      cache_.pin();
      if (!ok(e)) return e;
      if (changes_ != before && answered_) return Error::kStateMoved;
      if (treeExists()) e = body();
    }
    if (unslotted_) answered_ = true;
    return e;
  }

  Error beginChange() {
    lastCheck_ = Check::kNone;
    ++changes_;
    cacheIsDisk_ = false;
    if (options_.readOnly) return Error::kAccessDenied;
    if (readerMode_) {
      Error e = enterWriterMode();
      if (!ok(e)) return e;
    }
    Error e = refresh();
    if (!ok(e)) return e;
    cache_.pin();
    if (!treeExists()) {
      // The first change of a new file: the tree is a leaf holding only the
      // empty record, in memory until the commit places it.
      if (header_.changeCounter == 0) header_.changeCounter = 1;
      const PageNumber root = newNumber();
      header_.root = root.value;
      auto leaf = std::make_unique<Page>(root, 0);
      leaf->insert(Record());
      cache_.addDirty(std::move(leaf));
      dirty_ = true;
    }
    return Error::kOk;
  }

  // Whether this operation may read without the reader slot: a shared
  // reader whose caller can run its reads again, with no change of its own
  // pending, whose cache holds pages of the state the header at 0 named
  // when it was last read under the slot (no pending log, no replay map),
  // on a file system whose reads see other descriptions' writes at once.
  bool mayReadUnslotted() const {
    return restartable_ && shared() && readerMode_ && !inTransaction_ && !dirty_ && cacheIsDisk_ &&
           diskStreak_ < kDiskStreak && replay_.empty() && cache_.cleanCount() > 0 &&
           file_->readsSeeWritesUnlocked();
  }

  // Header refresh, once per operation before the first page access.
  //
  // Reads without the reader slot: when mayReadUnslotted() and the header's
  // bytes at 0 are those decoded at the last refresh under the slot, the
  // operation answers from the cache alone; a page not cached sends it back
  // under the slot (readCall()). Sound because of how a commit writes:
  //  - before its commit point it writes only past the logical end of the
  //    old state (log blocks, pages placed beyond it);
  //  - its commit point writes the old header with log start != log end,
  //    the next header write keeps those two fields, and the last one (after
  //    a flush) carries the change counter + 2; the counter only grows.
  //  So bytes at 0 equal to those of a state without a pending log mean that
  //  no commit point has passed since the cache was read: the cached pages
  //  are the committed state at the moment of the read. Nor can a read torn
  //  by header writes show those bytes after the commit point: readHead()
  //  copies in ascending order, each byte from the header at 0 at that
  //  moment, so its
  //  log fields (0x06-0x0D) would come from the last header of the commit
  //  (no earlier one since the commit point can match them) and its change
  //  counter (0x18) from one before it, overwritten before the last was
  //  written.
  Error refresh(bool mayUnslot = true) {
    if (headerLocked_) return Error::kOk;
    // Operations that needed the disk in a row are likely followed by
    // another: that one takes the slot at once rather than try the cache
    // first. After a single one the cache is tried: in a first walk over a
    // file most operations find their pages read by an earlier one.
    if (mayUnslot) {
      diskStreak_ = readFromDisk_ ? std::min(diskStreak_ + 1, kDiskStreak) : 0;
      readFromDisk_ = false;
    }
    const bool tryCache = mayUnslot && mayReadUnslotted();
    if (tryCache) {
      // No system call where the file system allows (File::readHead()).
      headerBytes_.resize(kHeaderSize);
      size_t got = 0;
      if (file_->readHead(headerBytes_.data(), kHeaderSize, &got) == 0 && got == kHeaderSize &&
          diskDecoded_ && headerBytes_ == decodedBytes_) {
        headerLocked_ = unslotted_ = true;
        return Error::kOk;
      }
    }
    cacheIsDisk_ = false;
    if (shared()) {
      const LockResult r = readerMode_ ? locks_.lockReaderSlot() : locks_.lockWriter();
      if (r != LockResult::kLocked) return fail(Check::kSlotOrWriterLock);
    } else if (headerValid_) {
      headerLocked_ = true;
      return Error::kOk;
    }
    headerLocked_ = true;

    // The header's bytes are read at every refresh; they are decoded and
    // checked again only when they differ from the last ones decoded. Under
    // the reader slot no commit writes them, so a shared reader first looks
    // at the mapping of the first page where the file system allows
    // (File::readHead(): no system call). Only bytes equal to the last ones
    // decoded are taken from there, as for a read without the slot: any
    // others (a mapping reads zeros past the end of a file cut inside its
    // header) are read again from the file.
    bool empty = false;
    Error e = Error::kOk;
    size_t got = 0;
    headerBytes_.resize(kHeaderSize);
    const bool unchanged = shared() && readerMode_ && diskDecoded_ &&
                           file_->readHead(headerBytes_.data(), kHeaderSize, &got) == 0 && got == kHeaderSize &&
                           headerBytes_ == decodedBytes_;
    if (!unchanged) e = readHeaderBytes(*file_, &headerBytes_, &empty);
    if (!ok(e)) return e;
    if (!empty && (!diskDecoded_ || headerBytes_ != decodedBytes_)) {
      diskDecoded_ = false;
      e = decodeHeader(*file_, headerBytes_, &disk_, &empty);
      if (!ok(e)) return e;
      if (!empty) {
        if (!disk_.areas.problem().empty()) return fail(Check::kPageInNoArea);
        decodedBytes_ = headerBytes_;
        diskDecoded_ = true;
      }
    }
    diskEmpty_ = empty;
    if (empty) {
      if (!headerValid_ || header_.changeCounter != 0 || !replay_.empty()) {
        dropAll();
        replay_.clear();
        header_ = FileHeader::newEmpty();
        headerValid_ = true;
      }
      return Error::kOk;
    }
    const FileHeader& disk = disk_;

    bool keep = headerValid_ && !FileHeader::counterNewer(disk.changeCounter, header_.changeCounter);
    if (keep && disk.pendingLog() && mayRepair()) keep = false;
    if (keep && !replay_.empty() && !disk.pendingLog()) keep = false;
    if (keep) {
      noteCacheIsDisk();
      return Error::kOk;
    }

    dropAll();
    replay_.clear();
    if (!disk.pendingLog()) {
      header_ = disk;
      headerValid_ = true;
      noteCacheIsDisk();
      return Error::kOk;
    }
    return recover(disk);
  }

  // After a refresh under the reader slot in shared reader mode: whether the
  // cached state is the one the header bytes just read name.
  void noteCacheIsDisk() {
    cacheIsDisk_ = shared() && readerMode_ && !dirty_ && diskDecoded_ && replay_.empty() &&
                   !disk_.pendingLog() && header_.encode() == decodedBytes_;
  }

  Error recover(const FileHeader& disk) {
    const bool write = mayRepair();
    // A repair rewrites pages other processes may be reading: it runs under
    // the writer byte and the commit lock, like a commit.
    bool tookWriter = false;
    if (write && options_.share == ShareMode::kDenyWrite && !locks_.writerHeld()) {
      if (locks_.lockWriter() != LockResult::kLocked) return fail(Check::kSlotOrWriterLock);
      tookWriter = true;
    }
    if (write && usesCommitLock() && locks_.lockCommit() != LockResult::kLocked) {
      if (tookWriter) locks_.unlockWriter();
      return fail(Check::kSlotOrWriterLock);
    }
    RecoveryResult result;
    Check c = Check::kNone;
    Error e = recoverLog(*file_, path_, disk, write, &result, &c);
    if (write) locks_.unlockCommit();
    if (tookWriter) locks_.unlockWriter();
    if (!ok(e)) {
      if (c != Check::kNone) lastCheck_ = c;
      return e;
    }
    if (!result.header.areas.problem().empty()) return fail(Check::kPageInNoArea);
    header_ = result.header;
    replay_ = std::move(result.map);
    headerValid_ = true;
    return Error::kOk;
  }

  // Drops the changes of a commit that could not be completed.
  void abandon() {
    dropAll();
    locks_.unlockCommit();
  }

  Error commitNow() {
    if (!dirty_) return Error::kOk;
    ++changes_;
    ++shape_;  // pages get their final numbers
    cacheIsDisk_ = false;
    if (usesCommitLock() && locks_.lockCommit() != LockResult::kLocked) {
      // Another process reads or commits: this operation's changes are lost.
      abandon();
      return Error::kAccessDenied;
    }
    cache_.pin();
    if (Error e = writeDeferred(); !ok(e)) {
      abandon();
      return e;
    }
    if (diskEmpty_) {
      // A file of length 0 gets the header of a new, empty file first, so
      // that a stop anywhere in this first commit leaves a table file.
      Check c = Check::kNone;
      Error e = writeBlock(*file_, 0, FileHeader::newEmpty().encode(), &c);
      if (ok(e)) e = flushFile(*file_);
      if (!ok(e)) {
        if (c != Check::kNone) lastCheck_ = c;
        abandon();
        return e;
      }
      diskEmpty_ = false;
    }
    const FileHeader oldHeader = header_;
    const uint64_t oldEnd = header_.areas.logicalEnd();

    walkParents();
    Placement placement(this);
    Error e = placement.freeSlots(std::move(freed_));
    freed_.clear();
    // Each dirty page is encoded once here for its size class (or was,
    // under the dirty budget), and that image is what the commit writes.
    // Placement only renumbers pages and rewrites child entries: a moved
    // page's image stays valid but for its own offset, stamped when it is
    // taken; a page whose child entries changed is encoded again then.
    PageNumber n;
    for (bool more = ok(e) && cache_.nextDirtyNumber(nullptr, &n); more;) {
      uint32_t units = 0;
      Check c = Check::kNone;
      if (!ok(cache_.encodeDirty(n, &units, &c))) {
        e = fail(c == Check::kNone ? Check::kPageTooLarge : c);
        break;
      }
      PageNumber placed;
      e = placement.place(n, units, &placed);
      if (!ok(e)) break;
      more = cache_.nextDirtyNumber(&placed, &n);
    }
    if (ok(e)) e = placement.compact();
    forgetParents();
    if (!ok(e)) {
      abandon();
      return e;
    }

    const auto logAt = static_cast<uint32_t>(std::max(header_.areas.logicalEnd(), oldEnd));
    header_.logStart = header_.logEnd = logAt;
    header_.changeCounter = FileHeader::nextCounter(header_.changeCounter);
    // The images move to the commit and back into the cache after it.
    std::vector<CommitPage> pages;
    pages.reserve(cache_.dirtyCount());
    for (bool more = cache_.nextDirtyNumber(nullptr, &n); more; more = cache_.nextDirtyNumber(&n, &n)) {
      if (!n.placed()) {
        abandon();
        return fail(Check::kPageInNoArea);
      }
      CommitPage cp;
      cp.home = pageOffset(n).value;
      Check c = Check::kNone;
      if (!ok(cache_.takeImage(n, &cp.bytes, &c))) {
        abandon();
        return fail(c == Check::kNone ? Check::kPageInNoArea : c);
      }
      pages.push_back(std::move(cp));
    }

    CommitLog log(file_.get());
    e = log.phase1(oldHeader, oldEnd, &header_, pages);
    if (!ok(e)) {
      if (log.lastCheck() != Check::kNone) lastCheck_ = log.lastCheck();
      abandon();
      return e;
    }
    // The log is durable and the header at 0 names it: from here the new
    // state is the committed one, whatever phase 2 meets, since the next
    // open or refresh replays the log.
    FileHeader final;
    e = log.phase2(header_, oldEnd, pages, &final);
    if (!ok(e)) {
      // Reporting this as a failure would deny a change that stands. What
      // phase 2 wrote is unknown, so none of it is believed: every cached
      // page goes and the header is stale, so the next access re-reads the
      // header at 0 (which names the log, or already the closed state) and
      // recovers from the log like any opener.
      abandon();
      return Error::kOk;
    }
    header_ = final;
    // The written pages are exactly what the disk now holds at their homes.
    // Another process's later commit raises the change counter on disk past
    // final's, and the refresh then drops the whole cache.
    std::vector<std::string> written;
    written.reserve(pages.size());
    for (CommitPage& cp : pages) written.push_back(std::move(cp.bytes));
    cache_.settleDirty(&written);
    dirty_ = false;
    nextTemp_ = 0;
    locks_.unlockCommit();
    return Error::kOk;
  }

  Error cutAtLogicalEnd() {
    FileHeader disk;
    bool empty = false;
    Error e = readHeader(*file_, &disk, &empty);
    if (!ok(e)) return e;
    // A pending log holds a committed state: it stays for the next writer.
    if (empty || disk.pendingLog()) return Error::kOk;
    // Only ever a cut: a file shorter than its logical end (truncated by
    // damage) keeps its length, so a failed command leaves it as it was.
    uint64_t size = 0;
    if (const int rc = file_->size(&size); rc != 0) return fromSystemError(rc);
    if (size <= disk.areas.logicalEnd()) return Error::kOk;
    return fromSystemError(file_->truncate(disk.areas.logicalEnd()));
  }

  std::unique_ptr<platform::File> file_;  // constant after construction
  std::string path_;                      // constant after construction
  TableFileOptions options_;              // constant after construction
  std::string controlFile_;               // transaction control file; constant
  LockRegions locks_;
  FileHeader header_;
  bool headerValid_ = false;   // header_ describes a state (read or new)
  bool diskEmpty_ = false;     // the file had length 0 at the last refresh
  bool headerLocked_ = false;  // refreshed (and locked) for this operation
  bool readerMode_ = true;
  bool dirty_ = false;
  bool inTransaction_ = false;
  // Reads without the reader slot (refresh()); the last four are reset at
  // the end of every operation.
  bool cacheIsDisk_ = false;    // the cache holds the state decodedBytes_ name
  bool readFromDisk_ = false;   // this operation (until refresh(): the last one) read a page
  static constexpr int kDiskStreak = 2;
  int diskStreak_ = 0;          // operations in a row before this one that read a page, up to kDiskStreak
  bool restartable_ = false;    // the caller runs its reads again on kStateMoved
  bool unslotted_ = false;      // this operation reads the cache without the slot
  bool answered_ = false;       // a find of this unslotted operation answered
  bool missed_ = false;         // page() met a page not cached while unslotted
  ReplayMap replay_;
  std::string headerBytes_;   // the header bytes of the last refresh
  std::string decodedBytes_;  // the bytes disk_ was decoded from
  FileHeader disk_;           // decoded and checked, when diskDecoded_
  bool diskDecoded_ = false;
  PageCache cache_;
  std::string window_;  // readWithNeighbours(): the bytes of the last window read
  // Records of replaceAtCommit() newer than their copy in the tree; each
  // key is in the tree, in a dirty page. Cleared by every commit and drop.
  std::map<std::string, Record, std::less<>> deferred_;
  std::set<int32_t> freed_;  // placed pages that left the tree since the last commit
  // During a commit's placement (walkParents()): child number -> its entry;
  // walked non-leaf pages by id, and their ids by number.
  PageMap<ParentRef> parents_;
  std::vector<int32_t> walked_;
  PageMap<uint32_t> walkedIds_;
  bool parentsKnown_ = false;
  uint64_t changes_ = 1;  // counts changes of the tree and drops of the cache
  // Counts splits, removals, renumberings and drops of the cache: the leaf
  // spans of insertHints_ hold while it stays.
  uint64_t shape_ = 1;
  std::array<InsertHint, 4> insertHints_;
  uint64_t hintClock_ = 0;
  LeafHints nextLeaves_;
  LeafHints previousLeaves_;
  BTree::LeafSpan spanScratch_;  // what a find-next or find-previous fills, for its hints
  Record stepScratch_;           // a record found by stepInLeaf() in a leaf's image
  int32_t nextTemp_ = 0;
  Check lastCheck_ = Check::kNone;
};

// ---------------------------------------------------------------------------

TableFile::TableFile(std::unique_ptr<TableFileEngine> engine)
    : path_(engine->path()), engine_(std::move(engine)) {}

TableFile::~TableFile() { (void)close(); }

Error TableFile::open(const std::string& path, const TableFileOptions& options, std::unique_ptr<TableFile>* out) {
  out->reset();
  platform::OpenOptions o;
  o.access = options.readOnly ? platform::OpenAccess::kReadOnly : platform::OpenAccess::kReadWrite;
  o.create = options.create && !options.readOnly;
  switch (options.share) {
    case ShareMode::kDenyNone: o.share = platform::Share::kDenyNone; break;
    case ShareMode::kDenyWrite: o.share = platform::Share::kDenyWrite; break;
    case ShareMode::kExclusive: o.share = platform::Share::kDenyAll; break;
  }
  // A directory or a device is no table file, and opening a FIFO would wait.
  if (platform::fileExists(path) && !platform::isRegularFile(path)) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) ? fromSystemError(EISDIR) : Error::kInvalidDataFile;
  }
  std::unique_ptr<platform::File> file;
  // EACCES also when a sharing mode refuses the open.
  if (const Error e = fromSystemError(platform::openFile(path, o, &file)); !ok(e)) return e;
  auto engine = std::make_unique<TableFileEngine>(std::move(file), path, options);
  // A damaged table file still opens: its operations report the check. A
  // file that other processes kept locked past the wait does not.
  Error e = engine->openRefresh();
  if (!ok(e) && e != Error::kFileSystemError) return e;
  if (!ok(e) && engine->lastCheck() == Check::kSlotOrWriterLock) return e;
  out->reset(new TableFile(std::move(engine)));
  return Error::kOk;
}

Error TableFile::close() {
  if (!engine_) return Error::kOk;
  Error e = engine_->close();
  engine_.reset();
  return e;
}

const std::string& TableFile::path() const { return path_; }

std::mutex& TableFile::mutex() { return mutex_; }

// std::mutex does not name its owner, so the check is that some thread holds
// it. A try_lock by the thread that holds a non-recursive mutex fails (POSIX
// defines this), so the check never takes the lock from under its holder.
void TableFile::assertHeld() const {
#ifndef NDEBUG
  if (mutex_.try_lock()) {
    mutex_.unlock();
    assert(!"TableFile call without mutex() held");
  }
#endif
}

#define KALVO_ENGINE_CALL(expr)             \
  assertHeld();                             \
  if (!engine_) return Error::kFileNotOpen; \
  return engine_->expr

Error TableFile::findExact(std::string_view key, Record* out, bool* found) {
  *found = false;
  KALVO_ENGINE_CALL(findExact(key, out, found));
}
Error TableFile::findNext(std::string_view key, Record* out, bool* found) {
  *found = false;
  KALVO_ENGINE_CALL(findNext(key, out, found));
}
Error TableFile::findAllWithPrefix(std::string_view prefix, std::vector<Record>* out, size_t* count) {
  *count = 0;
  KALVO_ENGINE_CALL(findAllWithPrefix(prefix, out, count));
}
Error TableFile::findPrevious(std::string_view key, Record* out, bool* found) {
  *found = false;
  KALVO_ENGINE_CALL(findPrevious(key, out, found));
}
void TableFile::mayRestartReads() {
  assertHeld();
  if (engine_) engine_->mayRestartReads();
}
Error TableFile::insert(const Record& record) { KALVO_ENGINE_CALL(insert(record)); }
Error TableFile::remove(std::string_view key) { KALVO_ENGINE_CALL(remove(key)); }
Error TableFile::replace(const Record& record) { KALVO_ENGINE_CALL(replace(record)); }
Error TableFile::replaceAtCommit(const Record& record) { KALVO_ENGINE_CALL(replaceAtCommit(record)); }
Error TableFile::heldAtCommit(std::string_view key, Record** held) {
  *held = nullptr;
  KALVO_ENGINE_CALL(heldAtCommit(key, held));
}
Error TableFile::nextRecordNumber(uint32_t* number) { KALVO_ENGINE_CALL(nextRecordNumber(number)); }
Error TableFile::enterWriterMode() { KALVO_ENGINE_CALL(enterWriterMode()); }
Error TableFile::endOperation() { KALVO_ENGINE_CALL(endOperation()); }
Error TableFile::commit() { KALVO_ENGINE_CALL(commit()); }
Error TableFile::beginTransaction() { KALVO_ENGINE_CALL(beginTransaction()); }
Error TableFile::commitTransaction() { KALVO_ENGINE_CALL(commitTransaction()); }
Error TableFile::truncate() { KALVO_ENGINE_CALL(truncate()); }

#undef KALVO_ENGINE_CALL

void TableFile::dropChanges() {
  assertHeld();
  if (engine_) engine_->dropChanges();
}

int TableFile::dirtyPageCount() const {
  assertHeld();
  return engine_ ? engine_->dirtyPageCount() : 0;
}

void TableFile::rollbackTransaction() {
  assertHeld();
  if (engine_) engine_->rollbackTransaction();
}

bool TableFile::inTransaction() const {
  assertHeld();
  return engine_ && engine_->inTransaction();
}

LockResult TableFile::lockNumber(uint32_t n) {
  assertHeld();
  return engine_ ? engine_->lockNumber(n) : LockResult::kError;
}

void TableFile::unlockNumber(uint32_t n) {
  assertHeld();
  if (engine_) engine_->unlockNumber(n);
}

Check TableFile::lastCheck() const {
  assertHeld();
  return engine_ ? engine_->lastCheck() : Check::kNone;
}

bool TableFile::readOnly() const {
  assertHeld();
  return engine_ && engine_->readOnly();
}

}  // namespace kalvo::tablefile
