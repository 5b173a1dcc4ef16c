// A record as the container sees it: a byte string whose first keyLength
// bytes are its key part. The container orders records by key part only.
// Record owns its bytes; RecordView reads bytes owned elsewhere.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kalvo::tablefile {

struct Record;

// A record read in place: bytes that belong to someone else (a page's
// buffer, a Record). Valid only while that owner is unchanged; a view into a
// Page is invalidated by any change of the page.
struct RecordView {
  std::string_view bytes;  // key part followed by data part
  uint16_t keyLength = 0;  // 0..bytes.size()

  constexpr RecordView() = default;
  constexpr RecordView(std::string_view b, uint16_t k) : bytes(b), keyLength(k) {}
  RecordView(const Record& r);  // NOLINT: a Record reads as a view of itself

  // A separator: a record that is all key.
  static RecordView keyOnly(std::string_view key) {
    return RecordView(key, static_cast<uint16_t>(key.size()));
  }

  std::string_view key() const { return bytes.substr(0, keyLength); }
  std::string_view data() const { return bytes.substr(keyLength); }
  size_t length() const { return bytes.size(); }
  friend bool operator==(RecordView a, RecordView b) {
    return a.keyLength == b.keyLength && a.bytes == b.bytes;
  }
};

struct Record {
  std::string bytes;       // key part followed by data part, 0..15093 bytes
  uint16_t keyLength = 0;  // 0..bytes.size()

  Record() = default;
  // One allocation for the two parts.
  Record(std::string_view key, std::string_view data) : keyLength(static_cast<uint16_t>(key.size())) {
    bytes.reserve(key.size() + data.size());
    bytes.append(key).append(data);
  }
  explicit Record(RecordView v) : bytes(v.bytes), keyLength(v.keyLength) {}

  // Copies v in, reusing the buffer held. Requires: v does not view this.
  void assign(RecordView v) {
    bytes.assign(v.bytes);
    keyLength = v.keyLength;
  }

  std::string_view key() const { return std::string_view(bytes).substr(0, keyLength); }
  std::string_view data() const { return std::string_view(bytes).substr(keyLength); }
  size_t length() const { return bytes.size(); }
  bool operator==(const Record&) const = default;
};

inline RecordView::RecordView(const Record& r) : bytes(r.bytes), keyLength(r.keyLength) {}

// How a compares with b (-1, 0, 1) in key order (unsigned bytes over the
// shorter length, then the shorter first) when their first `from` bytes are
// known to be equal; from may exceed either length. Inline: most keys are
// 9 to 70 bytes and differ early, where a call of memcmp costs more than
// the compare.
inline int compareKeysFrom(std::string_view a, std::string_view b, size_t from) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  size_t i = from < n ? from : n;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
  }
  for (; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Key order: unsigned bytes over the shorter length, then the shorter first.
inline int compareKeys(std::string_view a, std::string_view b) { return compareKeysFrom(a, b, 0); }

}  // namespace kalvo::tablefile
