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
// (The character traits of char compare as unsigned bytes, like memcmp.)
inline int compareKeys(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace kalvo::tablefile
