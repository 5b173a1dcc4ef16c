// Declarative window definitions: a window is data (caption, size in dialog
// units, flags and the tree of controls), never code. A procedure keeps its
// WindowDef beside it, and the window layer turns it into widgets.
//
// Invariants:
//  1. Every position and size is in dialog units of the window font, and
//     positions are relative to the window's client area, whatever control a
//     control sits in (a tab's controls carry window coordinates too).
//     A width or height of 0 means the control's natural size.
//  2. A control's label ("?INSERT:3") becomes its Qt objectName, its caption
//     its text. Every control gets a spoken name by the rules written in
//     control_builder.cpp (accessibleName, buddy or "<label>:PROMPT", its
//     caption, the prompt on its row, its container; a display speaks its
//     value, a list the window's caption).
//  2a. Controls are Qt children of their group, option group or tab page,
//     but their positions stay in window coordinates (invariant 1).
//  3. Control order in the lists is window order: the Tab key follows it and
//     update() with no label pulls controls back in it.
//  4. All texts in a definition are UTF-8 (source text); values of bound
//     variables are Windows-1251 bytes (see window.h).
//
// Thread rules: plain data; build it anywhere, hand it to Window by value.
//
// A definition reads like the window it makes:
//
//   WindowDef{.procedure = "VernoUp", .caption = "Update the verno File",
//             .width = 269, .height = 149, .flags = kMdiChild | kSystemMenu | kResizable,
//             .controls = {
//               {.kind = ControlKind::kSheet, .label = "?CURRENTTAB", .at = {5, 4, 262, 126},
//                .children = {{.kind = ControlKind::kTab, .label = "?TAB:1", .caption = "Главная",
//                              .children = {
//                 {.kind = ControlKind::kPrompt, .label = "?VER:NUMGR:PROMPT",
//                  .caption = "№ группы:", .at = {9, 20}},
//                 {.kind = ControlKind::kEntry, .label = "?VER:NUMGR", .at = {63, 20, 40, 10},
//                  .picture = "@n1"}, ...}}}},
//               {.kind = ControlKind::kButton, .label = "?OK", .caption = "Ввод",
//                .at = {171, 135, 45, 14}, .flags = kDefaultButton}, ...}}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvo::gui {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;   // 0 = natural
  int height = 0;  // 0 = natural
};

enum class ControlKind {
  kPrompt,   // static text before a field (caption)
  kText,     // static or procedure-set text; with a picture it shows a bound value
  kEntry,    // one-line entry with a picture, bound to a variable
  kMemo,     // multi-line text, bound to a text variable (maxLength characters)
  kButton,   // push button (caption); pressed -> EventKind::kPressed
  kCheck,    // check box, bound: trueValue / falseValue
  kOption,   // group of radio buttons (children: kRadio), bound to one variable
  kRadio,    // one radio of an option group: value
  kGroup,    // boxed group with a title (caption), holds children
  kSheet,    // tab sheet (children: kTab)
  kTab,      // one page of a sheet (caption), holds children
  kList,     // list of rows and columns (columns or format)
};

// Control flags; combine with |.
enum ControlFlag : uint32_t {
  kDefaultButton = 1u << 0,  // Enter in the window presses it
  kHidden = 1u << 1,
  kDisabled = 1u << 2,
  kBold = 1u << 3,
  kRed = 1u << 4,
  kReadOnly = 1u << 5,
  kMultiLine = 1u << 6,     // a kText that wraps
  kPagedList = 1u << 7,     // kList: the procedure scrolls (see window.h)
  kNoFrame = 1u << 8,       // kOption/kGroup drawn without a box
};

enum class Align { kLeft, kCenter, kRight };

// One list column. Widths and indents in dialog units.
struct ColumnDef {
  std::string header{};       // "группы"
  std::string groupHeader{};  // "№№" (columns of one group share it)
  int width = 40;
  Align align = Align::kLeft;
  int indent = 0;
  Align headerAlign = Align::kCenter;
  std::string picture{};  // "@n2", "@s80", "@d6."
  int group = 0;          // columns of one "[...]" share a number > 0
  int headerIndent = 0;   // the header's indent, as indent is the data's
};

// One item of a control's pop-up menu. With pressLabel set the item mirrors
// that button: enabled exactly when the button is, and choosing it presses
// the button (EventKind::kPressed with the button's label). Otherwise choosing
// it gives EventKind::kMenuChoice with this item's id.
struct PopupItemDef {
  std::string text{};
  std::string pressLabel{};
  int id = 0;
};

struct ControlDef {
  ControlKind kind = ControlKind::kPrompt;
  std::string label{};    // "?BROWSE:1"
  std::string caption{};  // text shown; accessible name
  Rect at{};
  std::string picture{};  // entries, bound texts: "@n1", "@s100", "@d6."
  uint32_t flags = 0;
  // kCheck: the values written for checked and clear; kRadio: its value.
  std::string value = "1";
  std::string falseValue = "0";
  int maxLength = 0;  // kMemo: characters, 0 = no limit
  // kList: the columns, or a format string parsed by parseListFormat.
  std::vector<ColumnDef> columns{};
  std::string format{};
  std::vector<PopupItemDef> popup{};
  std::string hint{};  // status-line text while the control has the focus
  std::vector<ControlDef> children{};  // kSheet, kTab, kGroup, kOption
  // The name assistive technology reads, when the rules of invariant 2 do
  // not give the right one; or the label of the prompt that names it.
  std::string accessibleName{};
  std::string buddy{};
};

// Window flags; combine with |.
enum WindowFlag : uint32_t {
  kResizable = 1u << 0,
  kMdiChild = 1u << 1,    // a child of the frame's MDI area (default kind)
  kModalDialog = 1u << 2, // a dialog window-modal to the frame
  kSystemMenu = 1u << 3,  // close box / system menu
  kMaximizeBox = 1u << 4,
  kMinimizeBox = 1u << 5,
};

struct WindowDef {
  std::string procedure{};  // "Probel": the window's objectName and settings section
  std::string caption{};    // title bar
  int width = 0;          // client size, dialog units
  int height = 0;
  uint32_t flags = kMdiChild | kSystemMenu;
  std::vector<ControlDef> controls{};
};

// Parses a list format as list windows store it, e.g.
//   "[27R(8)|M~группы~C(0)@n1@25R(9)|M~пункта~C(0)@n2@]|M~№№~29L(8)|M~Ответ~C(0)@s3@"
// column = width, alignment L/R/C with optional (indent), then "|" flags
// (ignored), "~header~", optional header alignment L/R/C with (indent), the
// picture between '@'; "[...]" groups columns, followed by "|M~group header~".
// Columns of one "[...]" get the same group number (1, 2, ...).
// Returns the columns, or an empty vector for a malformed format.
std::vector<ColumnDef> parseListFormat(const std::string& format);

// The same, with the reason for a malformed format: "" when it parsed, else
// what is wrong and at which character (0-based).
std::vector<ColumnDef> parseListFormat(const std::string& format, std::string& error);

// Every fault of a definition, one line each ("" none): labels missing or
// used twice; a list format that does not parse or a list without columns;
// a picture that does not parse; a radio outside an option group, a tab
// outside a sheet, a sheet or option with other children; a pop-up item,
// buddy or ":PROMPT" that names no control of the right kind; a control
// outside the window's designed size; a window without a procedure name or
// size. Window::open throws DefinitionError for any of them, so a test that
// opens (or only checks) every definition of the program catches them.
std::vector<std::string> validateWindowDef(const WindowDef& def);

}  // namespace kalvo::gui
