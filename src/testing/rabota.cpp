/*
 * Shows a pupil's wrong answers one at a time, in a window whose three tabs are built from one
 * table of control labels. RabotaBody copies what it needs of the stored result in prepare(),
 * binds its own fields to the controls in opened(), and then answers button presses in handle(). A
 * press goes to ReviewLogic, which decides the new position and the button states; after a move,
 * show() fetches the question from its bank and fills the tab. The window definition, the
 * bindings, the event tests and the text updates all take their tab labels from kTabs.
 */
#include "testing/rabota.h"

#include <array>
#include <string>

#include "dictionary/data_access.h"
#include "platform/gui/window.h"
#include "shell/globals.h"
#include "testing/review_logic.h"
#include "windows/procedure.h"

namespace kalvo::testing {

namespace {

using dictionary::FileId;
using gui::ControlDef;
using gui::ControlKind;

// The controls of one tab, by kind.
struct TabLabels {
  const char* tab;
  const char* caption;
  const char* group;
  const char* question;
  const char* rightHeading;
  std::array<const char*, 4> rightLines;  // unused lines: nullptr
  const char* yourHeading;
  std::array<const char*, 4> yourLines;
  const char* back;
  const char* forward;
  const char* positionPrompt;
  const char* position;
  const char* countPrompt;
  const char* count;
};

// Rows stand in the order of Kind's values, because show() and the loops over k index the table
// with them. The button labels must differ from tab to tab: handle() finds the tab by comparing
// the pressed label.
const std::array<TabLabels, kKinds> kTabs = {{
    {"?TAB:1", "   Заполнить пробелы   ", "?GROUP1", "?PROMPT21", "?STRING9:2",
     {"?STRING10", nullptr, nullptr, nullptr}, "?STRING9", {"?STRING11", nullptr, nullptr, nullptr},
     "?BUTTON5", "?BUTTON4", "?STRING1", "?N", "?STRING2", "?M"},
    {"?TAB2", "   Верно или неверно ?   ", "?GROUP1:2", "?PROMPT22", "?STRING9:5",
     {"?STRING20", nullptr, nullptr, nullptr}, "?STRING9:6", {"?STRING21", nullptr, nullptr, nullptr},
     "?BUTTON7", "?BUTTON6", "?STRING1:2", "?G", "?STRING2:2", "?K"},
    {"?TAB3", "   Выбрать правильный ответ   ", "?GROUP1:3", "?PROMPT23", "?STRING9:3",
     {"?STRING12", "?STRING13", "?STRING14", "?STRING15"}, "?STRING9:4",
     {"?STRING16", "?STRING17", "?STRING18", "?STRING19"}, "?BUTTON9", "?BUTTON8", "?STRING1:3", "?H",
     "?STRING2:3", "?D"},
}};

ControlDef text(const std::string& label, gui::Rect at, uint32_t flags = 0) {
  return {.kind = ControlKind::kText, .label = label, .at = at, .flags = flags};
}

// Builds one tab from its row, with the right answers in the column from x = 16 to 242 and the
// pupil's from x = 250. Answer lines are 12 units apart, so the fourth stands at 118 + 12 * 3 =
// 154, clear of the buttons at 190. A nullptr label gives no control, and show() skips the same
// lines.
ControlDef tabDef(const TabLabels& t) {
  ControlDef group{.kind = ControlKind::kGroup, .label = t.group, .at = {10, 36, 472, 174}};
  auto& c = group.children;
  c.push_back(text(t.question, {16, 46, 460, 54}, gui::kMultiLine));
  c.push_back(text(t.rightHeading, {16, 106, 226, 10}, gui::kBold));
  for (int i = 0; i < 4; ++i)
    if (t.rightLines[i]) c.push_back(text(t.rightLines[i], {16, 118 + 12 * i, 226, 10}));
  c.push_back(text(t.yourHeading, {250, 106, 226, 10}, gui::kBold));
  for (int i = 0; i < 4; ++i)
    if (t.yourLines[i]) c.push_back(text(t.yourLines[i], {250, 118 + 12 * i, 226, 10}));
  // Back starts disabled and forward enabled, as in a fresh ReviewLogic::Page. opened() does not
  // set the button states, so the two have to agree.
  c.push_back({.kind = ControlKind::kButton, .label = t.back, .caption = "Назад",
               .at = {16, 190, 45, 14}, .flags = gui::kDisabled});
  c.push_back({.kind = ControlKind::kButton, .label = t.forward, .caption = "Вперёд",
               .at = {66, 190, 45, 14}});
  c.push_back({.kind = ControlKind::kPrompt, .label = t.positionPrompt,
               .caption = "Неправильный ответ  -", .at = {122, 193}});
  c.push_back({.kind = ControlKind::kText, .label = t.position, .at = {214, 193, 14, 10},
               .picture = "@n2"});
  c.push_back({.kind = ControlKind::kPrompt, .label = t.countPrompt,
               .caption = "Всего неправильных ответов  - ", .at = {238, 193}});
  c.push_back({.kind = ControlKind::kText, .label = t.count, .at = {362, 193, 14, 10},
               .picture = "@n2"});
  return {.kind = ControlKind::kTab, .label = t.tab, .caption = t.caption, .children = {group}};
}

}  // namespace

gui::WindowDef rabotaDef() {
  gui::WindowDef def{.procedure = "Rabota",
                     .caption = "Работа над ошибками",
                     .width = 492,
                     .height = 254,
                     .flags = gui::kMdiChild | gui::kSystemMenu | gui::kResizable};
  auto& c = def.controls;
  c.push_back({.kind = ControlKind::kText, .label = "?UCH:DATA", .at = {8, 6, 50, 10},
               .picture = "@d6.", .flags = gui::kBold | gui::kRed});
  c.push_back({.kind = ControlKind::kText, .label = "?UCH:GRUPPA", .at = {64, 6, 90, 10},
               .picture = "@s20", .flags = gui::kBold | gui::kRed});
  c.push_back({.kind = ControlKind::kText, .label = "?UCH:FAM", .at = {160, 6, 320, 10},
               .picture = "@s60", .flags = gui::kBold | gui::kRed});
  ControlDef sheet{.kind = ControlKind::kSheet, .label = "?CURRENTTAB", .at = {4, 20, 484, 196}};
  for (const TabLabels& t : kTabs) sheet.children.push_back(tabDef(t));
  // The sheet is copied into the list here, so its tabs must already be in it.
  c.push_back(sheet);
  c.push_back({.kind = ControlKind::kPrompt, .label = "?STRING3", .caption = "Раздел №", .at = {8, 226}});
  c.push_back(text("?STRING22", {54, 226, 20, 10}, gui::kBold));
  c.push_back({.kind = ControlKind::kPrompt, .label = "?STRING4", .caption = "Вопрос №", .at = {84, 226}});
  c.push_back(text("?STRING23", {130, 226, 20, 10}, gui::kBold));
  c.push_back({.kind = ControlKind::kButton, .label = "?OK", .caption = "Ввод", .at = {384, 234, 45, 14},
               .flags = gui::kHidden | gui::kDisabled});
  c.push_back({.kind = ControlKind::kButton, .label = "?CANCEL", .caption = "Отмена",
               .at = {436, 234, 45, 14}});
  return def;
}

namespace {

class RabotaBody : public windows::ProcedureBody {
 public:
  // Takes everything the review needs from the uchenik buffer, so later steps do not go back to
  // it.
  bool prepare(uint8_t) override {
    const dictionary::UchenikRecord& r = dictionary::uchenikRecord();
    logic_.build(r);
    date_ = {r.data.day, r.data.month, r.data.year()};
    // The texts keep their fixed width and get no terminator, which is why opened() passes the
    // size along with each.
    std::memcpy(gruppa_, r.gruppa, sizeof gruppa_);
    std::memcpy(fam_, r.fam, sizeof fam_);
    return true;
  }

