#include "tablefile/page.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tablefile/compression.h"
#include "tablefile/page_format.h"

namespace kalvo::tablefile {

namespace fmt = page_format;

namespace {

// The fields of a page header, checked against the bytes at hand: any
// field or count that points past them is entries overrun (1602); a stored
// size that does not fill the area is 1477.
struct HeaderFields {
  uint32_t stored, uncompressed, count;
  uint8_t level;
  size_t prefix;  // header and child array
};
Check readHeader(std::string_view bytes, uint32_t areaUnits, HeaderFields* out) {
  if (bytes.size() < fmt::kPageHeaderSize) return Check::kEntriesOverrun;
  const char* h = bytes.data();
  out->stored = fmt::load16(h + fmt::kStoredSize);
  out->uncompressed = fmt::load16(h + fmt::kUncompressedSize);
  out->count = fmt::load16(h + fmt::kRecordCount);
  out->level = static_cast<uint8_t>(h[fmt::kLevel]);
  if (areaUnits < 1 || areaUnits > kMaxUnits || fmt::roundUpToUnit(out->stored) != areaUnits * kUnit) {
    return Check::kPageSizeMismatch;
  }
  if (out->stored > bytes.size()) return Check::kEntriesOverrun;
  out->prefix = fmt::kPageHeaderSize + (out->level > 0 ? size_t{out->count} * fmt::kChildSize : 0);
  if (out->prefix > out->stored || out->prefix > out->uncompressed) return Check::kEntriesOverrun;
  return Check::kNone;
}

uint32_t estimateShare(size_t length, uint8_t level) {
  return static_cast<uint32_t>(length) + fmt::kEntryOverhead + (level > 0 ? fmt::kChildOverhead : 0);
}

// Room a growing buffer takes beyond what it needs now: a quarter more, so
// that a page filled record by record is copied a few times only, and holds
// little more than its records.
uint32_t grownCapacity(uint32_t need, uint32_t used) {
  constexpr uint32_t kMinimum = 256;
  return std::max({need, used + used / 4, kMinimum});
}

// Whether key b sorts after key a, for keys whose first `same` bytes are
// equal (b's shared prefix was copied from a): most neighbours differ in the
// first byte after it.
bool keyAfter(std::string_view a, std::string_view b, size_t same) {
  same = std::min({same, a.size(), b.size()});
  if (same < a.size() && same < b.size() && a[same] != b[same]) {
    return static_cast<unsigned char>(a[same]) < static_cast<unsigned char>(b[same]);
  }
  return compareKeys(a.substr(same), b.substr(same)) < 0;
}

// How a compares with b (-1, 0, 1) for keys whose first `from` bytes are
// equal; *common gets the length of their common prefix.
int compareFrom(std::string_view a, std::string_view b, size_t from, size_t* common) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = std::min(from, n);
  if constexpr (std::endian::native == std::endian::little) {
    while (i + 8 <= n) {
      uint64_t x, y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) {
        i += static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
        break;
      }
      i += 8;
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  *common = i;
  if (i < n) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// A walk of packed entries to the answer of find() (exact) or firstAfter()
// that copies no record's bytes but the part of its key it must compare,
// and the record found. It takes an image that decodes (keys rise), so the
// bytes a key shares with the one before mostly decide how it compares with
// key. It needs the bytes of the records only where two records share more
// than a key's length (data that continues a key): then kNeedsBytes.
enum class Quick { kAnswered, kFailed, kNeedsBytes };

Quick walkToAnswer(RunReader* in, uint32_t n, uint8_t level, std::string_view key, bool exact, Record* out,
                   bool* found, Check* failed) {
  auto damaged = [&](Check c) {
    *failed = c == Check::kNone ? Check::kEntriesOverrun : c;
    return Quick::kFailed;
  };
  thread_local std::string tailKey;  // the part of a key read from its tail
  uint32_t length = 0;
  uint16_t keyLength = 0;
  uint32_t prevLength = 0;
  uint16_t prevKeyLength = 0;
  size_t match = 0;        // bytes the previous key has in common with key (it is below key)
  bool prevEqual = false;  // the previous key is key
  for (uint32_t i = 0; i < n; ++i) {
    if (in->left() == 0) return damaged(Check::kEntriesOverrun);
    uint8_t flags = 0;
    if (!in->readByte(&flags)) return damaged(in->failure());
    const uint32_t shared = flags & fmt::kSharedMask;
    char field[2];
    if (flags & fmt::kHasLength) {
      if (in->left() < 2) return damaged(Check::kEntriesOverrun);
      if (!in->read(field, 2)) return damaged(in->failure());
      length = fmt::load16(field);
    }
    if (flags & fmt::kHasKeyLength) {
      if (in->left() < 2) return damaged(Check::kEntriesOverrun);
      if (!in->read(field, 2)) return damaged(in->failure());
      keyLength = fmt::load16(field);
    }
    if (keyLength > length || shared > length || shared > prevLength || length - shared > in->left() ||
        (level > 0 && length != keyLength)) {
      return damaged(Check::kEntriesOverrun);
    }
    if (shared > std::min(prevKeyLength, keyLength)) return Quick::kNeedsBytes;

    // The key's first `shared` bytes are the previous key's. Sharing more
    // than that key had in common with key keeps it below key. Sharing less
    // makes its first `shared` bytes key's own, and written with the longest
    // share (as encode() writes) its next byte is above key's, as keys rise:
    // that one byte decides. A shorter share, which a page may be written
    // with, an equal share (or one of 63, which may be longer) leave it to
    // the bytes of its tail.
    int c = 0;
    size_t have = 0;  // key bytes read from the tail into tailKey
    if (tailKey.size() < keyLength) tailKey.resize(std::max<size_t>(keyLength, 64));
    if (i > 0 && prevEqual) {
      c = 1;
    } else if (i > 0 && shared > match) {
      c = -1;
    } else {
      // Here the first `shared` bytes are key's own.
      const bool below = i > 0 && shared < match && shared < fmt::kMaxShared && shared < keyLength;
      if (below) {
        if (!in->read(tailKey.data(), 1)) return damaged(in->failure());
        have = 1;
      }
      if (below && tailKey[0] != key[shared]) {
        c = static_cast<unsigned char>(tailKey[0]) < static_cast<unsigned char>(key[shared]) ? -1 : 1;
        match = shared;
      } else {
        const size_t from = have;
        have = keyLength - shared;
        if (!in->read(tailKey.data() + from, have - from)) return damaged(in->failure());
        size_t common = 0;
        c = compareFrom(std::string_view(tailKey.data(), have), key.substr(shared), from, &common);
        match = shared + common;
      }
    }
    prevEqual = c == 0;
    const size_t rest = length - shared - have;
    if (exact ? c == 0 : c > 0) {
      // The record: key's first `shared` bytes, the key bytes read, the rest
      // of its tail (first seen to be there: *out stays as it was on a failure).
      if (RunReader ahead = *in; !ahead.skip(rest)) return damaged(ahead.failure());
      out->bytes.resize(length);
      char* to = out->bytes.data();
      if (shared > 0) std::memcpy(to, key.data(), shared);
      if (have > 0) std::memcpy(to + shared, tailKey.data(), have);
      if (!in->read(to + shared + have, rest)) return damaged(in->failure());
      out->keyLength = keyLength;
      *found = true;
      return Quick::kAnswered;
    }
    if (exact && c > 0) return Quick::kAnswered;  // passed the place of key
    if (!in->skip(rest)) return damaged(in->failure());
    prevLength = length;
    prevKeyLength = keyLength;
  }
  return Quick::kAnswered;
}

}  // namespace

Page::Page(PageNumber number, uint8_t level) : number_(number), level_(level) {}

Page::~Page() = default;

void Page::setLevel(uint8_t level) {
  const uint32_t n = static_cast<uint32_t>(count());
  if (level_ == 0 && level > 0) estimate_ += n * fmt::kChildOverhead;
  if (level_ > 0 && level == 0) estimate_ -= n * fmt::kChildOverhead;
  level_ = level;
}

void Page::reallocate(uint32_t capacity) {
  assert(capacity >= used_);
  if (capacity == 0) {
    bytes_.reset();
  } else {
    auto fresh = std::make_unique_for_overwrite<char[]>(capacity);
    if (used_ > 0) std::memcpy(fresh.get(), bytes_.get(), used_);
    bytes_ = std::move(fresh);
  }
  capacity_ = capacity;
}

void Page::reserveBytes(uint32_t need) {
  if (need > capacity_) reallocate(grownCapacity(need, used_));
}

RecordView Page::record(size_t index) const {
  assert(index < count());
  if (index >= count()) return RecordView();
  const Slot& s = slots_[index];
  return RecordView(std::string_view(bytes_.get() + s.offset, s.length), s.keyLength);
}

PageNumber Page::child(size_t index) const {
  assert(index < count());
  return index < count() ? slots_[index].child : PageNumber{0};
}

void Page::setChild(size_t index, PageNumber child) {
  assert(index < count());
  if (index < count()) slots_[index].child = child;
}

uint32_t Page::headOf(std::string_view key, size_t prefix) {
  if (key.size() >= prefix + kHeadBytes) {
    uint32_t h;
    std::memcpy(&h, key.data() + prefix, kHeadBytes);
    if constexpr (std::endian::native == std::endian::little) h = __builtin_bswap32(h);
    return h;
  }
  uint32_t h = 0;
  for (size_t i = prefix; i < prefix + kHeadBytes; ++i) {
    h = h << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  }
  return h;
}

void Page::refreshHeads() {
  if (slots_.empty()) {
    prefix_ = 0;
    return;
  }
  // Keys rise: what the first and the last share, all share.
  const std::string_view first = keyAt(0);
  const std::string_view last = keyAt(count() - 1);
  const size_t n = std::min(first.size(), last.size());
  size_t same = 0;
  while (same < n && first[same] == last[same]) ++same;
  prefix_ = static_cast<uint16_t>(same);
  for (size_t i = 0; i < count(); ++i) slots_[i].head = headOf(keyAt(i), prefix_);
}

size_t Page::rank(std::string_view key, bool orEqual, bool* equal) const {
  const size_t n = slots_.size();
  if (n == 0) return 0;
  // Against the prefix every key starts with: a key that leaves it lies
  // before or after them all.
  const Slot* slots = slots_.data();
  __builtin_prefetch(slots + n / 2);  // the first probe, fetched beside the prefix
  const size_t p = prefix_;
  const size_t m = std::min(p, key.size());
  if (const int c = compareKeysFrom(key.substr(0, m), std::string_view(bytes_.get(), m), 0); c != 0) {
    return c < 0 ? 0 : n;
  }
  if (key.size() < p) return 0;
  const uint32_t h = headOf(key, p);
  size_t lo = 0;
  size_t hi = n;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    // The next probe of either half is fetched while this one is compared.
    __builtin_prefetch(slots + lo + (mid - lo) / 2);
    __builtin_prefetch(slots + mid + 1 + (hi - mid - 1) / 2);
    const Slot& s = slots[mid];
    int c;
    if (s.head != h) {
      c = s.head < h ? -1 : 1;
    } else {
      c = compareKeysFrom(std::string_view(bytes_.get() + s.offset, s.keyLength), key, p + kHeadBytes);
      if (c == 0) *equal = true;
    }
    if (c < 0 || (orEqual && c == 0)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

size_t Page::find(std::string_view key) const {
  // Keys are unique: the one equal to key is the first at or after it.
  bool equal = false;
  const size_t at = rank(key, false, &equal);
  return equal ? at : npos;
}

size_t Page::lastAtOrBefore(std::string_view key) const {
  bool equal = false;
  const size_t n = rank(key, true, &equal);
  return n == 0 ? npos : n - 1;
}

size_t Page::lastBefore(std::string_view key) const {
  bool equal = false;
  const size_t n = rank(key, false, &equal);
  return n == 0 ? npos : n - 1;
}

size_t Page::firstAfter(std::string_view key) const {
  bool equal = false;
  const size_t n = rank(key, true, &equal);
  return n == count() ? npos : n;
}

size_t Page::insert(RecordView record, PageNumber child) {
  bool equal = false;
  const size_t at = rank(record.key(), false, &equal);
  if (equal) {
    // Callers look the key up first (706); a duplicate would break the order
    // every search relies on, so the page stays as it is.
    assert(false && "duplicate key inserted into a page");
    return npos;
  }
  assert(record.length() <= 0xFFFF && record.keyLength <= record.length());
  if (record.length() > 0xFFFF || record.keyLength > record.length()) return npos;
  const auto length = static_cast<uint32_t>(record.length());

  // The bytes may be this page's own: take them aside before anything moves.
  std::string own;
  const std::less<const char*> before;
  if (length > 0 && bytes_ && !before(record.bytes.data(), bytes_.get()) &&
      before(record.bytes.data(), bytes_.get() + capacity_)) {
    own.assign(record.bytes);
    record.bytes = own;
  }

  // Only a new first or last key can leave the prefix the keys share.
  const std::string_view key = record.key();
  bool shrunk = false;
  if (slots_.empty()) {
    prefix_ = record.keyLength;
  } else if (at == 0 || at == count()) {
    const size_t n = std::min<size_t>(prefix_, key.size());
    size_t same = 0;
    while (same < n && key[same] == bytes_[same]) ++same;
    shrunk = same < prefix_;
    prefix_ = static_cast<uint16_t>(same);
  }
  const uint32_t head = headOf(key, prefix_);

  const uint32_t offset = at < count() ? slots_[at].offset : used_;
  reserveBytes(used_ + length);
  if (length > 0) {
    std::memmove(bytes_.get() + offset + length, bytes_.get() + offset, used_ - offset);
    std::memcpy(bytes_.get() + offset, record.bytes.data(), length);
  }
  used_ += length;
  slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(at),
                Slot{offset, static_cast<uint16_t>(length), record.keyLength, child, head});
  for (size_t i = at + 1; i < slots_.size(); ++i) slots_[i].offset += length;
  if (shrunk) {
    for (size_t i = 0; i < count(); ++i) slots_[i].head = headOf(keyAt(i), prefix_);
  }
  estimate_ += estimateShare(length, level_);
  return at;
}

void Page::erase(size_t index) {
  assert(index < count());
  if (index >= count()) return;
  const Slot gone = slots_[index];
  const uint32_t end = gone.offset + gone.length;
  if (gone.length > 0) std::memmove(bytes_.get() + gone.offset, bytes_.get() + end, used_ - end);
  used_ -= gone.length;
  slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(index));
  for (size_t i = index; i < slots_.size(); ++i) slots_[i].offset -= gone.length;
  estimate_ -= estimateShare(gone.length, level_);
  // A page emptied far below what it once held gives the room back.
  if (capacity_ > 1024 && used_ < capacity_ / 4) reallocate(used_ + used_ / 4);
  if (slots_.capacity() > 64 && slots_.size() < slots_.capacity() / 4) slots_.shrink_to_fit();
}

std::unique_ptr<Page> Page::splitOff(size_t from, PageNumber number) {
  assert(from <= count());
  from = std::min(from, count());
  auto upper = std::make_unique<Page>(number, level_);
  const uint32_t base = from < count() ? slots_[from].offset : used_;
  const uint32_t moved = used_ - base;
  if (moved > 0 && base > 0) {
    // The upper part keeps the buffer and its room: records added in key
    // order go on filling it. The part that stays is copied out to its size.
    auto lower = std::make_unique_for_overwrite<char[]>(base);
    std::memcpy(lower.get(), bytes_.get(), base);
    std::memmove(bytes_.get(), bytes_.get() + base, moved);
    upper->bytes_ = std::exchange(bytes_, std::move(lower));
    upper->used_ = moved;
    upper->capacity_ = capacity_;
    capacity_ = base;
  } else if (moved > 0) {
    upper->bytes_ = std::make_unique_for_overwrite<char[]>(moved);
    std::memcpy(upper->bytes_.get(), bytes_.get() + base, moved);
    upper->used_ = upper->capacity_ = moved;
  }
  upper->slots_.assign(slots_.begin() + static_cast<std::ptrdiff_t>(from), slots_.end());
  for (Slot& s : upper->slots_) s.offset -= base;
  const uint32_t share = moved + static_cast<uint32_t>(upper->slots_.size()) * estimateShare(0, level_);
  upper->estimate_ += share;
  estimate_ -= share;
  slots_.resize(from);
  used_ = base;
  // The part that stays does not keep the room of the whole.
  if (capacity_ - used_ > used_ / 2 + 256) reallocate(used_);
  // Each part's keys may share more than the whole's.
  refreshHeads();
  upper->refreshHeads();
  return upper;
}

std::unique_ptr<Page> Page::moveAllTo(PageNumber number) {
  auto all = std::make_unique<Page>(number, level_);
  all->bytes_ = std::move(bytes_);
  all->used_ = used_;
  all->capacity_ = capacity_;
  all->slots_ = std::move(slots_);
  all->estimate_ = estimate_;
  all->prefix_ = prefix_;
  prefix_ = 0;
  used_ = capacity_ = 0;
  slots_ = {};
  estimate_ = fmt::kPageHeaderSize;
  return all;
}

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

