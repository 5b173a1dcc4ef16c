/*
 * Checks the key encoding at two levels: exact bytes for single components and whole entries, and
 * the sort order that those bytes produce under compareKeys. Most cases go through the encode
 * helper, which wraps an image in a one-field declaration; the entry tests declare a small table
 * instead. The tests share no state, and the one that alters a collation works on its own copy.
 */
#include "tablefile/key_encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/codepage.h"
#include "tablefile/records_test_util.h"

namespace kalvo::tablefile {
namespace {

using testing::field;
using testing::hex;
using testing::toHex;

// Copies the value in the host's byte order. The expected encodings assume the low byte comes
// first: int16_t 1 gives 01 00, which encodes to 80 01.
template <typename T>
std::string bytesOf(T v) {
  std::string s(sizeof(T), '\0');
  std::memcpy(s.data(), &v, sizeof(T));
  return s;
}

// The field starts at 0 and is exactly as long as the image, so the length of the image string
// also sets the size that text is filled or cut to.
std::string encode(FieldType type, std::string_view image, bool descending = false,
                   bool noCase = false, bool oem = false,
                   const Collation& c = defaultCollation()) {
  return encodeComponent(field(type, 0, "F", static_cast<uint16_t>(image.size())), descending,
                         noCase, c, oem, image);
}

TEST(KeyEncoding, ComponentBytes) {
  struct Case {
    const char* name;
    FieldType type;
    std::string image;
    bool descending;
    std::string expected;
  };
  // Literals such as "\x02" "abxx" are split because a hex escape would swallow the a and b after
  // it. The explicit lengths keep bytes behind an embedded zero, so the xy after the CSTRING's end
  // is really there to be dropped. SREAL 1.0 is 3F 80 00 00 and only gains the top bit, giving BF;
  // for -1.0, BF 80 00 00 is inverted to 40 7F FF FF.
  const Case cases[] = {
      {"SHORT -1", FieldType::kShort, bytesOf<int16_t>(-1), false, "7F FF"},
      {"SHORT +1", FieldType::kShort, bytesOf<int16_t>(1), false, "80 01"},
      {"LONG 0", FieldType::kLong, bytesOf<int32_t>(0), false, "80 00 00 00"},
      {"LONG -2", FieldType::kLong, bytesOf<int32_t>(-2), false, "7F FF FF FE"},
      {"USHORT big-endian", FieldType::kUshort, bytesOf<uint16_t>(0x1234), false, "12 34"},
      {"ULONG big-endian", FieldType::kUlong, bytesOf<uint32_t>(0x01020304), false, "01 02 03 04"},
      {"DATE day month year", FieldType::kDate, hex("0F 03 E8 07"), false, "07 E8 03 0F"},
      {"BYTE ascending", FieldType::kByte, hex("03"), false, "03"},
      {"BYTE 3 descending", FieldType::kByte, hex("03"), true, "FC"},
      {"SREAL 1.0", FieldType::kSreal, bytesOf<float>(1.0f), false, "BF 80 00 00"},
      {"SREAL -1.0", FieldType::kSreal, bytesOf<float>(-1.0f), false, "40 7F FF FF"},
      {"REAL -1.0 descending", FieldType::kReal, bytesOf<double>(-1.0), true,
       "BF F0 00 00 00 00 00 00"},
      {"DECIMAL +12.3", FieldType::kDecimal, hex("01 23"), false, "81 23"},
      {"DECIMAL -12.3", FieldType::kDecimal, hex("F1 23"), false, "7E DC"},
      {"PSTRING ab in 5 bytes", FieldType::kPstring, std::string("\x02" "abxx", 5), false,
       "61 62 00 00 00"},
      {"PSTRING length beyond field", FieldType::kPstring, std::string("\x09" "ab", 3), false,
       "61 62 00"},
      {"CSTRING ab in 5 bytes", FieldType::kCstring, std::string("ab\0xy", 5), false,
       "61 62 00 00 00"},
      {"CSTRING without zero", FieldType::kCstring, "abc", false, "61 62 63"},
      {"STRING as stored", FieldType::kString, "Ab ", false, "41 62 20"},
      {"GROUP raw", FieldType::kGroup, hex("00 FF"), false, "00 FF"},
      {"STRING descending", FieldType::kString, "a", true, "9E"},
      {"PDECIMAL overlay as stored", FieldType::kPdecimal, hex("12 34"), false, "12 34"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toHex(encode(c.type, c.image, c.descending)), c.expected);
  }
}

// Each list is in ascending value order; the encodings must sort the same
// way, and in reverse for a descending component.
TEST(KeyEncoding, OrderFollowsValues) {
  struct Case {
    const char* name;
    FieldType type;
    std::vector<std::string> ascending;
  };
  // The lists cross the places where raw bytes would sort wrongly: the change of sign, and 255 to
  // 256, where the low byte falls back to 0. For DECIMAL the encodings run from 76 66 for F9 99
  // through 80 00 for zero to 89 99 for 09 99.
  const Case cases[] = {
      {"SHORT", FieldType::kShort,
       {bytesOf<int16_t>(-32768), bytesOf<int16_t>(-1), bytesOf<int16_t>(0),
        bytesOf<int16_t>(1), bytesOf<int16_t>(32767)}},
      {"LONG", FieldType::kLong,
       {bytesOf<int32_t>(-70000), bytesOf<int32_t>(-1), bytesOf<int32_t>(0),
        bytesOf<int32_t>(256)}},
      {"ULONG", FieldType::kUlong,
       {bytesOf<uint32_t>(0), bytesOf<uint32_t>(255), bytesOf<uint32_t>(256),
        bytesOf<uint32_t>(0xFFFFFFFF)}},
      {"SREAL", FieldType::kSreal,
       {bytesOf<float>(-2.0f), bytesOf<float>(-1.0f), bytesOf<float>(-0.5f), bytesOf<float>(0.0f),
        bytesOf<float>(1.0f), bytesOf<float>(2.5f)}},
      {"REAL", FieldType::kReal,
       {bytesOf<double>(-2.0), bytesOf<double>(-1.0), bytesOf<double>(0.0), bytesOf<double>(1.0),
        bytesOf<double>(1e300)}},
      // Packed decimal, 3 digits: sign in the high half of the first byte.
      {"DECIMAL", FieldType::kDecimal,
       {hex("F9 99"), hex("F1 23"), hex("F0 01"), hex("00 00"), hex("00 01"), hex("01 23"),
        hex("09 99")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool descending : {false, true}) {
      SCOPED_TRACE(descending ? "descending" : "ascending");
      // Comparing neighbours is enough, since the order of the whole list follows from them.
      for (size_t i = 1; i < c.ascending.size(); ++i) {
        const std::string a = encode(c.type, c.ascending[i - 1], descending);
        const std::string b = encode(c.type, c.ascending[i], descending);
        // Expects exactly 1 or -1, not just the sign, so equal encodings of two different values
        // fail too.
        EXPECT_EQ(compareKeys(a, b), descending ? 1 : -1) << "item " << i;
      }
    }
  }
}

// The literals here are UTF-8, while the encoder takes images in the ANSI code page, one byte for
// each of these letters.
std::string ansi(std::string_view utf8) { return platform::utf8ToAnsi(utf8); }

// Case folding and the order of text under the default collation, with and
// without the OEM code page.
TEST(KeyEncoding, TextFoldingAndOrder) {
  struct Case {
    const char* name;
    std::string a, b;
    bool noCase, oem;
    int expected;  // compareKeys(encode(a), encode(b))
  };
  // In code page 866 the small letters are split: п is AF and р is E0, with Ё at F0 and ё at F1
  // after я at EF. In 1251 Ё is A8, below А at C0, so the place of Ё depends on the oem flag.
  const Case cases[] = {
      {"Latin folded", "SMITH", "smith", true, true, 0},
      {"Latin kept without NOCASE", "SMITH", "smith", false, true, -1},
      {"Cyrillic not folded", ansi("Иванов"), ansi("иванов"), true, true, -1},
      {"866: capital Я before small а", ansi("Я"), ansi("а"), true, true, -1},
      {"866: small п before small р", ansi("п"), ansi("р"), true, true, -1},
      {"866: small я before Ё", ansi("я"), ansi("Ё"), true, true, -1},
      {"866: Ё before ё", ansi("Ё"), ansi("ё"), true, true, -1},
      {"1251 without OEM: Ё before А", ansi("Ё"), ansi("А"), true, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compareKeys(encode(FieldType::kString, c.a, false, c.noCase, c.oem),
                          encode(FieldType::kString, c.b, false, c.noCase, c.oem)),
              c.expected);
  }
  // The OEM weights apply to the converted bytes.
  EXPECT_EQ(toHex(encode(FieldType::kString, ansi("Да"), false, true, true)), "84 A0");
}

TEST(KeyEncoding, CollationTableDrivesWeightsAndExpansions) {
  // A copy, so the changes below do not reach the other tests.
  Collation c = defaultCollation();
  // Expansion: 'x' -> "ks" in both tables; weight of 'k' lowered below 'a'.
  const uint8_t entry[4] = {'x', 'k', 's', 0};
  for (int i = 0; i < 4; ++i) {
    c.bytes[kExpansions + i] = entry[i];
    c.bytes[kOemExpansions + i] = entry[i];
  }
  // Only the ANSI weight changes, and the calls below pass oem as false, so they use this table.
  c.bytes[kAnsiWeights + 'k'] = 1;
  // "axb" expands to "aks": the two new bytes fill the field and b is cut off. The weights then
  // turn k into 01.
  EXPECT_EQ(toHex(encode(FieldType::kString, "axb", false, false, false, c)), "61 01 73");
  // The first x already fills both bytes, so the second is never expanded.
  EXPECT_EQ(toHex(encode(FieldType::kString, "xx", false, false, false, c)), "01 73");
  c.bytes[kExpansions] = 0;  // an empty first entry switches expansions off
  EXPECT_EQ(toHex(encode(FieldType::kString, "axb", false, false, false, c)), "61 78 62");
}

TEST(KeyEncoding, KeyEntriesAndBlankValues) {
  TableDecl d;
  d.recordLength = 12;
  d.fields = {field(FieldType::kByte, 0, "T:A", 1), field(FieldType::kString, 1, "T:S", 3),
              field(FieldType::kCstring, 4, "T:C", 4), field(FieldType::kDate, 8, "T:D", 4)};
  // K1 covers the BYTE and the STRING and allows duplicates, K2 the CSTRING, and K3 the DATE,
  // descending. K3 alone is not optional.
  d.keys = {KeyDecl{std::nullopt, "T:K1", kKeyDuplicates | kKeyOptional, {{0, false}, {1, false}}},
            KeyDecl{std::nullopt, "T:K2", kKeyOptional, {{2, false}}},
            KeyDecl{std::nullopt, "T:K3", 0, {{3, true}}}};
  const Collation c = defaultCollation();
  const std::string image = std::string("\x05" "ab " "xy\0\0" "\x01\x02\x03\x04", 12);

  const Record dup = buildKeyEntry(TableNumber{1}, d, 0, c, false, image, RecordNumber{9});
  // Four bytes of table number, one of key number, the value 05 61 62 20, then record number 9 in
  // four bytes.
  EXPECT_EQ(toHex(dup.key()), "00 00 00 01 00 05 61 62 20 00 00 00 09");
  EXPECT_EQ(dup.data(), "");
  EXPECT_EQ(keyEntryRecordNumber(dup, true).value, 9u);
  EXPECT_EQ(toHex(keyEntryValue(dup, true)), "05 61 62 20");

  const Record unique = buildKeyEntry(TableNumber{1}, d, 1, c, false, image, RecordNumber{9});
  // Without duplicates the key ends with the value, here xy zero-filled to the field's 4 bytes,
  // and the record number moves to the data.
  EXPECT_EQ(toHex(unique.key()), "00 00 00 01 01 78 79 00 00");
  EXPECT_EQ(toHex(unique.data()), "00 00 00 09");
  EXPECT_EQ(keyEntryRecordNumber(unique, false).value, 9u);
  EXPECT_EQ(keyValueLength(d, 0), 4u);

  const Record desc = buildKeyEntry(TableNumber{1}, d, 2, c, false, image, RecordNumber{9});
  // The stored 01 02 03 04 is reversed to 04 03 02 01 and then inverted for the descending
  // component.
  EXPECT_EQ(toHex(keyEntryValue(desc, false)), "FB FC FD FE");

  struct Blank {
    const char* name;
    std::string image;
    bool k1, k2, k3;  // hasKeyEntry per key
  };
  // The zz behind the CSTRING's first zero byte must not count, so K2 is blank in the first three
  // images. For K1 either of its two components is enough to get an entry.
  const Blank blanks[] = {
      {"all blank", std::string("\0   \0zz\0\0\0\0\0", 12), false, false, true},
      {"byte set", std::string("\x01   \0zz\0\0\0\0\0", 12), true, false, true},
      {"string set", std::string("\0 a \0zz\0\0\0\0\0", 12), true, false, true},
      {"cstring set", std::string("\0   z\0\0\0\0\0\0\0", 12), false, true, true},
  };
  for (const Blank& b : blanks) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(hasKeyEntry(d, 0, b.image), b.k1);
    EXPECT_EQ(hasKeyEntry(d, 1, b.image), b.k2);
    EXPECT_EQ(hasKeyEntry(d, 2, b.image), b.k3);  // not optional: always
  }
}

// Entries of a key with duplicates come out in record-number order for
// equal values, and before entries of greater values.
TEST(KeyEncoding, DuplicatesOrderByRecordNumber) {
  // The third entry has the smallest record number but the greater value, so it comes last only if
  // the value is compared first. The record numbers differ in their second lowest byte, which
  // sorts correctly because they are stored big-endian.
  const Record a = makeKeyEntry(TableNumber{1}, 0, true, "ab", RecordNumber{0x0200});
  const Record b = makeKeyEntry(TableNumber{1}, 0, true, "ab", RecordNumber{0x0300});
  const Record c = makeKeyEntry(TableNumber{1}, 0, true, "ac", RecordNumber{0x0001});
  EXPECT_LT(compareKeys(a.key(), b.key()), 0);
  EXPECT_LT(compareKeys(b.key(), c.key()), 0);
}

TEST(KeyEncoding, FieldsOutsideTheImageReadAsZero) {
  // The field starts behind the end of the two-byte image, so it reads as LONG 0 and encodes like
  // a stored zero; a and b must not leak into it.
  const FieldDecl f = field(FieldType::kLong, 4, "T:L", 4);
  EXPECT_EQ(toHex(encodeComponent(f, false, false, defaultCollation(), false, "ab")),
            "80 00 00 00");
}

}  // namespace
}  // namespace kalvo::tablefile
