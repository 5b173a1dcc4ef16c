/*
 * Defines the test sheet's window and runs it as a record form on uchenik. TestUp keeps a Sheet on
 * its stack for the length of runForm and hands the form pointers to the Sheet's variables and to
 * the shared uchenik record, keyed by control label. Data goes from the controls to those
 * variables with update(), through SheetLogic, and back with display(); question texts and variant
 * captions are not bound and are set on the window directly. Which of select and accept is enabled
 * follows the logic's state, so the two alternate until no turn is left, and beforeSave then puts
 * the attempt into the record.
 */
#include "testing/test_up.h"

#include <array>
#include <cstring>
#include <string>

#include "dictionary/data_access.h"
#include "platform/gui/window.h"
#include "shell/error_reporter.h"
#include "shell/globals.h"
#include "testing/sheet_logic.h"
#include "windows/record_form.h"

namespace kalvo::testing {

namespace {

using dictionary::FileId;
using gui::ControlDef;
using gui::ControlKind;

// The same labels name the buttons in the window definition and identify them in event(), which
// compares strings.
constexpr const char* kSelect = "?BUTTON3";
constexpr const char* kAccept = "?BUTTON4";
// Captions the select button goes through: the first until a turn is loaded, the second from then
// on, the last once the attempt has ended.
constexpr const char* kSelectFirst = "Выбрать вопросы";
constexpr const char* kSelectNext = "Следующие";
constexpr const char* kSelectEnd = "Конец задания";

// The controls of one kind's group.
struct GroupLabels {
  const char* question;
  const char* code;
  const char* verdict;
  // Code that walks all the groups has to test for null, as select and accept do; fields and
  // groupDef index this only for the two groups that have check boxes.
  std::array<const char*, 4> checks;  // nullptr for true/false
};
// The index is the kind, and it is shared: code_, verdict_, the result of loadTurn and kFiles in
// reportScanFailure use the same order, so a reordering has to be made in all of them.
const std::array<GroupLabels, kKinds> kGroups = {{
    {"?PROMPT21", "?P", "?O1", {"?LPROBEL_OTVET1", "?LPROBEL_OTVET2", "?LPROBEL_OTVET3", "?LPROBEL_OTVET4"}},
    {"?PROMPT22", "?V", "?O2", {nullptr, nullptr, nullptr, nullptr}},
    {"?PROMPT23", "?O", "?O3", {"?LOTVET_OTVET1", "?LOTVET_OTVET2", "?LOTVET_OTVET3", "?LOTVET_OTVET4"}},
}};

ControlDef display(const std::string& label, gui::Rect at, const char* picture, uint32_t flags = 0) {
  return {.kind = ControlKind::kText, .label = label, .at = at, .picture = picture, .flags = flags};
}

// A boxed group of one kind at height y: code, question text, verdict, and
// four check boxes in two columns (or the true/false option).
ControlDef groupDef(const char* label, const char* caption, int y, int height, const GroupLabels& g,
                    bool verno) {
  // Children are placed in the same coordinates as the group, not relative to it: with y = 36 the
  // code and the question text stand at 47.
  ControlDef group{.kind = ControlKind::kGroup, .label = label, .caption = caption,
                   .at = {10, y, 471, height}};
  auto& c = group.children;
  c.push_back(display(g.code, {16, y + 11, 16, 10}, "@n3", gui::kBold));
  c.push_back({.kind = ControlKind::kText, .label = g.question, .at = {36, y + 11, 420, 28},
               .flags = gui::kMultiLine});
  c.push_back(display(g.verdict, {462, y + 11, 10, 10}, "@n1", gui::kBold | gui::kRed));
  // Has to be true for the group whose checks are null, because the other branch uses each entry
  // as a control label.
  if (verno) {
    c.push_back({.kind = ControlKind::kOption,
                 .label = "?LVERNO_OTVET",
                 .at = {36, y + 40, 120, 12},
                 .flags = gui::kNoFrame,
                 .children = {{.kind = ControlKind::kRadio, .label = "?LVERNO_OTVET:RADIO1",
                               .caption = "да", .at = {40, y + 41}, .value = "да"},
                              {.kind = ControlKind::kRadio, .label = "?LVERNO_OTVET:RADIO2",
                               .caption = "нет", .at = {90, y + 41}, .value = "нет"}}});
  } else {
    for (int i = 0; i < 4; ++i) {
      // i % 2 picks the column and i / 2 the row, so variants read across first: with y = 36, i =
      // 3 lands at x = 258, y = 89.
      c.push_back({.kind = ControlKind::kCheck, .label = g.checks[i],
                   .at = {36 + (i % 2) * 222, y + 41 + (i / 2) * 12, 218, 10}});
    }
  }
  return group;
}

}  // namespace

gui::WindowDef testUpDef() {
  gui::WindowDef def{.procedure = "TestUp",
                     .caption = "Update the uchenik File",
                     .width = 491,
                     .height = 280,
                     .flags = gui::kMdiChild | gui::kSystemMenu | gui::kResizable};
  auto& c = def.controls;
  c.push_back({.kind = ControlKind::kPrompt, .label = "?UCH:DATA:PROMPT", .caption = "Дата:", .at = {8, 7}});
  c.push_back({.kind = ControlKind::kEntry, .label = "?UCH:DATA", .at = {32, 6, 50, 10}, .picture = "@d6."});
  c.push_back({.kind = ControlKind::kPrompt, .label = "?UCH:GRUPPA:PROMPT", .caption = "Группа:", .at = {92, 7}});
  c.push_back({.kind = ControlKind::kEntry, .label = "?UCH:GRUPPA", .at = {132, 6, 76, 10}, .picture = "@s20"});
  c.push_back({.kind = ControlKind::kPrompt, .label = "?UCH:FAM:PROMPT", .caption = "Фамилия И.О.:", .at = {214, 7}});
  c.push_back({.kind = ControlKind::kEntry, .label = "?UCH:FAM", .at = {288, 6, 196, 10}, .picture = "@s60"});
  ControlDef sheet{.kind = ControlKind::kSheet, .label = "?CURRENTTAB", .at = {4, 20, 483, 212}};
  ControlDef tab{.kind = ControlKind::kTab, .label = "?TAB:1", .caption = ""};
  // The groups start below the page's (empty) tab.
  tab.children.push_back(groupDef("?GROUP1", "Заполнить пробелы", 36, 65, kGroups[0], false));
  // Each group starts 2 units below the end of the one before: 36 + 65 = 101, then 103; 103 + 53 =
  // 156, then 158. The last ends at 223, within the sheet's bottom edge at 232.
  tab.children.push_back(groupDef("?GROUP1:2", "Верно или неверно ?", 103, 53, kGroups[1], true));
  tab.children.push_back(groupDef("?GROUP1:3", "Выберите правильный ответ", 158, 65, kGroups[2], false));
  // push_back copies, so the tab must have all its groups by now, and the sheet its tab before the
  // next line.
  sheet.children.push_back(tab);
  c.push_back(sheet);
  c.push_back({.kind = ControlKind::kText, .label = "?STRING13", .caption = "Всего вопросов",
               .at = {8, 240, 98, 10}, .flags = gui::kBold | gui::kRed});
  c.push_back(display("?NN", {108, 240, 20, 10}, "@n3", gui::kBold | gui::kRed));
  c.push_back({.kind = ControlKind::kText, .label = "?STRING13:2", .caption = "Правильных ответов",
               .at = {8, 254, 98, 10}, .flags = gui::kBold | gui::kRed});
  c.push_back(display("?OO", {108, 254, 20, 10}, "@n3", gui::kBold | gui::kRed));
  // Select and accept both start disabled; opened() and the events switch them on.
  c.push_back({.kind = ControlKind::kButton, .label = kSelect, .caption = kSelectFirst,
               .at = {160, 240, 90, 16}, .flags = gui::kBold | gui::kRed | gui::kDisabled});
  c.push_back({.kind = ControlKind::kButton, .label = kAccept, .caption = "Принять ответы",
               .at = {258, 240, 90, 16}, .flags = gui::kBold | gui::kDisabled});
  c.push_back({.kind = ControlKind::kButton, .label = "?OK", .caption = "Ввод", .at = {390, 260, 45, 14},
               .flags = gui::kDefaultButton});
  c.push_back({.kind = ControlKind::kButton, .label = "?CANCEL", .caption = "Отмена", .at = {440, 260, 45, 14}});
  return def;
}

namespace {

// The window half of the sheet: its variables and commands.
class Sheet {
 public:
  explicit Sheet(uint8_t request) : request_(request) {}

