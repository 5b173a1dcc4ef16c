// Little-endian loads and stores of the integers in file headers, page
// headers, child arrays, entry lengths and log blocks.
//
// Invariants:
//  1. Every function reads or writes exactly 2 or 4 bytes at p, least
//     significant byte first, whatever the host's byte order.
//  2. No alignment is needed.
//
// Thread rules: pure functions; callable from anywhere.
#pragma once

#include <cstdint>

namespace kalvo::tablefile {

inline uint16_t load16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}
inline uint32_t load32(const char* p) {
  return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24;
}
inline void store16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}
inline void store32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>((v >> 8) & 0xFF);
  p[2] = static_cast<char>((v >> 16) & 0xFF);
  p[3] = static_cast<char>(v >> 24);
}

}  // namespace kalvo::tablefile
