#include "tablefile/page.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "tablefile/compression.h"
#include "tablefile/page_format.h"

namespace kalvo::tablefile {

namespace fmt = page_format;

namespace {

// Treap priorities. Pages live under their file's mutex, but different files
// are used on different threads at once, so the generator is per thread.
uint32_t nextPriority() {
  thread_local uint64_t state = 0x9E3779B97F4A7C15ull;
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<uint32_t>(state >> 32);
}

uint32_t estimateShare(size_t length, uint8_t level) {
  return static_cast<uint32_t>(length) + fmt::kEntryOverhead + (level > 0 ? fmt::kChildOverhead : 0);
}

}  // namespace

// One record of the page in a treap ordered by key (in-order = key order),
// heap-ordered by priority (a parent's priority is >= its children's), with
// the node count and the sum of record lengths of each subtree, so that
// access by index, split at an index and the size estimate of a split-off
// part cost O(log n).
struct Page::Node {
  using Ptr = std::unique_ptr<Node>;

  Record record;
  PageNumber child;
  uint32_t priority = 0;
  uint32_t size = 1;
  uint64_t bytes = 0;
  Ptr left;
  Ptr right;

  Node(Record r, PageNumber c, uint32_t p) : record(std::move(r)), child(c), priority(p) {
    bytes = record.length();
  }

  static uint32_t sizeOf(const Ptr& t) { return t ? t->size : 0; }
  static uint64_t bytesOf(const Ptr& t) { return t ? t->bytes : 0; }

  void update() {
    size = 1 + sizeOf(left) + sizeOf(right);
    bytes = record.length() + bytesOf(left) + bytesOf(right);
  }

  // Every key of l sorts before every key of r.
  static Ptr merge(Ptr l, Ptr r) {
    if (!l) return r;
    if (!r) return l;
    if (l->priority >= r->priority) {
      l->right = merge(std::move(l->right), std::move(r));
      l->update();
      return l;
    }
    r->left = merge(std::move(l), std::move(r->left));
    r->update();
    return r;
  }

  // *l gets the first k records of t, *r the rest.
  static void split(Ptr t, size_t k, Ptr* l, Ptr* r) {
    if (!t) {
      l->reset();
      r->reset();
      return;
    }
    const size_t leftSize = sizeOf(t->left);
    if (k <= leftSize) {
      Ptr rest;
      split(std::move(t->left), k, l, &rest);
      t->left = std::move(rest);
      t->update();
      *r = std::move(t);
    } else {
      Ptr rest;
      split(std::move(t->right), k - leftSize - 1, &rest, r);
      t->right = std::move(rest);
      t->update();
      *l = std::move(t);
    }
  }

  static Node* select(Node* t, size_t index) {
    while (t) {
      const size_t leftSize = sizeOf(t->left);
      if (index < leftSize) {
        t = t->left.get();
      } else if (index == leftSize) {
        return t;
      } else {
        index -= leftSize + 1;
        t = t->right.get();
      }
    }
    return nullptr;
  }

  // Number of records whose key is < key (orEqual: <= key).
  static size_t rank(const Node* t, std::string_view key, bool orEqual) {
    size_t n = 0;
    while (t) {
      const int c = compareKeys(t->record.key(), key);
      if (c < 0 || (orEqual && c == 0)) {
        n += sizeOf(t->left) + 1;
        t = t->right.get();
      } else {
        t = t->left.get();
      }
    }
    return n;
  }

  template <class F>
  static void forEach(const Node* t, F& f) {
    while (t) {
      forEach(t->left.get(), f);
      f(*t);
      t = t->right.get();
    }
  }

  static void updateAll(Node* t) {
    if (!t) return;
    updateAll(t->left.get());
    updateAll(t->right.get());
    t->update();
  }

