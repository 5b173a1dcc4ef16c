#include "tablefile/record_image.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/codepage.h"
#include "tablefile/records_test_util.h"

namespace kalvo::tablefile {
namespace {

using testing::field;
using testing::hex;
using testing::toHex;

std::string ansi(std::string_view utf8) { return platform::utf8ToAnsi(utf8); }

TEST(RecordImage, TextFieldsConvertedBothWays) {
  TableDecl d;
  d.recordLength = 17;
  FieldDecl over = field(FieldType::kString, 0, "T:OVER", 2);
  over.overlay = true;
  FieldDecl array = field(FieldType::kCstring, 10, "T:ARR", 4);
  array.elements = 2;
  array.elementSize = 2;
  d.fields = {field(FieldType::kString, 0, "T:S", 2), over,
              field(FieldType::kCstring, 2, "T:C", 3), field(FieldType::kPstring, 5, "T:P", 3),
              field(FieldType::kByte, 8, "T:B", 1), field(FieldType::kGroup, 9, "T:G", 1), array,
              field(FieldType::kString, 14, "T:CUT", 5)};
  // ANSI: Д (C4) а (E0) | CSTRING Д 0 Д | PSTRING len 1, Д, Д | BYTE C4 | GROUP C4
  // | CSTRING[2] (Д 0) (Д Д) | STRING cut by the image end: Д Д Д
  const std::string image = hex("C4 E0 C4 00 C4 01 C4 C4 C4 C4 C4 00 C4 C4 C4 C4 C4");
  const std::string stored = storedImage(d, true, image);
  // The overlay is not converted a second time; bytes after a CSTRING's zero,
  // beyond a PSTRING's length, and of other types stay as they are.
  EXPECT_EQ(toHex(stored), "84 A0 84 00 C4 01 84 C4 C4 C4 84 00 84 84 84 84 84");
  EXPECT_EQ(callerImage(d, true, stored), image);
  EXPECT_EQ(storedImage(d, false, image), image);

  std::string shortImage = image.substr(0, 15);
  imageAnsiToOem(d, shortImage.data(), shortImage.size());
  EXPECT_EQ(toHex(shortImage), "84 A0 84 00 C4 01 84 C4 C4 C4 84 00 84 84 84");
}

TEST(RecordImage, TextWithoutAnOemFormBecomesQuestionMark) {
  TableDecl d;
  d.recordLength = 3;
  d.fields = {field(FieldType::kString, 0, "T:S", 3)};
  // Euro sign, section sign, letter Ж.
  const std::string stored = storedImage(d, true, hex("88 A7") + ansi("Ж"));
  EXPECT_EQ(stored.substr(0, 2), "??");
  EXPECT_EQ(toHex(stored.substr(2)), "86");
}

TEST(RecordImage, WholeStringsOnlyWhenNoOtherFieldTouchesTheirBytes) {
  FieldDecl strings = field(FieldType::kString, 4, "T:ARR", 6);
  strings.elements = 3;
  strings.elementSize = 2;
  const std::vector<FieldDecl> plain = {field(FieldType::kByte, 0, "T:B", 1), field(FieldType::kString, 1, "T:S", 3),
                                        strings, field(FieldType::kLong, 10, "T:L", 4)};
  FieldDecl overlay = field(FieldType::kString, 1, "T:OVER", 2);
  overlay.overlay = true;
  FieldDecl shortArray = strings;
  shortArray.elements = 2;  // 2 x 2 bytes of 6: the engine converts the 6 as one
  struct Case {
    const char* what;
    std::vector<FieldDecl> fields;
    bool whole;
  };
  const Case cases[] = {
      {"strings apart from other fields", plain, true},
      {"no text at all", {field(FieldType::kByte, 0, "T:B", 1)}, true},
      {"a CSTRING", {field(FieldType::kCstring, 0, "T:C", 4)}, false},
      {"a PSTRING", {field(FieldType::kPstring, 0, "T:P", 4)}, false},
      {"an overlay string", {plain[1], overlay}, false},
      {"a number over a string", {plain[1], field(FieldType::kByte, 3, "T:OVER", 1)}, false},
      {"elements that do not fill the string", {shortArray}, false},
  };
  for (const Case& c : cases) {
    TableDecl d;
    d.recordLength = 14;
    d.fields = c.fields;
    EXPECT_EQ(convertsWholeStrings(d), c.whole) << c.what;
  }
}

TEST(RecordImage, KeyFieldsUnconvertedOnlyWhenNoTextTouchesThem) {
  FieldDecl group = field(FieldType::kGroup, 1, "T:G", 5);  // over the string's bytes
  FieldDecl overString = field(FieldType::kString, 6, "T:OVER", 2);
  overString.overlay = true;  // over the LONG
  TableDecl d;
  d.recordLength = 10;
  d.fields = {field(FieldType::kByte, 0, "T:B", 1),    field(FieldType::kString, 1, "T:S", 3),
              field(FieldType::kByte, 4, "T:AFTER", 1), group,
              field(FieldType::kLong, 6, "T:L", 4),     overString,
              field(FieldType::kCstring, 0, "T:C", 0)};
  struct Case {
    std::vector<uint16_t> fields;
    bool unconverted;
  };
  const Case cases[] = {
      {{0}, true},      // a BYTE
      {{0, 2}, true},   // two BYTEs beside a string
      {{4}, true},      // a LONG under an overlay string, which is not converted
      {{1}, false},     // the string itself
      {{0, 3}, false},  // a group over the string
      {{5}, false},     // an overlay string
      {{6}, false},     // a CSTRING, even an empty one
      {{9}, false},     // no such field
  };
  for (const Case& c : cases) {
    TableDecl k = d;
    KeyDecl key;
    for (uint16_t f : c.fields) key.components.push_back({f, false});
    k.keys = {key};
    EXPECT_EQ(keyFieldsUnconverted(k, 0), c.unconverted) << ::testing::PrintToString(c.fields);
  }
}

}  // namespace
}  // namespace kalvo::tablefile
