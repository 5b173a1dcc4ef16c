/*
 * Defines two list windows over the stored test results and runs them. Both take their rows from
 * resultRows() and go by the surname key, but differ in what a choice does. Test() runs SetKv()
 * and then gives the list TestUp as its form, while Vybor() turns the list's actions off and
 * handles a button of its own, loading the highlighted result into the uchenik buffer, where
 * Rabota() reads it. Scrolling by the thumb relies on surnameValue() and the setKey callback being
 * each other's reverse.
 */
#include "testing/results_list.h"

#include <cmath>
#include <cstring>

#include "dictionary/data_access.h"
#include "platform/codepage.h"
#include "shell/error_reporter.h"
#include "shell/globals.h"
#include "testing/rabota.h"
#include "testing/set_kv.h"
#include "testing/test_up.h"
#include "windows/list_procedure.h"

namespace kalvo::testing {

namespace {

using dictionary::FileId;
using gui::ControlDef;
using gui::ControlKind;

// Raised by Vybor() when the highlighted result cannot be read again.
constexpr int kMsgRecordRetrievalError = 1;

ControlDef button(const char* label, const char* caption, gui::Rect at, uint32_t flags = 0) {
  return {.kind = ControlKind::kButton, .label = label, .caption = caption, .at = at, .flags = flags};
}

// Bytes of the surname that place the scroll thumb: the stored (OEM) form,
// Latin letters folded, as the key compares them.
constexpr int kThumbBytes = 6;

// Reads the first six bytes as digits of a base-256 fraction, so the result lies between 0 and 1.
// For "Ab" the first byte folds to 97 and gives 97 / 256 = 0.3789, and the second adds 98 / 65536
// = 0.0015. Six bytes are 48 bits, which a double holds exactly; surnames alike in those bytes get
// the same value.
double surnameValue(const char (&fam)[60]) {
  double v = 0;
  double scale = 1.0 / 256;
  for (int i = 0; i < kThumbBytes; ++i) {
    uint8_t c = platform::ansiToOem(static_cast<uint8_t>(fam[i]));
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    v += c * scale;
    scale /= 256;
  }
  return v;
}

}  // namespace

gui::WindowDef testDef() {
  gui::WindowDef def{.procedure = "Test",
                     .caption = "Результаты тестов",
                     .width = 317,
                     .height = 188,
                     .flags = gui::kMdiChild | gui::kSystemMenu | gui::kResizable | gui::kMaximizeBox |
                              gui::kMinimizeBox};
  ControlDef tab{.kind = ControlKind::kTab, .label = "?TAB:2", .caption = "Главная"};
  // The list's columns must stay in the order in which resultRows() fills the cells.
  tab.children = {
      {.kind = ControlKind::kList,
       .label = "?BROWSE:1",
       .at = {8, 20, 299, 124},
       .flags = gui::kPagedList,
       .format = "40R(1)|M~Дата~C(0)@d6.@29L(3)|M~Группа~C(0)@s20@86L(2)|M~Фамилия И.О.~C(0)@s60@"
                 "[46C|M~вопросов~@n3@35C|M~правильных ответов~C(2)@n3@]|M~Всего~"},
      button("?SELECT:2", "&Выбрать", {110, 148, 45, 14}, gui::kHidden | gui::kDisabled),
      button("?INSERT:3", "&Добавить", {159, 148, 45, 14}),
      button("?CHANGE:3", "&Изменить", {208, 148, 45, 14}, gui::kDefaultButton),
      button("?DELETE:3", "&Удалить", {257, 148, 45, 14}),
  };
  def.controls = {
      {.kind = ControlKind::kSheet, .label = "?CURRENTTAB", .at = {4, 4, 310, 162}, .children = {tab}},
      button("?CLOSE", "Закрыть", {264, 170, 45, 14}),
  };
  return def;
}

gui::WindowDef vyborDef() {
  gui::WindowDef def{.procedure = "Vybor",
                     .caption = "Работа над ошибками",
                     .width = 263,
                     .height = 255,
                     .flags = gui::kMdiChild | gui::kSystemMenu | gui::kResizable | gui::kMaximizeBox |
                              gui::kMinimizeBox};
  ControlDef tab{.kind = ControlKind::kTab, .label = "?TAB:2", .caption = "Главная"};
  // A result is chosen with ?BUTTON6, which stands outside the sheet; the buttons in this tab take
  // no part.
  tab.children = {
      {.kind = ControlKind::kList,
       .label = "?BROWSE:1",
       .at = {8, 20, 247, 205},
       .flags = gui::kPagedList,
       .format = "40R(1)|M~Дата~C(0)@d6.@28L(3)|M~Группа~C(0)@s20@85L(2)|M~Фамилия И.О.~C(0)@s60@"
                 "[37R(14)|M~вопросов~C(0)@n3@8L(3)|M~прав. ответ~C(2)@n3@]|M~Количество~"},
      button("?SELECT:2", "&Выбрать", {40, 57, 45, 14}, gui::kHidden | gui::kDisabled),
      button("?INSERT:3", "&Добавить", {33, 63, 45, 14}, gui::kHidden | gui::kDisabled),
      button("?CHANGE:3", "&Изменить", {63, 71, 45, 14}, gui::kHidden | gui::kDisabled),
      button("?DELETE:3", "&Удалить", {87, 83, 45, 14}, gui::kHidden | gui::kDisabled),
  };
  def.controls = {
      {.kind = ControlKind::kSheet, .label = "?CURRENTTAB", .at = {4, 4, 256, 226}, .children = {tab}},
      button("?BUTTON6", "Выбрать", {5, 234, 0, 14}),
      button("?CLOSE", "Закрыть", {214, 235, 45, 14}),
  };
  return def;
}

windows::RowFormat resultRows() {
  windows::RowFormat f;
  f.read = [](windows::ListRow& row) {
    const auto& r = dictionary::uchenikRecord();
    row.cells = {windows::CellDate{r.data.day, r.data.month, r.data.year()},
                 dictionary::trimmedText(r.gruppa, 20),
                 dictionary::trimmedText(r.fam, 60), static_cast<int64_t>(r.nn),
                 static_cast<int64_t>(r.o)};
    row.key = surnameValue(r.fam);
    row.locator = platform::ansiToUtf8(dictionary::trimmedText(r.fam, 60));
  };
  f.setLocator = [](const std::string& typed) {
    auto& r = dictionary::uchenikRecord();
    dictionary::setText(r.fam, 60, platform::utf8ToAnsi(typed));
  };
  // Turns a thumb value back into surname bytes: each round multiplies by 256, takes the whole
  // part as the next byte and keeps the rest. From 0.3804 the first round gives 97.38, so byte 97
  // ('a'), and the remaining 0.38 gives about 98 ('b'). Folded letters come back in lower case.
  f.setKey = [](double key) {
    auto& r = dictionary::uchenikRecord();
    // Blanks the whole field first, so that nothing of the surname held before remains after the
    // sixth byte.
    std::memset(r.fam, ' ', sizeof r.fam);
    double v = key;
    for (int i = 0; i < kThumbBytes; ++i) {
      v *= 256;
      const double whole = std::floor(v);
      // A key of 1.0 gives 256 in the first round, one more than a byte holds; the clamp makes it
      // 255.
      const int c = static_cast<int>(std::clamp(whole, 0.0, 255.0));
      v -= whole;
      r.fam[i] = static_cast<char>(platform::oemToAnsi(static_cast<uint8_t>(c)));
    }
  };
  return f;
}

void Test() {
  // The count comes first, on every opening, whatever the dialog's outcome.
  SetKv();
  windows::ListSetup setup;
  setup.procedure = "Test";
  setup.window = testDef();
  setup.file = FileId::kUchenik;
  setup.key = dictionary::kFamKey;
  setup.rows = resultRows();
  setup.form = TestUp;
  windows::runList(setup);
}

void Vybor() {
  windows::ListSetup setup;
  setup.procedure = "Vybor";
  setup.window = vyborDef();
  setup.file = FileId::kUchenik;
  setup.key = dictionary::kFamKey;
  setup.rows = resultRows();
  setup.actions = false;
  setup.onEvent = [](windows::ListWindow& list, const gui::Event& e) {
    if (e.kind != gui::EventKind::kPressed || e.label != "?BUTTON6") return true;
    const windows::ListRow* row = list.pager().current();
    if (row != nullptr) {
      // The row carries just the five listed values, while the review needs the answers too, so
      // the full record is read into the buffer first.
      const tablefile::Error e = list.cursor().reread(row->handle);
      if (e != tablefile::Error::kOk) {
        // As before a form call: message 1, and the list closes.
        dictionary::fileManager(FileId::kUchenik).reportError(e);
        shell::errorReporter().raise(kMsgRecordRetrievalError);
        return false;
      }
    } else {
      // With no row highlighted the review still opens, but on a cleared buffer and not on a
      // result left there earlier.
      dictionary::clearRecordBuffer(FileId::kUchenik);
    }
    shell::pendingRequest.store(shell::kNoRequest);
    Rabota();
    return true;
  };
  windows::runList(setup);
}

}  // namespace kalvo::testing
