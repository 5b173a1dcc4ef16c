/*
 * Checks the picture functions, the column list parser and the message box text against tables of
 * input and expected output. The tests create no application or window, since they only pass
 * strings and values through functions. Rows run in a loop under SCOPED_TRACE, so a failure names
 * its row and EXPECT checks let later rows still run. ASSERT is used where the code after it would
 * read a missing result.
 */
#include "platform/gui/picture.h"

#include <gtest/gtest.h>

#include "platform/gui/message_box.h"
#include "platform/gui/window_def.h"

namespace kalvo::gui {
namespace {

TEST(Picture, ParsesTheThreeKindsAndRejectsTheRest) {
  struct Case {
    const char* text;
    bool ok;
    Picture::Kind kind;
    int width;
  } cases[] = {
      {"@n3", true, Picture::Kind::kNumber, 3},   {"@n1", true, Picture::Kind::kNumber, 1},
      {"@s100", true, Picture::Kind::kText, 100}, {"@s80@", true, Picture::Kind::kText, 80},
      {"@d6.", true, Picture::Kind::kDate, 10},   {"@d6.@", true, Picture::Kind::kDate, 10},
      {"@d6", true, Picture::Kind::kDate, 10},    {"@n0", false, {}, 0},
      {"@s", false, {}, 0},                       {"@x3", false, {}, 0},
      {"n3", false, {}, 0},                       {"@n3x", false, {}, 0},
      {"@d5.", false, {}, 0},                     {"@s99999", false, {}, 0},
      {"", false, {}, 0},
  };
  // ASSERT ends the test at the first row whose acceptance differs, so p is not dereferenced while
  // empty. Rejected rows stop at the continue, and their kind and width are only fillers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = parsePicture(c.text);
    ASSERT_EQ(p.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p->kind, c.kind);
    EXPECT_EQ(p->width, c.width);
  }
}

TEST(Picture, FormatsNumbersTextsAndDates) {
  // The pictures are dereferenced without a check, so this test relies on parsePicture accepting
  // these four strings.
  const Picture n3 = *parsePicture("@n3");
  const Picture n1 = *parsePicture("@n1");
  const Picture s5 = *parsePicture("@s5");
  const Picture d6 = *parsePicture("@d6.");
  // The results are computed while the table is built, before the loop starts; the name column is
  // therefore what identifies a failing row.
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  } cases[] = {
      {"number right-aligned", formatNumber(n3, 7), "  7"},
      {"zero shows", formatNumber(n3, 0), "  0"},
      {"number filling its positions", formatNumber(n3, 255), "255"},
      {"number too wide", formatNumber(n3, 1000), "###"},
      {"one digit too wide", formatNumber(n1, 12), "#"},
      {"text cut to K", formatText(s5, "abcdefgh"), "abcde"},
      {"trailing blanks dropped", formatText(s5, "ab     "), "ab"},
      {"Windows-1251 bytes kept", formatText(s5, "\xe4\xe0"), "\xe4\xe0"},
      {"day below 10 without its zero", formatDate(d6, Date{5, 3, 2024}), "5.03.2024"},
      {"two-digit day and month", formatDate(d6, Date{21, 12, 2026}), "21.12.2026"},
      {"first day of a year", formatDate(d6, Date{1, 1, 1999}), "1.01.1999"},
      {"no date is blank", formatDate(d6, Date{}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Picture, ParsesTypedText) {
  const Picture n2 = *parsePicture("@n2");
  const Picture s3 = *parsePicture("@s3");
  const Picture d6 = *parsePicture("@d6.");
  // With "@n2" the text "100" fails on its length, while "4a" and "-1" fail on a character that is
  // not a digit. Blank text is expected as a real 0, not as nullopt.
  struct NumberCase {
    const char* text;
    std::optional<uint64_t> want;
  } numbers[] = {{"7", 7}, {" 42 ", 42}, {"", 0}, {"   ", 0}, {"100", std::nullopt},
                 {"4a", std::nullopt}, {"-1", std::nullopt}};
  for (const auto& c : numbers) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseNumber(n2, c.text), c.want);
  }
  EXPECT_EQ(parseText(s3, "abc"), std::optional<std::string>("abc"));
  EXPECT_EQ(parseText(s3, "abcd"), std::nullopt);
  // An empty text expects an optional that holds the empty date, which differs from nullopt for a
  // malformed one. "1.1.24" fails because the year needs four digits, and "01/01/2024" because the
  // separator of "@d6." is a dot.
  struct DateCase {
    const char* text;
    std::optional<Date> want;
  } dates[] = {
      {"05.03.2024", Date{5, 3, 2024}}, {"5.3.2024", Date{5, 3, 2024}}, {"", Date{}},
      {"29.02.2024", Date{29, 2, 2024}}, {"29.02.2023", std::nullopt}, {"31.04.2024", std::nullopt},
      {"00.01.2024", std::nullopt},     {"01.13.2024", std::nullopt}, {"1.1.24", std::nullopt},
      {"01/01/2024", std::nullopt},     {"01.01.2024x", std::nullopt}, {"29.02.1900", std::nullopt},
      {"29.02.2000", Date{29, 2, 2000}},
  };
  for (const auto& c : dates) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDate(d6, c.text), c.want);
  }
}