  const char* base = bytes_.get();
  for (size_t index = 0; index < n; ++index) {
    const Slot& rec = slots_[index];
    if (level_ > 0) {
      fmt::store32(out->data() + fmt::kPageHeaderSize + index * fmt::kChildSize,
                   static_cast<uint32_t>(rec.child.value));
    }
    uint8_t flags = fmt::kHasLength | fmt::kHasKeyLength;
    size_t shared = 0;
    if (index > 0) {
      const Slot& prev = slots_[index - 1];
      const size_t limit = std::min<size_t>({fmt::kMaxShared, prev.length, rec.length});
      const char* a = base + prev.offset;
      const char* b = base + rec.offset;
      while (shared < limit && a[shared] == b[shared]) ++shared;
      flags = static_cast<uint8_t>(shared);
      if (rec.length != prev.length) flags |= fmt::kHasLength;
      if (rec.keyLength != prev.keyLength) flags |= fmt::kHasKeyLength;
    }
    out->push_back(static_cast<char>(flags));
    char field[2];
    if (flags & fmt::kHasLength) {
      fmt::store16(field, rec.length);
      out->append(field, 2);
    }
    if (flags & fmt::kHasKeyLength) {
      fmt::store16(field, rec.keyLength);
      out->append(field, 2);
    }
    if (rec.length > shared) out->append(base + rec.offset + shared, rec.length - shared);
  }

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