  // Sizes, sums and heap order of the subtree; returns false on a mismatch.
  static bool check(const Node* t) {
    if (!t) return true;
    for (const Node* c : {t->left.get(), t->right.get()}) {
      if (c && c->priority > t->priority) return false;
    }
    if (t->size != 1 + sizeOf(t->left) + sizeOf(t->right)) return false;
    if (t->bytes != t->record.length() + bytesOf(t->left) + bytesOf(t->right)) return false;
    return check(t->left.get()) && check(t->right.get());
  }
};

Page::Page(PageNumber number, uint8_t level) : number_(number), level_(level) {}

Page::~Page() = default;

void Page::setLevel(uint8_t level) {
  const uint32_t n = static_cast<uint32_t>(count());
  if (level_ == 0 && level > 0) estimate_ += n * fmt::kChildOverhead;
  if (level_ > 0 && level == 0) estimate_ -= n * fmt::kChildOverhead;
  level_ = level;
}

size_t Page::count() const { return Node::sizeOf(root_); }

size_t Page::memoryUse() const {
  // A node and its record's string buffer are separate allocations.
  constexpr size_t kPerRecord = sizeof(Node) + 2 * 16;
  return sizeof(Page) + static_cast<size_t>(Node::bytesOf(root_)) + count() * kPerRecord;
}

const Record& Page::record(size_t index) const {
  static const Record kNoRecord;
  const Node* node = Node::select(root_.get(), index);
  assert(node != nullptr);
  return node ? node->record : kNoRecord;
}

PageNumber Page::child(size_t index) const {
  const Node* node = Node::select(root_.get(), index);
  assert(node != nullptr);
  return node ? node->child : PageNumber{0};
}

void Page::setChild(size_t index, PageNumber child) {
  Node* node = Node::select(root_.get(), index);
  assert(node != nullptr);
  if (node) node->child = child;
}

size_t Page::find(std::string_view key) const {
  size_t n = 0;
  const Node* t = root_.get();
  while (t) {
    const int c = compareKeys(t->record.key(), key);
    if (c == 0) return n + Node::sizeOf(t->left);
    if (c < 0) {
      n += Node::sizeOf(t->left) + 1;
      t = t->right.get();
    } else {
      t = t->left.get();
    }
  }
  return npos;
}

size_t Page::lastAtOrBefore(std::string_view key) const {
  const size_t n = Node::rank(root_.get(), key, true);
  return n == 0 ? npos : n - 1;
}

size_t Page::lastBefore(std::string_view key) const {
  const size_t n = Node::rank(root_.get(), key, false);
  return n == 0 ? npos : n - 1;
}

size_t Page::firstAfter(std::string_view key) const {
  const size_t n = Node::rank(root_.get(), key, true);
  return n == count() ? npos : n;
}

size_t Page::insert(Record record, PageNumber child) {
  const size_t at = Node::rank(root_.get(), record.key(), false);
  const Node* same = Node::select(root_.get(), at);
  if (same && compareKeys(same->record.key(), record.key()) == 0) {
    // Callers look the key up first (706); a duplicate would break the order
    // every search relies on, so the page stays as it is.
    assert(false && "duplicate key inserted into a page");
    return npos;
  }
  estimate_ += estimateShare(record.length(), level_);
  auto node = std::make_unique<Node>(std::move(record), child, nextPriority());
  Node::Ptr l, r;
  Node::split(std::move(root_), at, &l, &r);
  root_ = Node::merge(Node::merge(std::move(l), std::move(node)), std::move(r));
  return at;
}

void Page::erase(size_t index) {
  assert(index < count());
  if (index >= count()) return;
  Node::Ptr l, mid, r;
  Node::split(std::move(root_), index, &l, &r);
  Node::split(std::move(r), 1, &mid, &r);
  estimate_ -= estimateShare(mid->record.length(), level_);
  root_ = Node::merge(std::move(l), std::move(r));
}

std::unique_ptr<Page> Page::splitOff(size_t from, PageNumber number) {
  assert(from <= count());
  auto upper = std::make_unique<Page>(number, level_);
  Node::Ptr l, r;
  Node::split(std::move(root_), from, &l, &r);
  root_ = std::move(l);
  const uint64_t moved = Node::bytesOf(r) + uint64_t{Node::sizeOf(r)} * estimateShare(0, level_);
  upper->root_ = std::move(r);
  upper->estimate_ += static_cast<uint32_t>(moved);
  estimate_ -= static_cast<uint32_t>(moved);
  return upper;
}

std::unique_ptr<Page> Page::moveAllTo(PageNumber number) { return splitOff(0, number); }

Error Page::encode(std::string* out, Check* failed) const {
  auto fail = [&](Check check) {
    out->clear();
    if (failed) *failed = check;
    return Error::kFileSystemError;
  };
  if (failed) *failed = Check::kNone;
  assert(checkInvariants());

  // The header fields are 16 bits wide; a page whose estimate does not fit
  // cannot be written at all.
  if (estimate_ > 0xFFFF) return fail(Check::kPageTooLarge);

  const size_t n = count();
  const size_t prefix = fmt::kPageHeaderSize + (level_ > 0 ? n * fmt::kChildSize : 0);
  out->clear();
  out->reserve(fmt::roundUpToUnit(estimate_));
  out->resize(prefix);

  size_t index = 0;
  const Record* prev = nullptr;
  auto emit = [&](const Node& node) {
    const Record& rec = node.record;
    if (level_ > 0) {
      fmt::store32(out->data() + fmt::kPageHeaderSize + index * fmt::kChildSize,
                   static_cast<uint32_t>(node.child.value));
    }
    uint8_t flags = fmt::kHasLength | fmt::kHasKeyLength;
    size_t shared = 0;
    if (prev) {
      const size_t limit = std::min({fmt::kMaxShared, prev->length(), rec.length()});
      while (shared < limit && prev->bytes[shared] == rec.bytes[shared]) ++shared;
      flags = static_cast<uint8_t>(shared);
      if (rec.length() != prev->length()) flags |= fmt::kHasLength;
      if (rec.keyLength != prev->keyLength) flags |= fmt::kHasKeyLength;
    }
    out->push_back(static_cast<char>(flags));
    char field[2];
    if (flags & fmt::kHasLength) {
      fmt::store16(field, static_cast<uint16_t>(rec.length()));
      out->append(field, 2);
    }
    if (flags & fmt::kHasKeyLength) {
      fmt::store16(field, rec.keyLength);
      out->append(field, 2);
    }
    out->append(rec.bytes, shared);
    prev = &rec;
    ++index;
  };
  Node::forEach(root_.get(), emit);

  const size_t uncompressed = out->size();
  if (uncompressed > estimate_) return fail(Check::kEncodedOverEstimate);

  size_t stored = uncompressed;
  // A page of one unit cannot shrink by a unit, so it is never compressed.
  if (fmt::roundUpToUnit(static_cast<uint32_t>(uncompressed)) > kUnit) {
    thread_local std::string packed;
    packed.clear();
    const std::string_view entries(out->data() + prefix, uncompressed - prefix);
    if (compressRuns(entries, &packed) &&
        fmt::roundUpToUnit(static_cast<uint32_t>(prefix + packed.size())) <
            fmt::roundUpToUnit(static_cast<uint32_t>(uncompressed))) {
      out->resize(prefix);
      out->append(packed);
      stored = out->size();
    }
  }
  const uint32_t pageBytes = fmt::roundUpToUnit(static_cast<uint32_t>(stored));
  if (pageBytes > kMaxPageBytes) return fail(Check::kPageTooLarge);

  char* h = out->data();
  fmt::store32(h + fmt::kOwnOffset, static_cast<uint32_t>(pageOffset(number_).value));
  fmt::store16(h + fmt::kStoredSize, static_cast<uint16_t>(stored));
  fmt::store16(h + fmt::kUncompressedSize, static_cast<uint16_t>(uncompressed));
  fmt::store16(h + fmt::kSizeEstimate, static_cast<uint16_t>(estimate_));
  fmt::store16(h + fmt::kRecordCount, static_cast<uint16_t>(n));
  h[fmt::kLevel] = static_cast<char>(level_);
  out->resize(pageBytes, fmt::kPadding);
  return Error::kOk;
}

void Page::stampOwnOffset(std::string* bytes) const {
  assert(bytes->size() >= fmt::kPageHeaderSize);
  fmt::store32(bytes->data() + fmt::kOwnOffset, static_cast<uint32_t>(pageOffset(number_).value));
}

uint32_t Page::encodedUnits() const {
  thread_local std::string scratch;
  Check failed = Check::kNone;
  if (!ok(encode(&scratch, &failed))) return 0;
  return static_cast<uint32_t>(scratch.size() / kUnit);
}

Error Page::decode(std::string_view bytes, uint32_t areaUnits, PageNumber number,
                   std::unique_ptr<Page>* out, Check* failed) {
  auto fail = [&](Check check) {
    if (failed) *failed = check;
    return Error::kFileSystemError;
  };
  if (failed) *failed = Check::kNone;

  // Any field or count that points past the bytes at hand is reported as
  // entries overrun (1602); a stored size that does not fill the area is 1477.
  if (bytes.size() < fmt::kPageHeaderSize) return fail(Check::kEntriesOverrun);
  const char* h = bytes.data();
  const uint32_t stored = fmt::load16(h + fmt::kStoredSize);
  const uint32_t uncompressed = fmt::load16(h + fmt::kUncompressedSize);
  const uint32_t n = fmt::load16(h + fmt::kRecordCount);
  const auto level = static_cast<uint8_t>(h[fmt::kLevel]);
  if (areaUnits < 1 || areaUnits > kMaxUnits || fmt::roundUpToUnit(stored) != areaUnits * kUnit) {
    return fail(Check::kPageSizeMismatch);
  }
  if (stored > bytes.size()) return fail(Check::kEntriesOverrun);
  const size_t prefix = fmt::kPageHeaderSize + (level > 0 ? size_t{n} * fmt::kChildSize : 0);
  if (prefix > stored || prefix > uncompressed) return fail(Check::kEntriesOverrun);

  std::string_view entries;
  if (stored < uncompressed) {
    thread_local std::string plain;
    plain.resize(uncompressed - prefix);
    const Check c = decompressRuns(bytes.substr(prefix, stored - prefix), plain.data(), plain.size());
    if (c != Check::kNone) return fail(c);
    entries = plain;
  } else {
    entries = bytes.substr(prefix, uncompressed - prefix);
  }

  auto page = std::make_unique<Page>(number, level);
  thread_local std::vector<Node*> spine;  // right spine of the treap being built
  spine.clear();
  const Record* prev = nullptr;
  size_t length = 0;
  uint16_t keyLength = 0;
  size_t pos = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (pos >= entries.size()) return fail(Check::kEntriesOverrun);
    const auto flags = static_cast<uint8_t>(entries[pos++]);
    const size_t shared = flags & fmt::kSharedMask;
    if (flags & fmt::kHasLength) {
      if (entries.size() - pos < 2) return fail(Check::kEntriesOverrun);
      length = fmt::load16(entries.data() + pos);
      pos += 2;
    }
    if (flags & fmt::kHasKeyLength) {
      if (entries.size() - pos < 2) return fail(Check::kEntriesOverrun);
      keyLength = fmt::load16(entries.data() + pos);
      pos += 2;
    }
    const size_t prevLength = prev ? prev->length() : 0;
    if (keyLength > length || shared > length || shared > prevLength ||
        length - shared > entries.size() - pos) {
      return fail(Check::kEntriesOverrun);
    }
    // A separator is a bare key part.
    if (level > 0 && length != keyLength) return fail(Check::kEntriesOverrun);

    Record rec;
    rec.bytes.resize(length);
    if (shared > 0) std::memcpy(rec.bytes.data(), prev->bytes.data(), shared);
    std::memcpy(rec.bytes.data() + shared, entries.data() + pos, length - shared);
    pos += length - shared;
    rec.keyLength = keyLength;
    // Keys out of order or repeated would make every search in the page
    // unsound; such a page is damaged.
    if (prev && compareKeys(prev->key(), rec.key()) >= 0) return fail(Check::kEntriesOverrun);

    PageNumber child{0};
    if (level > 0) {
      child.value = static_cast<int32_t>(fmt::load32(h + fmt::kPageHeaderSize + size_t{i} * fmt::kChildSize));
    }
    page->estimate_ += estimateShare(length, level);

    // Records arrive in key order: build the treap in linear time by keeping
    // its right spine.
    auto node = std::make_unique<Node>(std::move(rec), child, nextPriority());
    prev = &node->record;
    while (!spine.empty() && spine.back()->priority < node->priority) spine.pop_back();
    Node::Ptr& slot = spine.empty() ? page->root_ : spine.back()->right;
    node->left = std::move(slot);
    slot = std::move(node);
    spine.push_back(slot.get());
  }
  if (pos != entries.size()) return fail(Check::kEntriesOverrun);
  Node::updateAll(page->root_.get());
  assert(page->checkInvariants());
  *out = std::move(page);
  return Error::kOk;
}

bool Page::checkInvariants() const {
  if (!Node::check(root_.get())) return false;
  bool good = true;
  const Record* prev = nullptr;
  uint64_t estimate = fmt::kPageHeaderSize;
  auto visit = [&](const Node& node) {
    const Record& rec = node.record;
    if (rec.keyLength > rec.length()) good = false;
    if (level_ > 0 && rec.keyLength != rec.length()) good = false;
    if (prev && compareKeys(prev->key(), rec.key()) >= 0) good = false;
    estimate += estimateShare(rec.length(), level_);
    prev = &rec;
  };
  Node::forEach(root_.get(), visit);
  return good && estimate == estimate_;
}

}  // namespace kalvo::tablefile