TEST(ListFormat, ParsesColumnsWithGroups) {
  // The brackets join the first two columns, and the header after the closing bracket is the group
  // header of both. In "28R(10)" 28 is the width, R the alignment and 10 the indent; the columns
  // outside the brackets have an empty group header.
  const auto cols = parseListFormat(
      "[28R(10)|M~группа~C(0)@n1@23R(9)|M~пункт~C(0)@n2@]|M~№№~29L(8)|M~Ответ~C(0)@s3@16R(2)|M~Код~C(0)@n1@");
  // The loop below indexes cols by the rows of want, so a wrong count has to end the test here.
  ASSERT_EQ(cols.size(), 4u);
  struct Want {
    const char* header;
    const char* group;
    int width;
    Align align;
    int indent;
    const char* picture;
  } want[] = {{"группа", "№№", 28, Align::kRight, 10, "@n1"},
              {"пункт", "№№", 23, Align::kRight, 9, "@n2"},
              {"Ответ", "", 29, Align::kLeft, 8, "@s3"},
              {"Код", "", 16, Align::kRight, 2, "@n1"}};
  for (size_t i = 0; i < cols.size(); ++i) {
    SCOPED_TRACE(want[i].header);
    EXPECT_EQ(cols[i].header, want[i].header);
    EXPECT_EQ(cols[i].groupHeader, want[i].group);
    EXPECT_EQ(cols[i].width, want[i].width);
    EXPECT_EQ(cols[i].align, want[i].align);
    EXPECT_EQ(cols[i].indent, want[i].indent);
    EXPECT_EQ(cols[i].picture, want[i].picture);
  }
  // Centred columns without a header alignment, and a date picture.
  const auto more = parseListFormat("40R(1)|M~Дата~C(0)@d6.@[9C|M~+~@n1@35C|M~правильных~C(2)@n3@]|M~Всего~");
  ASSERT_EQ(more.size(), 3u);
  EXPECT_EQ(more[0].picture, "@d6.");
  EXPECT_EQ(more[1].align, Align::kCenter);
  EXPECT_EQ(more[1].groupHeader, "Всего");
  EXPECT_EQ(more[2].picture, "@n3");
  // One bad format each: empty, no width in front, a picture without its closing '@', and a
  // bracket that is not closed. A failure yields no columns at all, not the ones read so far.
  for (const char* bad : {"", "R(1)~x~@n1@", "10R~x~@n1", "[10R~x~@n1@"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(parseListFormat(bad).empty());
  }
}

TEST(MessageBoxText, BreaksLinesAndDropsTrailingBlanks) {
  // In "a|b|  " the last '|' still gives a line break although only blanks follow it. In "x | y"
  // the blanks around the bar stay, because trimming applies to the end of the whole text and not
  // to each line.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a|b", "a\nb"}, {"text   ", "text"}, {"a|b|  ", "a\nb\n"}, {"", ""}, {"x | y", "x \n y"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(messageBoxText(c.in), c.out);
  }
}

}  // namespace
}  // namespace kalvo::gui