  HeaderFields head;
  if (const Check c = readHeader(bytes, areaUnits, &head); c != Check::kNone) return fail(c);
  const uint32_t stored = head.stored, uncompressed = head.uncompressed, n = head.count;
  const uint8_t level = head.level;
  const size_t prefix = head.prefix;

  std::string_view entries;
  if (stored < uncompressed) {
    // The scratch buffer only grows: sized down and up again for pages of
    // other sizes, it would be zero-filled on each growth.
    thread_local std::string plain;
    const size_t plainSize = uncompressed - prefix;
    if (plain.size() < plainSize) plain.resize(plainSize);
    const Check c = decompressRuns(bytes.substr(prefix, stored - prefix), plain.data(), plainSize);
    if (c != Check::kNone) return fail(c);
    entries = std::string_view(plain.data(), plainSize);
  } else {
    entries = bytes.substr(prefix, uncompressed - prefix);
  }

  // First the entry fields: every slot, where its tail lies and how much it
  // shares; then the buffer of exactly the records' size, filled with one
  // copy of each shared prefix and one of each tail.
  auto page = std::make_unique<Page>(number, level);
  struct Source {
    uint32_t tail;   // position of the tail in entries
    uint16_t shared;
  };
  thread_local std::vector<Source> sources;
  sources.clear();
  page->slots_.reserve(n);
  uint32_t length = 0;
  uint16_t keyLength = 0;
  uint32_t prevLength = 0;
  uint64_t total = 0;
  size_t pos = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (pos >= entries.size()) return fail(Check::kEntriesOverrun);
    const auto flags = static_cast<uint8_t>(entries[pos++]);
    const uint32_t shared = flags & fmt::kSharedMask;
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
    if (keyLength > length || shared > length || shared > prevLength ||
        length - shared > entries.size() - pos) {
      return fail(Check::kEntriesOverrun);
    }
    // A separator is a bare key part.
    if (level > 0 && length != keyLength) return fail(Check::kEntriesOverrun);
    PageNumber child{0};
    if (level > 0) {
      const char* childAt = bytes.data() + fmt::kPageHeaderSize + size_t{i} * fmt::kChildSize;
      child.value = static_cast<int32_t>(fmt::load32(childAt));
    }
    page->slots_.push_back(Slot{static_cast<uint32_t>(total), static_cast<uint16_t>(length), keyLength, child, 0});
    sources.push_back(Source{static_cast<uint32_t>(pos), static_cast<uint16_t>(shared)});
    page->estimate_ += estimateShare(length, level);
    total += length;
    pos += length - shared;
    prevLength = length;
  }
  if (pos != entries.size()) return fail(Check::kEntriesOverrun);

