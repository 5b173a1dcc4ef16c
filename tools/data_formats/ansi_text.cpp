#include "data_formats/ansi_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace kalvo::dataformats {

namespace {

struct Tables {
  // Byte -> its UTF-8 (1 to 3 bytes), as the platform converts it.
  std::array<std::array<char, 4>, 256> utf8{};
  std::array<uint8_t, 256> utf8Length{};
  // The same by the bytes of the OEM page (utf8[platform::oemToAnsi(b)]).
  std::array<std::array<char, 4>, 256> utf8Oem{};
  std::array<uint8_t, 256> utf8OemLength{};
  // Code point below 0x10000 -> the byte the platform converts it to; -1
  // when it converts it to no byte of its own (it becomes '?').
  std::array<int16_t, 0x10000> ansi{};
  // The same for the characters of two bytes (Cyrillic among them), by
  // (lead - 0xC2) * 64 + (second - 0x80).
  std::array<int16_t, 30 * 64> twoByte{};
  // A pair of bytes with a lead of 0xC0 to 0xDF, by (lead - 0xC0) * 256 +
  // second: the byte + 1 of the character of two bytes it is, when that
  // byte comes back from the OEM page; 0 for any other pair.
  std::array<uint16_t, 32 * 256> pairOem{};
  // The byte comes back unchanged from the disk's OEM page.
  std::array<bool, 256> oemSafe{};
  std::vector<uint16_t> emptyPairs;  // for convertExactly() without the OEM check
  // Byte -> its form inside a JSON string (its UTF-8, or an escape of 2 or
  // 6 bytes), padded to 8 bytes so that it is copied with one store.
  std::array<std::array<char, 8>, 256> json{};
  std::array<uint8_t, 256> jsonLength{};
};

// The code point of a UTF-8 sequence of 1 to 3 bytes (the platform's
// conversions give no longer ones for a single byte).
uint32_t codePoint(const std::string& s) {
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i])); };
  if (s.size() == 1) return b(0);
  if (s.size() == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
}

Tables build() {
  Tables t;
  t.ansi.fill(-1);
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const std::string u = platform::ansiToUtf8(std::string_view(&byte, 1));
    t.utf8Length[b] = static_cast<uint8_t>(u.size());
    for (size_t i = 0; i < u.size() && i < 4; ++i) t.utf8[b][i] = u[i];
    t.oemSafe[b] = platform::oemToAnsi(platform::ansiToOem(static_cast<uint8_t>(b))) == b;
  }
  for (int b = 0; b < 256; ++b) {
    const uint8_t ansi = platform::oemToAnsi(static_cast<uint8_t>(b));
    t.utf8Oem[b] = t.utf8[ansi];
    t.utf8OemLength[b] = t.utf8Length[ansi];
  }
  // Which byte each character converts to, asked of the platform itself.
  for (int b = 0; b < 256; ++b) {
    const std::string u(t.utf8[b].data(), t.utf8Length[b]);
    if (u.size() > 3) continue;
    const std::string back = platform::utf8ToAnsi(u);
    if (back.size() == 1) t.ansi[codePoint(u)] = static_cast<uint8_t>(back[0]);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    std::string form;
    switch (b) {
      case '"': form = "\\\""; break;
      case '\\': form = "\\\\"; break;
      case '\b': form = "\\b"; break;
      case '\f': form = "\\f"; break;
      case '\n': form = "\\n"; break;
      case '\r': form = "\\r"; break;
      case '\t': form = "\\t"; break;
      default:
        if (b < 0x20) {
          form = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        } else {
          form.assign(t.utf8[b].data(), t.utf8Length[b]);
        }
    }
    t.jsonLength[b] = static_cast<uint8_t>(form.size());
    std::memcpy(t.json[b].data(), form.data(), std::min(form.size(), t.json[b].size()));
  }
  for (uint32_t cp = 0x80; cp < 0x800; ++cp) {
    const size_t at = ((cp >> 6) - 2) * 64 + (cp & 0x3F);
    const int16_t b = t.ansi[cp];
    t.twoByte[at] = b;
    if (b >= 0 && t.oemSafe[static_cast<uint8_t>(b)]) {
      t.pairOem[(cp >> 6) * 256 + (0x80 | (cp & 0x3F))] = static_cast<uint16_t>(b + 1);
    }
  }
  return t;
}

