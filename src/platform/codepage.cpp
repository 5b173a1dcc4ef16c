// Code-page tables built once from the C library's iconv.
//
// Each single-byte page is first read into a table of byte -> Unicode code
// point; the ANSI <-> OEM tables then pair the bytes of the two pages that
// stand for the same character. UTF-8 is encoded and decoded here, so that no
// iconv handle (which is not thread-safe) outlives the table build.

#include "platform/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kalvo::platform {
namespace {

constexpr int kDefaultOemPage = 866;
constexpr uint32_t kNoChar = 0xFFFFFFFF;  // the byte stands for no character
constexpr char kReplacement = '?';

using PageTable = std::array<uint32_t, 256>;  // byte -> code point or kNoChar

// Reads one single-byte page into a code-point table. Returns false when the
// C library does not know the page.
bool loadPage(const std::string& name, PageTable* table) {
  iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  for (int b = 0; b < 256; ++b) {
    (*table)[b] = kNoChar;
    if (b < 0x80) {
      (*table)[b] = static_cast<uint32_t>(b);
      continue;
    }
    char in = static_cast<char>(b);
    unsigned char out[8];
    char* inPtr = &in;
    size_t inLeft = 1;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
    size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // Exactly one character out, or the byte has no mapping.
    if (r != static_cast<size_t>(-1) && inLeft == 0 && sizeof out - outLeft == 4) {
      (*table)[b] = static_cast<uint32_t>(out[0]) | static_cast<uint32_t>(out[1]) << 8 |
                    static_cast<uint32_t>(out[2]) << 16 | static_cast<uint32_t>(out[3]) << 24;
    }
  }
  iconv_close(cd);
  return true;
}

struct Tables {
  int oemPage = kDefaultOemPage;
  std::array<uint8_t, 256> ansiToOem{};
  std::array<uint8_t, 256> oemToAnsi{};
  PageTable ansiToUnicode{};
  std::unordered_map<uint32_t, uint8_t> unicodeToAnsi;  // only bytes >= 0x80
};

int requestedOemPage() {
  const char* text = std::getenv("KALVO_OEM_CODEPAGE");
  if (text == nullptr || *text == '\0') return kDefaultOemPage;
  char* end = nullptr;
  errno = 0;
  long page = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || page <= 0 || page > 65535) return kDefaultOemPage;
  return static_cast<int>(page);
}

// Pairs the bytes of from and to that stand for one character; the rest
// become '?'.
std::array<uint8_t, 256> pairPages(const PageTable& from, const PageTable& to) {
  std::unordered_map<uint32_t, uint8_t> index;
  for (int b = 255; b >= 0; --b) {  // the lowest byte wins a (rare) duplicate
    if (to[b] != kNoChar) index[to[b]] = static_cast<uint8_t>(b);
  }
  std::array<uint8_t, 256> result{};
  for (int b = 0; b < 256; ++b) {
    auto it = from[b] == kNoChar ? index.end() : index.find(from[b]);
    result[b] = b < 0x80 ? static_cast<uint8_t>(b)
                         : (it == index.end() ? static_cast<uint8_t>(kReplacement) : it->second);
  }
  return result;
}

Tables buildTables() {
  Tables t;
  bool haveAnsi = loadPage("CP1251", &t.ansiToUnicode);
  if (!haveAnsi) {
    t.ansiToUnicode.fill(kNoChar);
    for (int b = 0; b < 0x80; ++b) t.ansiToUnicode[b] = static_cast<uint32_t>(b);
  }
  PageTable oem{};
  t.oemPage = requestedOemPage();
  bool haveOem = loadPage("CP" + std::to_string(t.oemPage), &oem);
  if (!haveOem && t.oemPage != kDefaultOemPage) {
    t.oemPage = kDefaultOemPage;
    haveOem = loadPage("CP866", &oem);
  }
  if (haveAnsi && haveOem) {
    t.ansiToOem = pairPages(t.ansiToUnicode, oem);
    t.oemToAnsi = pairPages(oem, t.ansiToUnicode);
  } else {
    // A C library without its conversion modules: keep the bytes as they
    // are, so stored text is never replaced by '?' and lost.
    for (int b = 0; b < 256; ++b) t.ansiToOem[b] = t.oemToAnsi[b] = static_cast<uint8_t>(b);
  }
  for (int b = 0x80; b < 256; ++b) {
    if (t.ansiToUnicode[b] != kNoChar) t.unicodeToAnsi.emplace(t.ansiToUnicode[b], b);
  }
  return t;
}

