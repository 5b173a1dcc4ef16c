/*
 * Checks the conversions between bound variables and the texts their controls show. The store
 * table gives each row a fresh set of variables, stores a typed text through a VarRef and reads
 * the result back with showText, so both directions are tested against the same picture. The other
 * tests cover display of values and list cells, and the stores that take no picture. Text bytes
 * are Windows-1251, while cell texts and refusal reasons are compared as UTF-8.
 */
#include "platform/gui/binding.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kalvo::gui {
namespace {

// Dereferences the parse result unchecked, so the literal passed in must be a valid picture.
Picture pic(const char* p) { return *parsePicture(p); }

// Every kind of variable a control can be bound to.
struct Vars {
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  int32_t i32 = 0;
  char fixed[5];
  std::string text;
  Date date;
  // A FixedText is blank-padded, and a plain char array starts with indeterminate bytes, so it is
  // filled before any row reads it.
  Vars() { std::memset(fixed, ' ', sizeof fixed); }
};

TEST(Binding, StoresTypedTextsOrRefusesThem) {
  struct Case {
    const char* name;
    const char* picture;
    // Picks the row's variable out of a Vars that does not exist until the loop runs; a lambda
    // without captures converts to this plain function pointer.
    VarRef (*var)(Vars&);
    const char* typed;
    Stored want;
    const char* shownAfter;  // showText after the store
  } cases[] = {
      {"number", "@n3", [](Vars& v) -> VarRef { return &v.u8; }, "42", Stored::kStored, "42"},
      {"number with leading zero is shown again", "@n2", [](Vars& v) -> VarRef { return &v.u8; }, "07",
       Stored::kAdjusted, "7"},
      {"blank number is 0", "@n2", [](Vars& v) -> VarRef { return &v.u16; }, "  ", Stored::kAdjusted, "0"},
      {"number too big for a byte", "@n3", [](Vars& v) -> VarRef { return &v.u8; }, "300", Stored::kRefused, "9"},
      {"more digits than the picture", "@n2", [](Vars& v) -> VarRef { return &v.u32; }, "123", Stored::kRefused,
       "9"},
      {"not a number", "@n3", [](Vars& v) -> VarRef { return &v.i32; }, "1a", Stored::kRefused, "9"},
      {"date", "@d6.", [](Vars& v) -> VarRef { return &v.date; }, "5.3.2024", Stored::kAdjusted, "5.03.2024"},
      {"date as shown", "@d6.", [](Vars& v) -> VarRef { return &v.date; }, "21.12.2026", Stored::kStored,
       "21.12.2026"},
      {"no such day", "@d6.", [](Vars& v) -> VarRef { return &v.date; }, "31.02.2024", Stored::kRefused,
       "9.09.1999"},
      {"not leap", "@d6.", [](Vars& v) -> VarRef { return &v.date; }, "29.02.2023", Stored::kRefused, "9.09.1999"},
      {"leap", "@d6.", [](Vars& v) -> VarRef { return &v.date; }, "29.02.2024", Stored::kStored, "29.02.2024"},
      {"blank date is no date", "@d6.", [](Vars& v) -> VarRef { return &v.date; }, "", Stored::kStored, ""},
      {"date into a text", "@d6.", [](Vars& v) -> VarRef { return &v.text; }, "1.09.2023", Stored::kStored,
       "1.09.2023"},
      {"text", "@s5", [](Vars& v) -> VarRef { return FixedText{v.fixed, sizeof v.fixed}; }, "abc", Stored::kStored,
       "abc"},
      {"text cut to the picture", "@s3", [](Vars& v) -> VarRef { return &v.text; }, "abcdef", Stored::kAdjusted,
       "abc"},
      {"text cut to the field", "@s10", [](Vars& v) -> VarRef { return FixedText{v.fixed, sizeof v.fixed}; },
       "abcdefgh", Stored::kAdjusted, "abcde"},
      {"number into a fixed text", "@n2", [](Vars& v) -> VarRef { return FixedText{v.fixed, sizeof v.fixed}; },
       "12", Stored::kStored, "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vars v;
    // Nonzero start values make an unchanged variable visible: "300" typed for the byte is refused
    // and must still show 9, whereas a blank number must turn 9 into 0.
    v.u8 = v.u16 = 9;
    v.u32 = 9;
    v.i32 = 9;
    v.date = Date{9, 9, 1999};
    VarRef var = c.var(v);
    EXPECT_EQ(storeTyped(var, pic(c.picture), c.typed), c.want);
    // Reads through the same VarRef after the store, so a wrong result code and a wrong stored
    // value fail separately.
    EXPECT_EQ(showText(var, pic(c.picture)), c.shownAfter);
  }
  // Why a refused text was refused, for the user.
  EXPECT_NE(refusalReason(pic("@d6."), "31.02.2024").find("Такой даты нет"), std::string::npos);
  EXPECT_NE(refusalReason(pic("@n2"), "123"), "");
  EXPECT_EQ(refusalReason(pic("@d6."), "29.02.2024"), "");
  EXPECT_EQ(refusalReason(pic("@s3"), "abcdef"), "");  // cut, not refused
}

TEST(Binding, ShowsValuesAndCellsByTheirPictures) {
  Vars v;
  v.u8 = 7;
  v.date = Date{1, 9, 2023};
  // Copies exactly five bytes, two letters and three blanks, which fill the field without a
  // terminator.
  std::memcpy(v.fixed, "\xe4\xe0   ", 5);  // "да" in Windows-1251
  struct Case {
    const char* name;
    // Computed while the table is being built, so v must hold its values before this point; the
    // loop only compares strings.
    std::string got;
    std::string want;
  } cases[] = {
      {"number", showText(&v.u8, pic("@n3")), "7"},
      {"number too wide", showText(&v.u8, Picture{Picture::Kind::kNumber, 1, '.'}), "7"},
      {"date", showText(&v.date, pic("@d6.")), "1.09.2023"},
      {"fixed text trimmed", showText(FixedText{v.fixed, sizeof v.fixed}, pic("@s5")), "\xe4\xe0"},
      {"value text of a date", valueText(&v.date), "1.09.2023"},
      {"cell number", cellText(Cell{int64_t{12}}, pic("@n2")), "12"},
      {"cell number too wide", cellText(Cell{int64_t{123}}, pic("@n2")), "##"},
      {"cell text in UTF-8", cellText(Cell{std::string("\xe4\xe0 ")}, pic("@s3")), "да"},
      {"cell date", cellText(Cell{Date{5, 3, 2024}}, pic("@d6.")), "5.03.2024"},
      {"cell no date", cellText(Cell{Date{}}, pic("@d6.")), ""},
      {"empty cell", cellText(Cell{}, pic("@n1")), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Binding, CheckAndOptionValuesAndMemos) {
  uint8_t mark = 0;
  EXPECT_EQ(storeValue(&mark, "1"), Stored::kStored);
  EXPECT_TRUE(holdsValue(&mark, "1"));
  EXPECT_FALSE(holdsValue(&mark, "0"));
  // Exactly as long as the three-byte answer, so the store has to fit with neither padding nor a
  // terminator.
  char answer[3];
  std::memset(answer, ' ', 3);
  EXPECT_EQ(storeValue(FixedText{answer, 3}, "\xed\xe5\xf2"), Stored::kStored);  // "нет"
  EXPECT_TRUE(holdsValue(FixedText{answer, 3}, "\xed\xe5\xf2"));
  EXPECT_EQ(storeValue(&mark, "x"), Stored::kRefused);
  // Still 1 from the first store, which shows that the refused "x" changed nothing.
  EXPECT_EQ(mark, 1);
  std::string memo;
  // The limit of 4 keeps "abcd" out of six characters, and the cut is reported as kAdjusted.
  EXPECT_EQ(storeMemo(&memo, "abcdef", 4), Stored::kAdjusted);
  EXPECT_EQ(memo, "abcd");
  // A limit of 0 cuts nothing, and the new text replaces the old one whole, line break included.
  EXPECT_EQ(storeMemo(&memo, "ab\ncd", 0), Stored::kStored);
  EXPECT_EQ(memo, "ab\ncd");
}

}  // namespace
}  // namespace kalvo::gui