const Tables& tables() {
  static const Tables instance = build();
  return instance;
}

// The index of the pair of bytes at at: the two bytes as one native word.
uint16_t pairIndex(const uint8_t* at) {
  uint16_t index;
  std::memcpy(&index, at, 2);
  return index;
}

// pairOem by any two bytes (pairIndex()), as 0x100 | the byte: 0 also for a
// lead outside 0xC0 to 0xDF, so that one lookup answers for a character of
// two bytes.
const std::vector<uint16_t>& widePairOem() {
  static const std::vector<uint16_t> instance = [] {
    const Tables& t = tables();
    std::vector<uint16_t> wide(256 * 256, 0);
    for (int lead = 0xC0; lead < 0xE0; ++lead) {
      for (int second = 0; second < 256; ++second) {
        const uint8_t both[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(second)};
        const uint16_t b = t.pairOem[(lead & 0x1F) << 8 | second];
        if (b != 0) wide[pairIndex(both)] = static_cast<uint16_t>(0x100 | (b - 1));
      }
    }
    return wide;
  }();
  return instance;
}

// Decodes the character at text[*i] of 2 or 3 bytes (the only lengths of
// Windows-1251's characters beyond ASCII), strictly: no overlong forms, no
// surrogates. -1 when the bytes there are no such character.
int32_t decodeMultiByte(std::string_view text, size_t* i) {
  const auto at = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = at(*i);
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (*i + 1 >= text.size()) return -1;
    const uint8_t c1 = at(*i + 1);
    if ((c1 & 0xC0) != 0x80) return -1;
    *i += 2;
    return (lead & 0x1F) << 6 | (c1 & 0x3F);
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (*i + 2 >= text.size()) return -1;
    const uint8_t c1 = at(*i + 1), c2 = at(*i + 2);
    const uint8_t low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    if (c1 < low || c1 > high || (c2 & 0xC0) != 0x80) return -1;
    *i += 3;
    return (lead & 0x0F) << 12 | (c1 & 0x3F) << 6 | (c2 & 0x3F);
  }
  return -1;
}

// Converts utf8 whose every character has a byte of its own (and, with
// oemToo, comes back from the OEM page); false at the first one that has none
// (ansi then holds a part). *control: whether a control character (below
// 0x20, or 0x7F) was met on the way.
bool convertExactly(std::string_view utf8, std::string* ansi, bool oemToo, bool* control) {
  const Tables& t = tables();
  const std::vector<uint16_t>& wide = oemToo ? widePairOem() : t.emptyPairs;
  // At most one byte per byte of utf8: written in place, cut to size after.
  ansi->resize(utf8.size());
  char* const start = ansi->data();
  char* o = start;
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto* const end = p + utf8.size();
  bool exact = true, seen = false;
  while (p < end) {
    uint8_t c = *p;
    if (c < 0x80) {
      // Eight ASCII bytes at once: copied as they are, a control character
      // among them noted (a byte below 0x20 gains no high bit from + 0x60;
      // 0x7F becomes a zero byte by ^ 0x7F).
      if (end - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        constexpr uint64_t kHigh = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
        if ((w & kHigh) == 0) {
          const uint64_t del = w ^ (0x7F * kOnes);
          seen = seen || ((w + 0x60 * kOnes) & kHigh) != kHigh || ((del - kOnes) & ~del & kHigh) != 0;
          std::memcpy(o, p, 8);
          o += 8;
          p += 8;
          continue;
        }
      }
      seen = seen || c < 0x20 || c == 0x7F;
      *o++ = static_cast<char>(c);
      ++p;
      continue;
    }
    // A run of two-byte characters (a Cyrillic word) in one loop; what it
    // leaves (a character of three bytes, a broken one, one without a byte)
    // is decided below.
    if (oemToo) {
      const uint16_t* const pairs = wide.data();
      for (auto steps = (end - p) / 4; steps > 0; --steps, p += 4, o += 2) {
        const uint16_t a = pairs[pairIndex(p)], b = pairs[pairIndex(p + 2)];
        if (a == 0 || b == 0) break;
        o[0] = static_cast<char>(a);
        o[1] = static_cast<char>(b);
      }
      for (const uint8_t* const last = end - 1; p < last; p += 2) {
        const uint16_t b = pairs[pairIndex(p)];
        if (b == 0) break;
        *o++ = static_cast<char>(b);
      }
    } else {
      while (end - p >= 2 && *p >= 0xC2 && *p <= 0xDF && (p[1] & 0xC0) == 0x80) {
        const int16_t b = t.twoByte[(*p - 0xC2) * 64 + (p[1] & 0x3F)];
        if (b < 0) break;
        *o++ = static_cast<char>(b);
        p += 2;
      }
    }
    if (p == end || *p < 0x80) continue;
    size_t i = static_cast<size_t>(p - reinterpret_cast<const uint8_t*>(utf8.data()));
    const int32_t cp = decodeMultiByte(utf8, &i);
    int16_t b = cp < 0 ? -1 : t.ansi[static_cast<uint32_t>(cp)];
    if (b >= 0 && oemToo && !t.oemSafe[static_cast<uint8_t>(b)]) b = -1;
    if (b < 0) {
      exact = false;
      break;
    }
    p = reinterpret_cast<const uint8_t*>(utf8.data()) + i;
    *o++ = static_cast<char>(b);
  }
  ansi->resize(static_cast<size_t>(o - start));
  if (control != nullptr) *control = seen;
  return exact;
}