  // Each record holds at most 63 bytes more than its entry, so total is far
  // below 32 bits.
  page->reallocate(static_cast<uint32_t>(total));
  page->used_ = static_cast<uint32_t>(total);
  char* buffer = page->bytes_.get();
  for (uint32_t i = 0; i < n; ++i) {
    const Slot& s = page->slots_[i];
    const Source& from = sources[i];
    char* at = buffer + s.offset;
    // The shared prefix lies just behind, at the start of the previous record.
    if (from.shared > 0) std::memcpy(at, at - page->slots_[i - 1].length, from.shared);
    if (s.length > from.shared) std::memcpy(at + from.shared, entries.data() + from.tail, s.length - from.shared);
    // Keys out of order or repeated would make every search in the page
    // unsound; such a page is damaged.
    if (i > 0 && !keyAfter(page->keyAt(i - 1), page->keyAt(i), from.shared)) return fail(Check::kEntriesOverrun);
  }
  page->refreshHeads();
  assert(page->checkInvariants());
  *out = std::move(page);
  return Error::kOk;
}

bool Page::imageIsLeaf(std::string_view bytes) {
  // An image is looked at here first, and a search walks it from its first
  // byte: the lines of its start are asked for at once, so that their misses
  // overlap instead of coming one after another as the walk reaches them.
  constexpr size_t kAhead = 2048;
  const size_t ahead = std::min(bytes.size(), kAhead);
  for (size_t i = 0; i < ahead; i += 64) __builtin_prefetch(bytes.data() + i);
  return bytes.size() >= fmt::kPageHeaderSize && bytes[fmt::kLevel] == 0;
}

