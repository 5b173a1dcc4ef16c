#include "tablefile/record_image.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kalvo::tablefile