// The JSON forms of the bytes of one code page: each byte alone, and each
// pair of bytes (by pairIndex()) as its two forms in the first bytes
// of a word whose top byte is their length; 0 for a pair whose forms exceed
// 7 bytes. A byte's form is that of its ANSI byte (platform::oemToAnsi for
// the OEM page).
struct JsonForms {
  std::array<std::array<char, 8>, 256> single{};
  std::array<uint8_t, 256> singleLength{};
  std::vector<uint64_t> pair;
  // Every byte whose form is longer than 3 bytes (an escape \u00xx) is below
  // 0x20: a pair of bytes from 0x20 up then always fits its word.
  bool longFormsBelowSpace = true;
};

constexpr int kLengthShift = std::endian::native == std::endian::little ? 56 : 0;

unsigned pairLength(uint64_t pair) { return static_cast<uint8_t>(pair >> kLengthShift); }

JsonForms buildJsonForms(TextPage page) {
  const Tables& t = tables();
  JsonForms f;
  for (int b = 0; b < 256; ++b) {
    const uint8_t ansi = page == TextPage::kOem ? platform::oemToAnsi(static_cast<uint8_t>(b)) : static_cast<uint8_t>(b);
    f.single[b] = t.json[ansi];
    f.singleLength[b] = t.jsonLength[ansi];
    if (f.singleLength[b] > 3 && b >= 0x20) f.longFormsBelowSpace = false;
  }
  // A pair's word: the first form, the second form moved past it (the
  // forms are padded with zero bytes), the sum of their lengths on top. The
  // second forms moved by each first length (1 to 7 bytes) are made once;
  // 0 where the pair does not fit a word.
  std::array<uint64_t, 256> word{};
  for (int b = 0; b < 256; ++b) std::memcpy(&word[b], f.single[b].data(), 8);
  std::array<std::array<uint64_t, 256>, 8> moved{};
  for (size_t a = 1; a < 8; ++a) {
    for (int b = 0; b < 256; ++b) {
      const size_t length = a + f.singleLength[b];
      if (length > 7) continue;
      const uint64_t w = std::endian::native == std::endian::little ? word[b] << (8 * a) : word[b] >> (8 * a);
      moved[a][b] = w | uint64_t{length} << kLengthShift;
    }
  }
  f.pair.resize(256 * 256);
  for (int first = 0; first < 256; ++first) {
    const auto& row = moved[f.singleLength[first]];
    for (int second = 0; second < 256; ++second) {
      const uint8_t both[2] = {static_cast<uint8_t>(first), static_cast<uint8_t>(second)};
      f.pair[pairIndex(both)] = row[second] == 0 ? 0 : word[first] | row[second];
    }
  }
  return f;
}

template <TextPage page>
const JsonForms& jsonForms() {
  static const JsonForms instance = buildJsonForms(page);
  return instance;
}

}  // namespace