  gui::WindowDef window() override { return rabotaDef(); }

  // Position and count are bound by address: handle() later changes position_ and calls display()
  // for that control, without binding again.
  bool opened(gui::Window& w) override {
    w.bind("?UCH:DATA", &date_);
    w.bind("?UCH:GRUPPA", gui::FixedText{gruppa_, sizeof gruppa_});
    w.bind("?UCH:FAM", gui::FixedText{fam_, sizeof fam_});
    for (int k = 0; k < kKinds; ++k) {
      w.bind(kTabs[k].position, &position_[k]);
      w.bind(kTabs[k].count, &count_[k]);
      // build() keeps at most kTurns entries per list, so the count fits a byte. It is filled in
      // before display() is called.
      count_[k] = static_cast<uint8_t>(logic_.page(static_cast<Kind>(k)).count());
    }
    w.display();
    return true;
  }

  // Returns false for a close request and for "Отмена", and true for everything else.
  bool handle(gui::Window& w, const gui::Event& e) override {
    if (e.kind == gui::EventKind::kCloseRequested) return false;
    if (e.kind != gui::EventKind::kPressed) return true;
    if (e.label == "?CANCEL") return false;
    for (int k = 0; k < kKinds; ++k) {
      const Kind kind = static_cast<Kind>(k);
      bool moved = false;
      if (e.label == kTabs[k].forward) {
        moved = logic_.forward(kind);
      } else if (e.label == kTabs[k].back) {
        moved = logic_.back(kind);
      } else {
        continue;
      }
      // Only a real move reloads the texts. The lines below run even without one: forward on an
      // empty list leaves the position at 0 but switches the button off, and the window has to
      // learn of that.
      if (moved) show(w, kind);
      const auto& page = logic_.page(kind);
      position_[k] = static_cast<uint8_t>(page.position);
      w.display(kTabs[k].position);
      w.setEnabled(kTabs[k].back, page.backEnabled);
      w.setEnabled(kTabs[k].forward, page.forwardEnabled);
    }
    return true;
  }

