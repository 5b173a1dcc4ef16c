// The window definitions of the three question lists and their forms.
#include <string>
#include <vector>

#include "banks/banks.h"

namespace kalvo::banks {

using gui::ControlDef;
using gui::ControlKind;
using gui::Rect;
using gui::WindowDef;

namespace {

constexpr uint32_t kChildWindow = gui::kMdiChild | gui::kSystemMenu | gui::kResizable;

// The positions of one list window's controls.
struct ListGeometry {
  // The lists below fill this by position, so the order of the members matters: two swapped
  // rectangles still compile and merely swap two controls on screen.
  Rect sheet, browse, select, insert, change, remove, close;
  int kkX, kkY;
};

// Builds the nesting the three lists share: a sheet with one tab that holds the list box and its
// buttons, then the counter and the close button beside the sheet. The labels are the same in
// every list, so a caller tells two lists apart by procedure, not by label.
WindowDef listWindow(const char* procedure, const char* caption, int width, int height, const ListGeometry& g,
                     const char* format) {
  ControlDef browse{.kind = ControlKind::kList, .label = "?BROWSE:1", .at = g.browse,
                    .flags = gui::kPagedList, .format = format, .hint = "Browsing Records"};
  // The select button is built hidden and disabled yet still takes a rectangle from the geometry.
  // The change button is the default one, which is why Enter in the list opens the form for a
  // change.
  ControlDef tab{.kind = ControlKind::kTab, .label = "?TAB:2", .caption = "Главная",
                 .children = {
                     browse,
                     {.kind = ControlKind::kButton, .label = "?SELECT:2", .caption = "&Выбрать", .at = g.select,
                      .flags = gui::kHidden | gui::kDisabled},
                     {.kind = ControlKind::kButton, .label = "?INSERT:3", .caption = "&Добавить", .at = g.insert},
                     {.kind = ControlKind::kButton, .label = "?CHANGE:3", .caption = "&Изменить", .at = g.change,
                      .flags = gui::kDefaultButton},
                     {.kind = ControlKind::kButton, .label = "?DELETE:3", .caption = "&Удалить", .at = g.remove},
                 }};
  // The counter gets a position without a size. Its picture has three digits, enough for a count
  // kept to one byte: 300 records show as 44.
  return WindowDef{
      .procedure = procedure,
      .caption = caption,
      .width = width,
      .height = height,
      .flags = kChildWindow,
      .controls = {
          {.kind = ControlKind::kSheet, .label = "?CURRENTTAB", .at = g.sheet, .children = {tab}},
          {.kind = ControlKind::kText, .label = "?KK", .at = {g.kkX, g.kkY}, .picture = "@n3"},
          {.kind = ControlKind::kButton, .label = "?CLOSE", .caption = "Закрыть", .at = g.close},
      }};
}

// Sets the corner alone, leaving the width and height at their defaults.
ControlDef prompt(const char* label, const char* caption, int x, int y) {
  return {.kind = ControlKind::kPrompt, .label = label, .caption = caption, .at = {x, y}};
}
ControlDef entry(const char* label, const char* picture, Rect at) {
  return {.kind = ControlKind::kEntry, .label = label, .at = at, .picture = picture};
}
// The limit of 1000 characters holds while typing: 5000 characters typed are stored as 1000.
ControlDef memo(const char* label, Rect at) {
  return {.kind = ControlKind::kMemo, .label = label, .at = at, .flags = gui::kMultiLine, .maxLength = 1000};
}
// The two values are what the bound byte takes: 1 when ticked, 0 when clear, the same digits the
// lists print in their + columns.
ControlDef check(const char* label, int x, int y) {
  return {.kind = ControlKind::kCheck, .label = label, .at = {x, y}, .value = "1", .falseValue = "0"};
}
ControlDef button(const char* label, const char* caption, Rect at, uint32_t flags = 0) {
  return {.kind = ControlKind::kButton, .label = label, .caption = caption, .at = at, .flags = flags};
}

// The order of controls is the window order, and so the Tab order; OK and Cancel follow the sheet
// and are therefore reached last. The vector is taken by value so that it can be moved into the
// tab.
WindowDef formWindow(const char* procedure, const char* caption, int width, int height, Rect sheet,
                     std::vector<ControlDef> controls, Rect ok, Rect cancel) {
  ControlDef tab{.kind = ControlKind::kTab, .label = "?TAB:1", .caption = "Главная", .children = std::move(controls)};
  return WindowDef{.procedure = procedure,
                   .caption = caption,
                   .width = width,
                   .height = height,
                   .flags = kChildWindow,
                   .controls = {
                       {.kind = ControlKind::kSheet, .label = "?CURRENTTAB", .at = sheet, .children = {tab}},
                       button("?OK", "Ввод", ok, gui::kDefaultButton),
                       button("?CANCEL", "Отмена", cancel),
                   }};
}

}  // namespace

// The format describes ten columns: group, item, then four pairs of variant text and mark. They
// are filled by position from the cells of variantRows in banks.cpp, so a column added here needs
// a cell at the same place there. A variant is shown through @s80 although its field holds 100
// characters.
WindowDef probelWindow() {
  return listWindow("Probel", "Заполнить пробелы", 355, 188,
                    {{4, 4, 348, 162}, {8, 20, 336, 124}, {155, 148, 45, 14}, {204, 148, 45, 14},
                     {253, 148, 45, 14}, {302, 148, 45, 14}, {305, 170, 45, 14}, 41, 172},
                    "[27R(8)|M~группы~C(0)@n1@25R(9)|M~пункта~C(0)@n2@]|M~№№~[57L(1)|M~a)~C(0)@s80@9C|M~+~@n1@"
                    "57L(1)|M~b)~C(0)@s80@9C|M~+~@n1@57L(1)|M~c)~C(0)@s80@9C|M~+~@n1@57L(1)|M~d)~C(0)@s80@9C|M~+~@n1@]"
                    "|M~Варианты ответов и правильные ответы~");
}

// Four columns, matched by position with the cells of vernoRows: group, item, answer, kod. The
// answer column takes three characters, the length of "нет".
WindowDef vernoWindow() {
  return listWindow("Verno", "Верно или неверно ?", 208, 188,
                    {{4, 4, 200, 162}, {8, 20, 192, 124}, {8, 148, 45, 14}, {57, 148, 45, 14},
                     {106, 148, 45, 14}, {155, 148, 45, 14}, {159, 170, 45, 14}, 21, 175},
                    "[28R(10)|M~группа~C(0)@n1@23R(9)|M~пункт~C(0)@n2@]|M~№№~29L(8)|M~Ответ~C(0)@s3@"
                    "16R(2)|M~Код~C(0)@n1@");
}

// Ten columns in the same order as in probelWindow, filled by the same variantRows. The buttons
// stand at 149, 198, 246 and 296, steps of 49, 48 and 50, so their places cannot be derived from
// the first.
WindowDef otvetWindow() {
  return listWindow("Otvet", "Выбрать правильный ответ", 356, 188,
                    {{4, 4, 350, 162}, {7, 20, 339, 124}, {149, 148, 45, 14}, {198, 148, 45, 14},
                     {246, 148, 45, 14}, {296, 148, 45, 14}, {303, 170, 45, 14}, 25, 172},
                    "[29R(11)|M~группа~C(0)@n1@23R(7)|M~пункт~C(0)@n2@]|M~№№~[57L(1)|M~a)~C(0)@s80@9C|M~+~@n1@"
                    "57L(1)|M~b)~C(0)@s80@9C|M~+~@n1@57L(1)|M~c)~C(0)@s80@9C|M~+~@n1@57L(1)|M~d)~C(0)@s80@9C|M~+~@n1@]"
                    "|M~Варианты ответов и правильные ответы~");
}

// Each label is the link to the record: ProbelUp in banks.cpp binds its fields by these strings,
// so renaming a bound control means renaming it there too. The variant rows are 12 units apart,
// from 118 to 154.
WindowDef probelUpWindow() {
  ControlDef group{.kind = ControlKind::kGroup, .label = "?GROUP1", .caption = "Варианты ответа и правильные ответы",
                   .at = {9, 106, 251, 62},
                   .children = {
                       prompt("?PRO:OTVET1:PROMPT", "a)", 14, 118), entry("?PRO:OTVET1", "@s100", {26, 118, 208, 10}),
                       check("?PRO:OTV1", 239, 118),
                       prompt("?PRO:OTVET2:PROMPT", "b)", 14, 130), entry("?PRO:OTVET2", "@s100", {26, 130, 208, 10}),
                       check("?PRO:OTV2", 239, 130),
                       prompt("?PRO:OTVET3:PROMPT", "c)", 14, 142), entry("?PRO:OTVET3", "@s100", {26, 142, 208, 10}),
                       check("?PRO:OTV3", 239, 142),
                       // The last row's check box comes before its text in window order.
                       prompt("?PRO:OTVET4:PROMPT", "d)", 14, 154), check("?PRO:OTV4", 239, 154),
                       entry("?PRO:OTVET4", "@s100", {26, 154, 208, 10}),
                   }};
  // The pictures limit what can be typed: @n1 takes one digit of the group, so 47 becomes 4, and
  // @n2 two digits of the item, so 1234 becomes 12.
  return formWindow("ProbelUp", "Update the probel File", 270, 190, {4, 4, 263, 167},
                    {
                        prompt("?PRO:NUMGR:PROMPT", "№ группы:", 8, 20),
                        entry("?PRO:NUMGR", "@n1", {61, 20, 40, 10}),
                        prompt("?PRO:NUMP:PROMPT", "№ пункта:", 8, 34),
                        entry("?PRO:NUMP", "@n2", {61, 34, 40, 10}),
                        prompt("?PRO:VOPROS:PROMPT", "Вопрос:", 8, 51),
                        memo("?PRO:VOPROS", {61, 49, 200, 50}),
                        group,
                    },
                    {172, 174, 45, 14}, {221, 174, 45, 14});
}

WindowDef vernoUpWindow() {
  // The option group is the bound control, not its radio buttons: the value of the chosen button
  // becomes the answer. In a new record neither is chosen, and OK is refused until one is.
  ControlDef option{.kind = ControlKind::kOption, .label = "?VER:OTVET", .caption = "Ответ", .at = {12, 103, 105, 24},
                    .children = {
                        {.kind = ControlKind::kRadio, .label = "?VER:OTVET:RADIO1", .caption = "да", .at = {56, 111},
                         .value = "да"},
                        {.kind = ControlKind::kRadio, .label = "?VER:OTVET:RADIO2", .caption = "нет", .at = {86, 111},
                         .value = "нет"},
                    }};
  return formWindow("VernoUp", "Update the verno File", 269, 149, {5, 4, 262, 126},
                    {
                        prompt("?VER:NUMGR:PROMPT", "№ группы:", 9, 20),
                        entry("?VER:NUMGR", "@n1", {63, 20, 40, 10}),
                        prompt("?VER:NUMP:PROMPT", "№ пункта:", 9, 34),
                        entry("?VER:NUMP", "@n2", {63, 34, 40, 10}),
                        prompt("?VER:VOPROS:PROMPT", "Вопрос:", 9, 45),
                        memo("?VER:VOPROS", {63, 48, 200, 50}),
                        option,
                    },
                    {171, 135, 45, 14}, {221, 135, 45, 14});
}

// The variant rows are 14 units apart, from 114 to 156. Moving a control within the group's list
// changes the Tab order but not its binding, which goes by label.
WindowDef otvetUpWindow() {
  ControlDef group{.kind = ControlKind::kGroup, .label = "?GROUP1", .caption = "Варианты ответа и правильные ответы",
                   .at = {8, 103, 261, 71},
                   .children = {
                       // The four check boxes come before the four texts in window order.
                       check("?OTV:OTV1", 249, 114), check("?OTV:OTV2", 249, 128),
                       check("?OTV:OTV3", 249, 142), check("?OTV:OTV4", 249, 156),
                       prompt("?OTV:OTVET1:PROMPT", "a)", 12, 114), entry("?OTV:OTVET1", "@s100", {24, 114, 219, 10}),
                       prompt("?OTV:OTVET2:PROMPT", "b)", 12, 128), entry("?OTV:OTVET2", "@s100", {24, 128, 219, 10}),
                       prompt("?OTV:OTVET3:PROMPT", "c)", 12, 142), entry("?OTV:OTVET3", "@s100", {24, 142, 219, 10}),
                       prompt("?OTV:OTVET4:PROMPT", "d)", 12, 156), entry("?OTV:OTVET4", "@s100", {24, 156, 219, 10}),
                   }};
  return formWindow("OtvetUp", "Update the otvet File", 279, 204, {4, 4, 271, 175},
                    {
                        prompt("?OTV:NUMGR:PROMPT", "№ группы:", 8, 20),
                        entry("?OTV:NUMGR", "@n1", {61, 20, 40, 10}),
                        prompt("?OTV:NUMP:PROMPT", "№ пункта:", 8, 34),
                        entry("?OTV:NUMP", "@n2", {61, 34, 40, 10}),
                        prompt("?OTV:VOPROS:PROMPT", "Вопрос:", 7, 47),
                        memo("?OTV:VOPROS", {61, 47, 200, 50}),
                        group,
                    },
                    {179, 185, 45, 14}, {227, 185, 45, 14});
}

}  // namespace kalvo::banks