Error Page::searchImage(std::string_view bytes, uint32_t areaUnits, std::string_view key, Search how, Walk walk,
                        Record* out, bool* found, Check* failed) {
  auto fail = [&](Check check) {
    if (failed) *failed = check;
    return Error::kFileSystemError;
  };
  if (failed) *failed = Check::kNone;
  *found = false;

  // The header as decode() checks it.
  HeaderFields head;
  if (const Check c = readHeader(bytes, areaUnits, &head); c != Check::kNone) return fail(c);
  const uint32_t stored = head.stored, uncompressed = head.uncompressed, n = head.count;
  const uint8_t level = head.level;
  const size_t prefix = head.prefix;

  const bool packed = stored < uncompressed;
  const size_t plainSize = uncompressed - prefix;
  RunReader in(bytes.substr(prefix, (packed ? stored : uncompressed) - prefix), plainSize, packed);
  const bool whole = walk == Walk::kWhole;
  if (!whole && how != Search::kLastBefore) {
    RunReader quick = in;  // the walk below starts afresh when this one needs bytes
    Check c = Check::kNone;
    switch (walkToAnswer(&quick, n, level, key, how == Search::kExact, out, found, &c)) {
      case Quick::kAnswered: return Error::kOk;
      case Quick::kFailed: return fail(c);
      case Quick::kNeedsBytes: break;
    }
  }
  // decode() expands every packed byte before it looks at an entry: behind
  // a damaged entry the packed bytes may hold the failure it reports.
  auto entryFail = [&] {
    const Check c = whole ? in.finish() : Check::kNone;
    return fail(c != Check::kNone ? c : Check::kEntriesOverrun);
  };
  auto packFail = [&] { return fail(in.failure()); };
  auto packFailOf = [&](const RunReader& r) { return fail(r.failure()); };

  // The leading bytes of the previous and of the current record: the key
  // and at least what a next record may share (up to 63 bytes).
  thread_local std::string heads[2];
  int current = 0;
  // The last record before key (kLastBefore), or the record found by a
  // whole walk: where its tail starts, and its shared prefix. A walk to the
  // answer copies a record found after key straight out.
  struct Found {
    RunReader tail;
    uint32_t length;
    uint16_t keyLength;
    uint32_t shared;
    char prefix[fmt::kMaxShared];
  };
  std::optional<Found> chosen;
  const bool remember = whole || how == Search::kLastBefore;

  uint32_t length = 0;
  uint16_t keyLength = 0;
  uint32_t prevLength = 0;
  uint16_t prevKeyLength = 0;
  size_t match = 0;        // bytes the previous key has in common with key
  bool prevEqual = false;  // the previous key is key
  for (uint32_t i = 0; i < n; ++i) {
    if (in.left() == 0) return entryFail();
    uint8_t flags = 0;
    if (!in.readByte(&flags)) return packFail();
    const uint32_t shared = flags & fmt::kSharedMask;
    char field[2];
    if (flags & fmt::kHasLength) {
      if (in.left() < 2) return entryFail();
      if (!in.read(field, 2)) return packFail();
      length = fmt::load16(field);
    }
    if (flags & fmt::kHasKeyLength) {
      if (in.left() < 2) return entryFail();
      if (!in.read(field, 2)) return packFail();
      keyLength = fmt::load16(field);
    }
    if (keyLength > length || shared > length || shared > prevLength || length - shared > in.left()) {
      return entryFail();
    }
    if (level > 0 && length != keyLength) return entryFail();

    const size_t lead = std::max<size_t>(keyLength, std::min<size_t>(fmt::kMaxShared, length));
    std::string& head = heads[current];
    const std::string& prev = heads[current ^ 1];
    if (head.size() < lead) head.resize(std::max<size_t>(lead, 2 * fmt::kMaxShared));
    // shared <= min(63, prevLength): the previous head holds it.
    if (shared > 0) std::memcpy(head.data(), prev.data(), shared);
    std::optional<RunReader> tail;
    if (remember) tail.emplace(in);
    if (!in.read(head.data() + shared, lead - shared)) return packFail();
    const std::string_view k(head.data(), keyLength);
    // The order is checked by a whole walk; a walk to the answer takes an
    // image that decoded, so checked already.
    if (whole && i > 0 && !keyAfter(std::string_view(prev.data(), prevKeyLength), k, shared)) return entryFail();

    // How k compares with key. A walk to the answer has passed only keys
    // below key (or equal to it, for kFirstAfter), so the bytes k shares
    // with the key before it mostly decide alone: sharing more than that
    // key had in common with key leaves k below key, sharing less puts it
    // above (keys rise); only an equal share needs a look at k's bytes.
    int c = 0;
    if (whole) {
      if (!chosen || how == Search::kLastBefore) c = compareFrom(k, key, 0, &match);
    } else if (i == 0) {
      c = compareFrom(k, key, 0, &match);
    } else if (prevEqual) {
      c = 1;
    } else {
      // As in walkToAnswer(): a share below match decides by k's next byte
      // only when it is the longest, so k's bytes are looked at from there.
      const size_t common = std::min<size_t>({shared, prevKeyLength, keyLength});
      if (common > match) {
        c = -1;
      } else {
        c = compareFrom(k, key, common, &match);  // a share of 63 may be longer
      }
    }
    prevEqual = c == 0;
    bool take = false;
    bool done = false;  // the answer is known
    switch (how) {
      case Search::kExact:
        take = !chosen && c == 0;
        done = c >= 0;
        break;
      case Search::kFirstAfter:
        take = !chosen && c > 0;
        done = take;
        break;
      case Search::kLastBefore:
        take = c < 0;
        done = c >= 0;
        break;
    }
    if (take && !remember) {
      // The rest of the record goes straight out, once it is known to be
      // there (*out stays as it was on a failure).
      if (RunReader ahead = in; !ahead.skip(length - lead)) return packFailOf(ahead);
      out->bytes.resize(length);
      std::memcpy(out->bytes.data(), head.data(), lead);
      if (!in.read(out->bytes.data() + lead, length - lead)) return packFail();
      out->keyLength = keyLength;
      *found = true;
      return Error::kOk;
    }
    if (done && !take && !whole) break;  // nothing more is needed of this record
    if (!in.skip(length - lead)) return packFail();
    if (take) {
      chosen.emplace(Found{*tail, length, keyLength, shared, {}});
      if (shared > 0) std::memcpy(chosen->prefix, head.data(), shared);
    }
    if (done && !whole) break;
    prevLength = length;
    prevKeyLength = keyLength;
    current ^= 1;
  }
  if (whole && in.left() != 0) return entryFail();
  if (!chosen) return Error::kOk;

  // The part walked is sound: the tail reads again as it read above.
  Found& f = *chosen;
  out->bytes.resize(f.length);
  if (f.shared > 0) std::memcpy(out->bytes.data(), f.prefix, f.shared);
  const bool again = f.tail.read(out->bytes.data() + f.shared, f.length - f.shared);
  assert(again);
  if (!again) return fail(Check::kEntriesOverrun);
  out->keyLength = f.keyLength;
  *found = true;
  return Error::kOk;
}

bool Page::checkInvariants() const {
  if (used_ > capacity_ || (capacity_ > 0 && !bytes_)) return false;
  uint64_t offset = 0;
  uint64_t estimate = fmt::kPageHeaderSize;
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    if (s.offset != offset || s.keyLength > s.length) return false;
    if (level_ > 0 && s.keyLength != s.length) return false;
    offset += s.length;
    if (offset > used_) return false;
    if (i > 0 && compareKeys(keyAt(i - 1), keyAt(i)) >= 0) return false;
    if (s.keyLength < prefix_ || keyAt(i).substr(0, prefix_) != keyAt(0).substr(0, prefix_)) return false;
    if (s.head != headOf(keyAt(i), prefix_)) return false;
    estimate += estimateShare(s.length, level_);
  }
  return offset == used_ && estimate == estimate_;
}

}  // namespace kalvo::tablefile