  // Stores addresses of members, so this Sheet must stay in place until the form is done. Each
  // label must match one in testUpDef.
  void fields(std::vector<windows::FormField>& f) {
    auto& r = dictionary::uchenikRecord();
    // Keeps the cast below from reaching past the record's field if either type changes size.
    static_assert(sizeof(gui::Date) == sizeof(dictionary::Date));
    // gui::Date has the byte layout of the record's DATE (day, month, year
    // as a little-endian 16-bit number).
    f.push_back({"?UCH:DATA", reinterpret_cast<gui::Date*>(&r.data)});
    f.push_back({"?UCH:GRUPPA", gui::FixedText{r.gruppa, sizeof r.gruppa}});
    f.push_back({"?UCH:FAM", gui::FixedText{r.fam, sizeof r.fam}});
    // Box i is bound to answer i, and select() gives the same box the caption of variant i, so a
    // tick belongs to the variant shown beside it.
    for (int i = 0; i < 4; ++i) f.push_back({kGroups[0].checks[i], &answers_.probel[i]});
    f.push_back({"?LVERNO_OTVET", gui::FixedText{answers_.verno, 3}});
    for (int i = 0; i < 4; ++i) f.push_back({kGroups[2].checks[i], &answers_.otvet[i]});
    // Elements of code_ and verdict_ are bound singly; assigning the whole array later writes into
    // the same storage, so these pointers stay good.
    f.push_back({"?P", &code_[0]});
    f.push_back({"?V", &code_[1]});
    f.push_back({"?O", &code_[2]});
    f.push_back({"?O1", &verdict_[0]});
    f.push_back({"?O2", &verdict_[1]});
    f.push_back({"?O3", &verdict_[2]});
    f.push_back({"?NN", &nn_});
    f.push_back({"?OO", &oo_});
  }