const Tables& tables() {
  static const Tables instance = buildTables();
  return instance;
}

void appendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one character at text[*pos] and advances *pos past it. A broken
// sequence yields kNoChar and advances past its longest valid beginning
// (at least one byte), so the next character is not swallowed.
uint32_t decodeUtf8(std::string_view text, size_t* pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(*pos);
  ++*pos;
  if (lead < 0x80) return lead;
  int more;
  uint32_t cp;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return kNoChar;  // continuation byte, overlong lead or beyond the range
  }
  for (int i = 0; i < more; ++i) {
    if (*pos >= text.size()) return kNoChar;
    uint8_t c = byte(*pos);
    if (c < low || c > high) return kNoChar;
    low = 0x80;
    high = 0xBF;
    cp = cp << 6 | (c & 0x3F);
    ++*pos;
  }
  return cp;
}

// A byte table applied to two bytes at once: index and value are the two
// bytes as one native word.
using PairTable = std::vector<uint16_t>;

PairTable pairsOf(const std::array<uint8_t, 256>& table) {
  PairTable pairs(256 * 256);
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const uint8_t in[2] = {static_cast<uint8_t>(first), static_cast<uint8_t>(second)};
      const uint8_t out[2] = {table[first], table[second]};
      uint16_t index, value;
      std::memcpy(&index, in, 2);
      std::memcpy(&value, out, 2);
      pairs[index] = value;
    }
  }
  return pairs;
}

// Converts bytes through table (pairs: the same two bytes at a time) in
// place. ASCII maps to itself (pairPages()): sixteen or eight bytes without
// a high bit are passed over at once; stored texts are mostly the spaces that pad them
// and Latin letters.
void convertInPlace(const std::array<uint8_t, 256>& table, const PairTable& pairs, char* bytes, size_t len) {
  const uint16_t* const pair = pairs.data();
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, their high bits found as one mask.
  for (; len - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    if (_mm_movemask_epi8(v) == 0) continue;
    uint16_t two[8];
    std::memcpy(two, bytes + i, 16);
    for (uint16_t& t : two) t = pair[t];
    std::memcpy(bytes + i, two, 16);
  }
#endif
  for (; len - i >= 8; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    if ((word & 0x8080808080808080ull) == 0) continue;
    uint16_t two[4];
    std::memcpy(two, &word, 8);
    for (uint16_t& t : two) t = pair[t];  // a fixed count: the loop unrolls
    std::memcpy(bytes + i, two, 8);
  }
  for (; i < len; ++i) bytes[i] = static_cast<char>(table[static_cast<uint8_t>(bytes[i])]);
}

const PairTable& ansiToOemPairs() {
  static const PairTable pairs = pairsOf(tables().ansiToOem);
  return pairs;
}

const PairTable& oemToAnsiPairs() {
  static const PairTable pairs = pairsOf(tables().oemToAnsi);
  return pairs;
}

}  // namespace

int oemCodePage() { return tables().oemPage; }

uint8_t ansiToOem(uint8_t c) { return tables().ansiToOem[c]; }
uint8_t oemToAnsi(uint8_t c) { return tables().oemToAnsi[c]; }

void ansiToOem(char* bytes, size_t len) { convertInPlace(tables().ansiToOem, ansiToOemPairs(), bytes, len); }

void oemToAnsi(char* bytes, size_t len) { convertInPlace(tables().oemToAnsi, oemToAnsiPairs(), bytes, len); }

std::string ansiToOem(std::string_view ansi) {
  std::string out(ansi);
  ansiToOem(out.data(), out.size());
  return out;
}

std::string oemToAnsi(std::string_view oem) {
  std::string out(oem);
  oemToAnsi(out.data(), out.size());
  return out;
}

std::string ansiToUtf8(std::string_view ansi) {
  const Tables& t = tables();
  std::string out;
  out.reserve(ansi.size() * 2);
  for (char ch : ansi) {
    uint32_t cp = t.ansiToUnicode[static_cast<uint8_t>(ch)];
    appendUtf8(cp == kNoChar ? static_cast<uint32_t>(kReplacement) : cp, &out);
  }
  return out;
}

std::string utf8ToAnsi(std::string_view utf8) {
  const Tables& t = tables();
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    uint32_t cp = decodeUtf8(utf8, &pos);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    auto it = cp == kNoChar ? t.unicodeToAnsi.end() : t.unicodeToAnsi.find(cp);
    out.push_back(it == t.unicodeToAnsi.end() ? kReplacement : static_cast<char>(it->second));
  }
  return out;
}

}  // namespace kalvo::platform