void appendUtf8(std::string_view ansi, std::string* out) { appendUtf8(ansi, TextPage::kAnsi, out); }

void appendUtf8(std::string_view text, TextPage page, std::string* out) {
  const Tables& t = tables();
  const auto& utf8 = page == TextPage::kOem ? t.utf8Oem : t.utf8;
  const auto& length = page == TextPage::kOem ? t.utf8OemLength : t.utf8Length;
  // At most three bytes per byte: written in place, cut to size after.
  const size_t at = out->size();
  out->resize(at + 3 * text.size() + 1);  // + 1: each character is copied as 4 bytes
  char* const start = out->data() + at;
  char* o = start;
  for (const char ch : text) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x80) {
      *o++ = ch;
    } else {
      std::memcpy(o, utf8[b].data(), 4);
      o += length[b];
    }
  }
  out->resize(at + static_cast<size_t>(o - start));
}

std::string ansiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size() * 2);
  appendUtf8(ansi, &out);
  return out;
}

std::string utf8ToAnsi(std::string_view utf8) {
  std::string ansi;
  // Characters without a byte of their own, and broken sequences, become
  // '?' by the platform's rules.
  if (!convertExactly(utf8, &ansi, false, nullptr)) return platform::utf8ToAnsi(utf8);
  return ansi;
}

bool storableAnsi(std::string_view utf8, std::string* ansi, bool* control) {
  return convertExactly(utf8, ansi, true, control);
}

void appendJsonString(std::string_view ansi, std::string* out) {
  // Written in place, cut to size after.
  const size_t at = out->size();
  out->resize(at + jsonStringRoom(ansi.size()));
  char* const end = writeJsonString(ansi, TextPage::kAnsi, out->data() + at);
  out->resize(static_cast<size_t>(end - out->data()));
}

char* writeJsonString(std::string_view text, TextPage page, char* out) {
  const JsonForms& forms = page == TextPage::kOem ? jsonForms<TextPage::kOem>() : jsonForms<TextPage::kAnsi>();
  const uint64_t* const pairs = forms.pair.data();
  const auto pairAt = [pairs](const uint8_t* at) { return pairs[pairIndex(at)]; };
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto* const end = p + text.size();
  char* o = out;
  *o++ = '"';
  // Two bytes a lookup: their forms side by side in one 8-byte store (each
  // store writes at most 8 bytes past what the text's room ends at, which
  // jsonStringRoom() counts), two lookups a step; a pair too long for one
  // store goes a byte at a time.
  for (;;) {
    // Eight bytes of 0x20 and up (found as a word) go by four lookups
    // without a check of their lengths.
    if (forms.longFormsBelowSpace) {
      for (; end - p >= 8; p += 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
        if (((word - 0x20 * kOnes) & ~word & kHigh) != 0) break;  // a byte below 0x20
        const uint64_t a = pairAt(p), b = pairAt(p + 2), c = pairAt(p + 4), d = pairAt(p + 6);
        std::memcpy(o, &a, 8);
        o += pairLength(a);
        std::memcpy(o, &b, 8);
        o += pairLength(b);
        std::memcpy(o, &c, 8);
        o += pairLength(c);
        std::memcpy(o, &d, 8);
        o += pairLength(d);
      }
    }
    for (; end - p >= 4; p += 4) {
      const uint64_t a = pairAt(p), b = pairAt(p + 2);
      const unsigned aLength = pairLength(a), bLength = pairLength(b);
      if (aLength == 0 || bLength == 0) break;
      std::memcpy(o, &a, 8);
      o += aLength;
      std::memcpy(o, &b, 8);
      o += bLength;
    }
    if (end - p < 2) break;
    const uint64_t a = pairAt(p);
    if (const unsigned length = pairLength(a); length != 0) {
      std::memcpy(o, &a, 8);
      o += length;
      p += 2;
    } else {
      std::memcpy(o, forms.single[*p].data(), 8);
      o += forms.singleLength[*p++];
    }
  }
  if (p < end) {
    std::memcpy(o, forms.single[*p].data(), 8);
    o += forms.singleLength[*p];
  }
  *o++ = '"';
  return o;
}

}  // namespace kalvo::dataformats