  void opened(gui::Window& w) {
    logic_.open(shell::KV.load());
    // On a change the record already holds a header, so select can be on from the start; on an
    // insert it waits for the header entries.
    selectAvailable_ = headerComplete();
    w.setText(kSelect, kSelectFirst);
    w.setEnabled(kSelect, selectAvailable_);
    w.setEnabled(kAccept, false);
  }

  bool event(gui::Window& w, const gui::Event& e) {
    if (e.kind == gui::EventKind::kAccepted &&
        (e.label == "?UCH:DATA" || e.label == "?UCH:GRUPPA" || e.label == "?UCH:FAM")) {
      // Header edits make the first select available, and only that.
      if (logic_.state() == SheetLogic::State::kReady && !selectAvailable_) {
        // Only the entry just completed: reading another one that holds a
        // refused date would pull the focus back to it.
        w.update(e.label);
        // Looks at the record, not at the controls, so it sees this entry only after the update
        // above. The other two got there through their own events, in whatever order they were
        // completed.
        if (headerComplete()) {
          selectAvailable_ = true;
          w.setEnabled(kSelect, true);
        }
      }
      return true;
    }
    if (e.kind != gui::EventKind::kPressed) return true;
    if (e.label == kSelect) select(w);
    if (e.label == kAccept) accept(w);
    return true;
  }

  void beforeSave() { logic_.fillRecordForSave(request_, dictionary::uchenikRecord()); }

 private:
  bool headerComplete() const {
    const auto& r = dictionary::uchenikRecord();
    return SheetLogic::headerComplete(r.data, r.gruppa, r.fam);
  }

