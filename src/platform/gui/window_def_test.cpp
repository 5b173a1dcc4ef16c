// Definitions that fail loudly: malformed list formats, wrong definitions and
// labels that name no control.
#include <gtest/gtest.h>

#include "platform/gui/window.h"
#include "platform/gui/window_def.h"

namespace kalvo::gui {
namespace {

using K = ControlKind;

// A column outside brackets gets group 0, and bracketed groups are numbered from 1 in the order
// they stand. The first format has two groups of 2 and 8 columns, so its ten numbers run 1, 1 and
// then eight times 2. In the last two formats three plain columns come before the group, which is
// still number 1.
TEST(ListFormat, TheStoredListFormatsParseWithTheirGroups) {
  struct Case {
    const char* format;
    size_t columns;
    std::vector<int> groups;  // group number of each column
  } cases[] = {
      {"[27R(8)|M~группы~C(0)@n1@25R(9)|M~пункта~C(0)@n2@]|M~№№~[57L(1)|M~a)~C(0)@s80@9C|M~+~@n1@57L(1)|M~b)~C(0)"
       "@s80@9C|M~+~@n1@57L(1)|M~c)~C(0)@s80@9C|M~+~@n1@57L(1)|M~d)~C(0)@s80@9C|M~+~@n1@]|M~Варианты ответов и "
       "правильные ответы~",
       10, {1, 1, 2, 2, 2, 2, 2, 2, 2, 2}},
      {"[28R(10)|M~группа~C(0)@n1@23R(9)|M~пункт~C(0)@n2@]|M~№№~29L(8)|M~Ответ~C(0)@s3@16R(2)|M~Код~C(0)@n1@", 4,
       {1, 1, 0, 0}},
      {"40R(1)|M~Дата~C(0)@d6.@29L(3)|M~Группа~C(0)@s20@86L(2)|M~Фамилия И.О.~C(0)@s60@[46C|M~вопросов~@n3@35C|M~"
       "правильных ответов~C(2)@n3@]|M~Всего~",
       5, {0, 0, 0, 1, 1}},
      {"40R(1)|M~Дата~C(0)@d6.@28L(3)|M~Группа~C(0)@s20@85L(2)|M~Фамилия И.О.~C(0)@s60@[37R(14)|M~вопросов~C(0)@n3@"
       "8L(3)|M~прав. ответ~C(2)@n3@]|M~Количество~",
       5, {0, 0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::string error;
    // The overload with the error text is used so that a format that stops parsing reports its
    // reason and not just an empty vector.
    const auto cols = parseListFormat(c.format, error);
    EXPECT_EQ(error, "");
    // The count must be fatal: the loop below indexes c.groups by column, and extra columns would
    // read past its end.
    ASSERT_EQ(cols.size(), c.columns);
    for (size_t i = 0; i < cols.size(); ++i) EXPECT_EQ(cols[i].group, c.groups[i]) << i;
  }
  // The 9-unit "+" columns keep their width and centring.
  const auto probel = parseListFormat(cases[0].format);
  // Index 3 is the second column of the second group: 0 and 1 are the two number columns, 2 is
  // "a)", and 3 comes from "9C|M~+~@n1@", hence width 9 and centred data.
  EXPECT_EQ(probel[3].header, "+");
  EXPECT_EQ(probel[3].width, 9);
  EXPECT_EQ(probel[3].align, Align::kCenter);
  // The group header stands in the format after the closing bracket, yet it must reach the columns
  // inside, so the parser has to hand it back to columns it has already read.
  EXPECT_EQ(probel[2].groupHeader, "Варианты ответов и правильные ответы");
}

// A malformed format must give both an empty vector and a reason. The reasons are matched as
// substrings, so the parser may add text around them, such as the position, without breaking the
// cases.
TEST(ListFormat, AMalformedFormatSaysWhatAndWhere) {
  struct Case {
    const char* format;
    const char* reason;
  } cases[] = {
      {"", "empty format"},
      {"R(1)~x~@n1@", "column width expected at character 0"},
      {"10R~x~@n1", "picture without closing '@'"},
      {"[10R~x~@n1@", "group without ']'"},
      {"10Q~x~@n1@", "column alignment"},
      {"10R(x)~x~@n1@", "indent (N) expected"},
      {"10R~x@n1@", "header without closing '~'"},
      {"10R~x~@q1@", "picture @q1 not understood"},
      {"10R~x~C(0)", "picture expected"},
      {"[]|M~g~", "group without columns"},
      {"[10R~x~@n1@[5L~y~@s2@]]", "a group inside a group"},
      {"0R~x~@n1@", "column width out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::string error;
    EXPECT_TRUE(parseListFormat(c.format, error).empty());
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// The spoilers in the validation test reach into this definition by index: controls 0, 1 and 2 are
// the sheet, the list and the button, and the tab's children 0, 1 and 2 are the prompt, the entry
// and the option. Add new controls at the end, or those cases spoil the wrong one.
WindowDef goodDef() {
  return WindowDef{
      .procedure = "Sample",
      .caption = "Образец",
      .width = 200,
      .height = 100,
      .controls = {
          {.kind = K::kSheet,
           .label = "?SHEET",
           .at = {2, 2, 196, 80},
           .children = {{.kind = K::kTab,
                         .label = "?TAB:1",
                         .caption = "Главная",
                         .children = {
                             {.kind = K::kPrompt, .label = "?N:PROMPT", .caption = "№:", .at = {8, 20}},
                             {.kind = K::kEntry, .label = "?N", .at = {40, 20, 20, 10}, .picture = "@n2"},
                             {.kind = K::kOption,
                              .label = "?O",
                              .caption = "Ответ",
                              .at = {8, 40, 100, 24},
                              .children = {{.kind = K::kRadio, .label = "?O:RADIO1", .caption = "да", .at = {12, 50}}}},
                         }}}},
          {.kind = K::kList,
           .label = "?L",
           .at = {2, 2, 100, 50},
           .format = "10R~x~@n1@",
           .popup = {{.text = "&Добавить", .pressLabel = "?OK"}}},
          {.kind = K::kButton, .label = "?OK", .caption = "Ввод", .at = {150, 84, 45, 14}},
      }};
}

TEST(WindowDefinition, ValidationNamesEveryFault) {
  // The unspoiled definition has to validate without a fault first; otherwise a case below could
  // not be put down to its own spoiling.
  EXPECT_EQ(validateWindowDef(goodDef()), std::vector<std::string>{});
  struct Case {
    const char* name;
    void (*spoil)(WindowDef&);
    const char* problem;
  } cases[] = {
      {"malformed list format", [](WindowDef& d) { d.controls[1].format = "10R~x~@n1"; },
       "?L: list format does not parse"},
      {"label twice", [](WindowDef& d) { d.controls[2].label = "?L"; }, "?L: label used twice"},
      {"pop-up presses nothing", [](WindowDef& d) { d.controls[1].popup[0].pressLabel = "?INSERT:3"; },
       "presses ?INSERT:3, which is no control"},
      {"pop-up presses a list", [](WindowDef& d) { d.controls[1].popup[0].pressLabel = "?L"; }, "which is no button"},
      {"bad picture", [](WindowDef& d) { d.controls[0].children[0].children[1].picture = "@x2"; },
       "?N: picture @x2 not understood"},
      {"entry without picture", [](WindowDef& d) { d.controls[0].children[0].children[1].picture.clear(); },
       "an entry needs a picture"},
      {"prompt of nothing", [](WindowDef& d) { d.controls[0].children[0].children[0].label = "?M:PROMPT"; },
       "prompt of ?M, which is no control"},
      {"radio outside an option", [](WindowDef& d) { d.controls[0].children[0].children[2].kind = K::kGroup; },
       "a radio button outside an option group"},
      {"tab outside a sheet", [](WindowDef& d) { d.controls[0].kind = K::kGroup; }, "a tab outside a tab sheet"},
      {"buddy not a prompt", [](WindowDef& d) { d.controls[0].children[0].children[1].buddy = "?OK"; },
       "buddy ?OK is no prompt"},
      {"outside the window", [](WindowDef& d) { d.controls[2].at.x = 190; }, "?OK: outside the window's designed size"},
      {"no size", [](WindowDef& d) { d.width = 0; }, "no designed size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh definition for each case keeps faults from piling up from one spoiler to the next.
    WindowDef d = goodDef();
    c.spoil(d);
    const auto problems = validateWindowDef(d);
    // Fatal, because the failure message further down reads problems.front().
    ASSERT_FALSE(problems.empty());
    bool found = false;
    // One spoiler can cause several faults, so a match in any line counts. Renaming ?OK to ?L, for
    // instance, duplicates a label and also leaves the pop-up item pressing a ?OK that is gone.
    for (const std::string& p : problems) found = found || p.find(c.problem) != std::string::npos;
    EXPECT_TRUE(found) << problems.front();
  }
}

TEST(WindowDefinition, ALabelThatNamesNoControlIsAnError) {
  // The handle is used without a frame and without opening it, so these checks must rest on the
  // definition alone and not on built widgets.
  Window w(goodDef());
  uint8_t n = 0;
  // In every state: here before the window opens, where nothing is shown yet.
  EXPECT_THROW(w.bind("?NN", &n), DefinitionError);
  EXPECT_THROW(w.display("?NN"), DefinitionError);
  EXPECT_THROW(w.update("?NN"), DefinitionError);
  EXPECT_THROW(w.setText("?NN", "x"), DefinitionError);
  EXPECT_THROW(w.setEnabled("?INSERT:3", false), DefinitionError);
  EXPECT_THROW(w.setHidden("?X", true), DefinitionError);
  EXPECT_THROW((void)w.text("?X"), DefinitionError);
  // A control of the wrong kind for the call.
  EXPECT_THROW(w.setRows("?OK", {}), DefinitionError);
  // Both labels exist here; the call must still fail because ?OK is a button and not a tab of the
  // sheet.
  EXPECT_THROW(w.setCurrentTab("?SHEET", "?OK"), DefinitionError);
  EXPECT_THROW(w.bind("?OK", &n), DefinitionError);
  // The label is right and the picture passed with the binding is the fault, so bind has to check
  // its third argument too.
  EXPECT_THROW(w.bind("?N", &n, "@z"), DefinitionError);
  // The right labels pass.
  EXPECT_NO_THROW(w.bind("?N", &n));
  EXPECT_NO_THROW(w.setEnabled("?OK", false));
  EXPECT_NO_THROW(w.setCurrentTab("?SHEET", "?TAB:1"));
  // A definition that does not validate does not open.
  WindowDef bad = goodDef();
  bad.controls[1].format = "[";
  Window b(bad);
  // The constructor above stands outside any expectation and must accept the bad definition; the
  // throw has to come from open(). No frame exists here either, so validation must come before
  // open() reports that.
  EXPECT_THROW((void)b.open(), DefinitionError);
}

}  // namespace
}  // namespace kalvo::gui