 private:
  // Shows the entry at kind's position: the question from the bank as it is
  // now, the answer lines, and its topic and item under the sheet.
  void show(gui::Window& w, Kind kind) {
    const TabLabels& t = kTabs[static_cast<int>(kind)];
    // current() needs a position of at least 1, which holds because handle() calls show() only
    // after a successful move.
    const WrongAnswer& entry = logic_.current(kind);
    const BankQuestion q = logic_.lookUp(kind, logic_.page(kind).position);
    // Set before the check of q.found, so that the numbers of a question missing from the bank can
    // still be read.
    w.setText("?STRING22", std::to_string(entry.topic));
    w.setText("?STRING23", std::to_string(entry.item));
    if (!q.found) {
      // Nothing of a question its bank no longer holds can be shown.
      w.setText(t.question, "");
      // Headings and lines are blanked as well; otherwise the texts of the entry shown before
      // would stay beside the new numbers.
      w.setText(t.rightHeading, "");
      w.setText(t.yourHeading, "");
      for (int i = 0; i < 4; ++i) {
        if (t.rightLines[i]) w.setText(t.rightLines[i], "");
        if (t.yourLines[i]) w.setText(t.yourLines[i], "");
      }
      return;
    }
    const AnswerLines lines = ReviewLogic::answerLines(kind, entry, q);
    // Bank texts are Windows-1251 and go through setTextAnsi(), while the headings are UTF-8 and
    // go through setText().
    w.setTextAnsi(t.question, q.text);
    w.setText(t.rightHeading, lines.rightHeading);
    w.setText(t.yourHeading, lines.yourHeading);
    for (int i = 0; i < 4; ++i) {
      if (t.rightLines[i]) w.setTextAnsi(t.rightLines[i], lines.right[i]);
      if (t.yourLines[i]) w.setTextAnsi(t.yourLines[i], lines.yours[i]);
    }
  }

  ReviewLogic logic_;
  gui::Date date_;
  char gruppa_[20] = {};
  char fam_[60] = {};
  // Byte copies of the positions and counts in logic_, indexed by Kind, for the controls to be
  // bound to.
  std::array<uint8_t, kKinds> position_{};
  std::array<uint8_t, kKinds> count_{};
};

}  // namespace

// The body lives in this frame until runProcedure() returns, which keeps the bound fields valid
// for that time. The three banks are named because findQuestion() needs them open.
void Rabota() {
  RabotaBody body;
  windows::runProcedure("Rabota", {FileId::kProbel, FileId::kVerno, FileId::kOtvet, FileId::kUchenik},
                        body);
}

}  // namespace kalvo::testing