  void select(gui::Window& w) {
    const auto s = logic_.state();
    // Checked here as well as through the button's enabling: a press in any other state must not
    // draw over an open turn.
    if (s != SheetLogic::State::kReady && s != SheetLogic::State::kTurnAccepted) return;
    if (s == SheetLogic::State::kReady && !selectAvailable_) return;
    // Has to come before display(), which writes the variables back and would overwrite header
    // input not yet read.
    w.update();
    verdict_ = {};
    w.display();
    if (!logic_.drawTurn()) {
      ended(w);
      return;
    }
    const auto shown = logic_.loadTurn();
    code_ = {logic_.P(), logic_.V(), logic_.O()};
    for (int k = 0; k < kKinds; ++k) {
      // A read error does not skip the kind: what was found is still shown, and a kind with
      // nothing found gets blank text and captions.
      if (shown[k].error != tablefile::Error::kOk) reportScanFailure(static_cast<Kind>(k), shown[k].error);
      const GroupLabels& g = kGroups[k];
      w.setTextAnsi(g.question, shown[k].found ? shown[k].text : std::string());
      for (int i = 0; i < 4; ++i) {
        if (g.checks[i]) w.setTextAnsi(g.checks[i], shown[k].found ? shown[k].variants[i] : std::string());
      }
    }
    w.display();
    w.setText(kSelect, kSelectNext);
    w.setEnabled(kSelect, false);
    w.setEnabled(kAccept, true);
  }

  void accept(gui::Window& w) {
    if (logic_.state() != SheetLogic::State::kTurnOpen) return;
    // The ticks and the radio choice are only in the controls until this call, so it must precede
    // acceptTurn.
    w.update();
    const bool end = logic_.acceptTurn(answers_);
    verdict_ = {logic_.O1(), logic_.O2(), logic_.O3()};
    nn_ = logic_.NN();
    oo_ = logic_.OO();
    // Cleared after the marking and before display(): earlier would mark an empty turn, later
    // would leave the ticks on the screen.
    answers_ = TurnAnswers{};
    for (const GroupLabels& g : kGroups) {
      w.setText(g.question, "");
      for (const char* check : g.checks)
        if (check) w.setText(check, "");
    }
    w.display();
    w.setEnabled(kAccept, false);
    if (end) {
      ended(w);
    } else {
      w.setEnabled(kSelect, true);
    }
  }

  // Reached from accept() when the turn just marked was the last, and from select() when no turn
  // could be drawn; both buttons go off because each caller may have left either one on.
  void ended(gui::Window& w) {
    w.setText(kSelect, kSelectEnd);
    w.setEnabled(kSelect, false);
    w.setEnabled(kAccept, false);
  }

  // A bank that could not be read to its end: message 1 (as a list's read
  // failure); the turn goes on with what was read.
  static void reportScanFailure(Kind kind, tablefile::Error e) {
    static constexpr FileId kFiles[] = {FileId::kProbel, FileId::kVerno, FileId::kOtvet};
    dictionary::fileManager(kFiles[static_cast<int>(kind)]).reportError(e);
    shell::errorReporter().raise(1);
  }

  const uint8_t request_;
  SheetLogic logic_;
  // Goes from false to true at most once after opening and counts only in kReady; after the first
  // turn the state alone decides.
  bool selectAvailable_ = false;
  TurnAnswers answers_;
  std::array<uint16_t, kKinds> code_{};
  std::array<uint8_t, kKinds> verdict_{};
  uint8_t nn_ = 0;
  uint8_t oo_ = 0;
};

}  // namespace

void TestUp() {
  // The request as the form will take it over (insert, change or delete).
  const uint8_t request = shell::pendingRequest.load();
  // The bound pointers and the three callbacks refer to this object, so it must outlive runForm.
  Sheet sheet(request);
  windows::FormSetup setup;
  setup.procedure = "TestUp";
  setup.window = testUpDef();
  setup.file = FileId::kUchenik;
  // The three banks are named beside uchenik because turns are loaded from them while the form is
  // open.
  setup.files = {FileId::kProbel, FileId::kVerno, FileId::kOtvet, FileId::kUchenik};
  sheet.fields(setup.fields);
  setup.firstField = "?UCH:DATA";
  setup.onOpened = [&sheet](gui::Window& w) { sheet.opened(w); };
  setup.onEvent = [&sheet](gui::Window& w, const gui::Event& e) { return sheet.event(w, e); };
  setup.beforeSave = [&sheet](gui::Window&) { sheet.beforeSave(); };
  windows::runForm(setup);
}

}  // namespace kalvo::testing
