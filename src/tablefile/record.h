// A record as the container sees it: a byte string whose first keyLength
// bytes are its key part. The container orders records by key part only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kalvo::tablefile {

struct Record {
  std::string bytes;       // key part followed by data part, 0..15093 bytes
  uint16_t keyLength = 0;  // 0..bytes.size()

  Record() = default;
  Record(std::string_view key, std::string_view data)
      : bytes(std::string(key) + std::string(data)), keyLength(static_cast<uint16_t>(key.size())) {}

  std::string_view key() const { return std::string_view(bytes).substr(0, keyLength); }
  std::string_view data() const { return std::string_view(bytes).substr(keyLength); }
  size_t length() const { return bytes.size(); }
  bool operator==(const Record&) const = default;
};

// Key order: unsigned bytes over the shorter length, then the shorter first.
inline int compareKeys(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace kalvo::tablefile
