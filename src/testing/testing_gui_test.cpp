// The testing windows in the running program, worked through the test
// driver as a user would: the count dialog, a whole test on the sheet with
// some wrong answers, the new row in the results list, the picker and the
// review of the wrong answers on each tab, and a delete from the list.
// With KALVO_SCREENSHOTS set to a directory, the windows are also grabbed
// there as PNG files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/gui/application.h"
#include "platform/gui/offscreen_test_environment.h"
#include "platform/gui/test_driver.h"
#include "frame/program.h"
#include "testing/rabota.h"
#include "testing/results_list.h"
#include "testing/set_kv.h"
#include "testing/test_up.h"
#include "testing/testing_test_util.h"

namespace kalvo::testing {
namespace {

using gui::TestDriver;

// The variable exists only so that the call runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment and deletes it.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new gui::OffscreenTestEnvironment("kalvo_testing_test"));

int runMain() { return frame::runProgram(); }

// Complete banks in the driver's working directory, written before the
// program starts.
void writeBanks(const std::string& dir) {
  // The test sets up the data layer itself here, on the directory the program will work in, and
  // takes it down again at the end.
  dictionary::initialiseManagers(dictionary::DataOptions{dir, nullptr});
  for (dictionary::FileId f : {dictionary::FileId::kProbel, dictionary::FileId::kVerno, dictionary::FileId::kOtvet})
    ASSERT_EQ(dictionary::fileManager(f).open(), tablefile::Error::kOk);
  testutil::fillBanks();
  for (dictionary::FileId f : {dictionary::FileId::kProbel, dictionary::FileId::kVerno, dictionary::FileId::kOtvet})
    ASSERT_EQ(dictionary::fileManager(f).close(), tablefile::Error::kOk);
  // Comes after the banks are closed, so that the program run afterwards meets finished files and
  // no managers left from this setup.
  dictionary::disposeManagers();
}

// "P 2.7" -> topic 2, item 7.
std::pair<int, int> questionOf(const std::string& text) {
  // For "P 2.7" the space is at 1 and the dot at 3; atoi stops at the dot and gives 2, then reads
  // 7 behind it. Text without that shape, a blank one included, gives {0, 0}, which can't match a
  // turn number since turns count from 1.
  const size_t space = text.find(' ');
  // Without a space this search starts at npos and finds nothing either, so the test below covers
  // both cases.
  const size_t dot = text.find('.', space);
  if (space == std::string::npos || dot == std::string::npos) return {0, 0};
  return {std::atoi(text.c_str() + space + 1), std::atoi(text.c_str() + dot + 1)};
}

// Strips spaces only, and only at the ends: "  12 " has its first other character at 2 and its
// last at 3, giving "12". The early return for all blanks is needed because substr would throw on
// a start of npos.
std::string trimmed(std::string s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Presses a button once its window's thread has made it available: the
// driver runs on the GUI thread, the window's procedure on its own.
bool pressWhenEnabled(TestDriver& d, const std::string& procedure, const std::string& label) {
  // The press is tried only if the wait succeeded, so false means either that the button stayed
  // off or that the press itself failed.
  return d.waitFor([&] { return d.isEnabled(procedure, label); }) && d.press(procedure, label);
}

// Waits until a control shows want (blanks around it aside); the window's
// thread sets its controls while the driver looks.
::testing::AssertionResult shows(TestDriver& d, const std::string& procedure, const std::string& label,
                                 const std::string& want) {
  // Only the shown text is trimmed, so want must be given without blanks at its ends; blanks
  // inside it have to match exactly.
  if (d.waitFor([&] { return trimmed(d.text(procedure, label)) == want; })) {
    return ::testing::AssertionSuccess();
  }
  // The text is read again for the message, so it may already differ from the last value compared.
  return ::testing::AssertionFailure() << label << " shows \"" << d.text(procedure, label)
                                       << "\", not \"" << want << "\"";
}

void shot(TestDriver& d, const std::string& procedure, const char* file) {
  // Unset and empty both mean no pictures, and the tests then run the same without them.
  const char* dir = std::getenv("KALVO_SCREENSHOTS");
  if (dir == nullptr || *dir == 0) return;
  // Lets pending events be handled first, so that the picture has the window's latest state.
  d.processEvents();
  EXPECT_TRUE(d.grab(procedure, std::string(dir) + "/" + file));
}

// Index i stands for variant i + 1, the same order as the arrays from rightProbel and rightOtvet
// that takeTest ticks by.
const char* const kCheckP[] = {"?LPROBEL_OTVET1", "?LPROBEL_OTVET2", "?LPROBEL_OTVET3", "?LPROBEL_OTVET4"};
const char* const kCheckO[] = {"?LOTVET_OTVET1", "?LOTVET_OTVET2", "?LOTVET_OTVET3", "?LOTVET_OTVET4"};

// What turn 2 (answered wrong) asked, for the review.
struct WrongTurn {
  // Each pair is {topic, item} as questionOf reads it from the three question texts.
  std::pair<int, int> p, v, o;
};

// Takes one whole test with KV = 1 on the open sheet; turn 2 all wrong.
void takeTest(TestDriver& d, WrongTurn* wrong) {
  // The sheet is ready for input once its title is set and its bound
  // controls are filled (the counter then reads 0, blank before).
  ASSERT_TRUE(d.waitFor([&] {
    return d.windowTitle("TestUp") == "Добавить запись" && trimmed(d.text("TestUp", "?NN")) == "0";
  }));
  EXPECT_FALSE(d.isEnabled("TestUp", "?BUTTON3"));
  EXPECT_FALSE(d.isEnabled("TestUp", "?BUTTON4"));
  EXPECT_TRUE(shows(d, "TestUp", "?BUTTON3", "Выбрать вопросы"));
  EXPECT_TRUE(d.isBold("TestUp", "?BUTTON3"));
  EXPECT_TRUE(d.isRed("TestUp", "?BUTTON3"));
  EXPECT_TRUE(d.isRed("TestUp", "?NN"));
  // Group and name go in before the date, so that when the bad date is refused it is the one thing
  // missing, and select staying off can only be due to it.
  ASSERT_TRUE(d.type("TestUp", "?UCH:GRUPPA", "G-1"));
  ASSERT_TRUE(d.type("TestUp", "?UCH:FAM", "Ivanov I.I."));
  // A date that is no date: the entry refuses it and takes the focus back.
  ASSERT_TRUE(d.type("TestUp", "?UCH:DATA", "31.02.2026"));
  EXPECT_TRUE(d.waitFor([&] { return d.hasFocus("TestUp", "?UCH:DATA"); }));
  EXPECT_FALSE(d.isEnabled("TestUp", "?BUTTON3")) << "no valid date yet";
  ASSERT_TRUE(d.type("TestUp", "?UCH:DATA", "21.12.2026"));
  // A wait and not a plain check, because the sheet's own thread handles the completed entry.
  ASSERT_TRUE(d.waitFor([&] { return d.isEnabled("TestUp", "?BUTTON3"); }))
      << "header: " << d.text("TestUp", "?UCH:DATA") << " | " << d.text("TestUp", "?UCH:GRUPPA") << " | "
      << d.text("TestUp", "?UCH:FAM");
  for (int turn = 1; turn <= 5; ++turn) {
    SCOPED_TRACE("turn " + std::to_string(turn));
    ASSERT_TRUE(d.waitFor([&] { return d.isEnabled("TestUp", "?BUTTON3"); }));
    ASSERT_TRUE(pressWhenEnabled(d, "TestUp", "?BUTTON3"));
    // Enabling accept is the last thing the sheet's select() does. Once it is seen, the texts,
    // captions and codes are in place, which is why the three questions below can be read once
    // without waiting.
    ASSERT_TRUE(d.waitFor([&] { return d.isEnabled("TestUp", "?BUTTON4"); }));
    EXPECT_TRUE(shows(d, "TestUp", "?BUTTON3", "Следующие"));
    EXPECT_FALSE(d.isEnabled("TestUp", "?BUTTON3"));
    const auto p = questionOf(d.text("TestUp", "?PROMPT21"));
    const auto v = questionOf(d.text("TestUp", "?PROMPT22"));
    const auto o = questionOf(d.text("TestUp", "?PROMPT23"));
    EXPECT_EQ(p.first, turn);
    // The code shown is topic * 100 + item, so topic 2, item 7 appears as 207.
    EXPECT_TRUE(shows(d, "TestUp", "?P", std::to_string(p.first * 100 + p.second)));
    EXPECT_TRUE(shows(d, "TestUp", "?LPROBEL_OTVET3", testutil::variantText("P", p.first, p.second, 3)));
    auto rp = testutil::rightProbel(p.first, p.second);
    auto ro = testutil::rightOtvet(o.first, o.second);
    // Made a std::string so that the comparison is by content and not by pointer.
    bool da = std::string(testutil::rightVerno(v.first, v.second)) == testutil::kDa;
    if (turn == 2) {
      *wrong = {p, v, o};
      // Spoils all three answers: every box ticked, no box ticked, and the opposite radio. This
      // gives wrong answers only while rightProbel never returns four ones and rightOtvet never
      // four zeros, so the test banks have to keep to that.
      rp = {1, 1, 1, 1};
      ro = {0, 0, 0, 0};
      da = !da;
    }
    for (int i = 0; i < 4; ++i) {
      // tick is called for the zeros too, so each box is put into a definite state instead of
      // relying on how the sheet left it.
      ASSERT_TRUE(d.tick("TestUp", kCheckP[i], rp[i] == 1));
      ASSERT_TRUE(d.tick("TestUp", kCheckO[i], ro[i] == 1));
    }
    ASSERT_TRUE(d.chooseRadio("TestUp", da ? "?LVERNO_OTVET:RADIO1" : "?LVERNO_OTVET:RADIO2"));
    if (turn == 2) shot(d, "TestUp", "testing-sheet-turn.png");
    ASSERT_TRUE(pressWhenEnabled(d, "TestUp", "?BUTTON4"));
    // accept() switches its own button off before it either enables select or sets the end
    // caption. Waiting for the first step alone could let the checks run in between, so one of the
    // two outcomes is awaited as well.
    ASSERT_TRUE(d.waitFor([&] {
      return !d.isEnabled("TestUp", "?BUTTON4") &&
             (d.isEnabled("TestUp", "?BUTTON3") || d.text("TestUp", "?BUTTON3") == "Конец задания");
    }));
    const std::string verdict = turn == 2 ? "0" : "1";
    EXPECT_TRUE(shows(d, "TestUp", "?O1", verdict));
    EXPECT_TRUE(shows(d, "TestUp", "?O2", verdict));
    EXPECT_TRUE(shows(d, "TestUp", "?O3", verdict));
    // Each turn has three questions, one of each kind, and wrong ones count too: 3, 6, 9, 12, 15.
    EXPECT_TRUE(shows(d, "TestUp", "?NN", std::to_string(3 * turn)));
    EXPECT_TRUE(shows(d, "TestUp", "?PROMPT21", "")) << "texts blanked after the accept";
    EXPECT_TRUE(shows(d, "TestUp", "?LOTVET_OTVET1", ""));
    // The sheet clears its answers before it displays them, so a box ticked in this turn has to be
    // empty again for the next.
    EXPECT_FALSE(d.isChecked("TestUp", "?LPROBEL_OTVET1"));
  }
  EXPECT_TRUE(shows(d, "TestUp", "?BUTTON3", "Конец задания"));
  EXPECT_FALSE(d.isEnabled("TestUp", "?BUTTON3"));
  // 15 questions less the three of turn 2.
  EXPECT_TRUE(shows(d, "TestUp", "?OO", "12"));
}

TEST(TestingWindows, DefinitionsAreSound) {
  // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
  // complaints about the definition.
  for (const gui::WindowDef& def : {setKvDef(), testUpDef(), testDef(), vyborDef(), rabotaDef()}) {
    SCOPED_TRACE(def.procedure);
    EXPECT_EQ(gui::validateWindowDef(def), std::vector<std::string>{});
  }
}

// One result goes through the whole life of a record: inserted, opened for change, reviewed,
// deleted, and its header recalled. The stages build on each other, so the row counts and the
// values expected later depend on everything before them, and a new step has to leave the single
// row as the next stage needs it.
TEST(TestingWindows, WholeTestThenReviewOfItsWrongAnswers) {
  TestDriver driver;
  writeBanks(driver.workDir());
  // Declared outside the script and filled by takeTest; the review stage works out its expected
  // texts from it.
  WrongTurn wrong;
  driver.run(runMain, [&](TestDriver& d) {
    // The count dialog: 11 and 0 refused with the hint, 1 accepted.
    ASSERT_TRUE(d.chooseMenu("?7"));
    ASSERT_TRUE(d.waitForWindow("SetKv"));
    EXPECT_EQ(d.windowTitle("SetKv"), "Задайте количество вопросов");
    // With the cancel button hidden and the close box without effect, an accepted count is the way
    // on from this dialog that the test takes.
    EXPECT_FALSE(d.isVisible("SetKv", "?CANCELBUTTON"));
    // Ready once the entry shows KV, 0 before any count was set.
    ASSERT_TRUE(d.waitFor([&] { return trimmed(d.text("SetKv", "?KV")) == "0"; }));
    shot(d, "SetKv", "testing-count-dialog.png");
    // The nearest values on either side of the range: 11 is one above the limit in the hint, 0 one
    // below the 1 that is accepted later.
    for (const char* refused : {"11", "0"}) {
      ASSERT_TRUE(d.type("SetKv", "?KV", refused));
      ASSERT_TRUE(pressWhenEnabled(d, "SetKv", "?OKBUTTON"));
      ASSERT_TRUE(d.waitForMessageBox());
      EXPECT_EQ(d.messageBoxCaption(), "Подсказка");
      EXPECT_EQ(d.messageBoxText(), "Введите число не более 10");
      ASSERT_TRUE(d.answerMessageBox(gui::kOk));
      EXPECT_TRUE(d.hasWindow("SetKv"));
      // The refused number is still in the entry, so the user can correct it instead of starting
      // over.
      EXPECT_TRUE(shows(d, "SetKv", "?KV", refused));
    }
    EXPECT_TRUE(d.closeWindow("SetKv"));  // the close box does not close it
    // Gives the close request time to be handled; otherwise the window could still be there merely
    // because nothing had happened yet.
    d.processEvents();
    EXPECT_TRUE(d.hasWindow("SetKv"));
    ASSERT_TRUE(d.type("SetKv", "?KV", "1"));
    ASSERT_TRUE(pressWhenEnabled(d, "SetKv", "?OKBUTTON"));
    ASSERT_TRUE(d.waitForWindow("Test"));
    EXPECT_EQ(d.windowTitle("Test"), "Результаты тестов");
    EXPECT_TRUE(d.waitFor([&] { return !d.isEnabled("Test", "?CHANGE:3"); })) << "no rows, no change";
    EXPECT_EQ(d.header("Test", "?BROWSE:1", 5), "правильных ответов");

    ASSERT_TRUE(pressWhenEnabled(d, "Test", "?INSERT:3"));
    ASSERT_TRUE(d.waitForWindow("TestUp"));
    // The result comes back through a pointer because the ASSERT macros inside takeTest need a
    // function returning void.
    takeTest(d, &wrong);
    ASSERT_TRUE(pressWhenEnabled(d, "TestUp", "?OK"));
    ASSERT_TRUE(d.waitForNoWindow("TestUp"));
    ASSERT_TRUE(d.waitFor([&] { return d.rowCount("Test", "?BROWSE:1") == 1; }));
    EXPECT_EQ(d.cell("Test", "?BROWSE:1", 1, 1), "21.12.2026");
    EXPECT_EQ(d.cell("Test", "?BROWSE:1", 1, 3), "Ivanov I.I.");
    EXPECT_EQ(d.cell("Test", "?BROWSE:1", 1, 4), "15");
    EXPECT_EQ(d.cell("Test", "?BROWSE:1", 1, 5), "12");
    // The new row has to be the selected one, since the change below acts on the selection.
    EXPECT_TRUE(d.waitFor([&] { return d.selectedRow("Test", "?BROWSE:1") == 1; }));
    EXPECT_TRUE(d.waitFor([&] { return d.isEnabled("Test", "?DELETE:3"); }));
    shot(d, "Test", "testing-results-list.png");

    // Change, then "Ввод" at once: the stored attempt stays.
    ASSERT_TRUE(pressWhenEnabled(d, "Test", "?CHANGE:3"));
    ASSERT_TRUE(d.waitForWindow("TestUp"));
    // The title tells the two requests apart: the same sheet said "Добавить запись" when it was
    // opened for an insert.
    ASSERT_TRUE(d.waitFor([&] { return d.windowTitle("TestUp") == "Изменить запись"; }));
    EXPECT_TRUE(d.waitFor([&] { return d.isEnabled("TestUp", "?BUTTON3"); }))
        << "a stored header is complete";
    ASSERT_TRUE(pressWhenEnabled(d, "TestUp", "?OK"));
    ASSERT_TRUE(d.waitForNoWindow("TestUp"));
    ASSERT_TRUE(d.waitFor([&] { return d.rowCount("Test", "?BROWSE:1") == 1; }));
    EXPECT_EQ(d.cell("Test", "?BROWSE:1", 1, 4), "15");
    EXPECT_EQ(d.cell("Test", "?BROWSE:1", 1, 5), "12");
    ASSERT_TRUE(pressWhenEnabled(d, "Test", "?CLOSE"));
    ASSERT_TRUE(d.waitForNoWindow("Test"));

    // The picker and the review.
    ASSERT_TRUE(d.chooseMenu("?8"));
    ASSERT_TRUE(d.waitForWindow("Vybor"));
    EXPECT_EQ(d.windowTitle("Vybor"), "Работа над ошибками");
    ASSERT_TRUE(d.waitFor([&] { return d.rowCount("Vybor", "?BROWSE:1") == 1; }));
    EXPECT_FALSE(d.isVisible("Vybor", "?INSERT:3"));
    EXPECT_TRUE(d.doubleClickRow("Vybor", "?BROWSE:1", 1));
    for (const char* keys : {"Return", "Ctrl+Return", "Ins", "Del"}) EXPECT_TRUE(d.key("Vybor", "?BROWSE:1", keys));
    // The checks that follow expect nothing to happen, so the double-click and the keys must have
    // been worked off first or they would prove little.
    d.processEvents();
    EXPECT_FALSE(d.hasWindow("Rabota")) << "double-click and keys open nothing";
    EXPECT_FALSE(d.hasWindow("TestUp"));
    EXPECT_EQ(d.rowCount("Vybor", "?BROWSE:1"), 1) << "the picker never deletes";
    shot(d, "Vybor", "testing-result-picker.png");
    ASSERT_TRUE(pressWhenEnabled(d, "Vybor", "?BUTTON6"));
    ASSERT_TRUE(d.waitForWindow("Rabota"));
    EXPECT_TRUE(shows(d, "Rabota", "?UCH:FAM", "Ivanov I.I."));
    EXPECT_TRUE(shows(d, "Rabota", "?UCH:DATA", "21.12.2026"));
    // One row per tab of the review: the labels of its controls, then the texts expected in them.
    // The labels differ from tab to tab, while asked is checked against ?STRING22 and ?STRING23 on
    // all three.
    struct Tab {
      const char* tab;
      const char* forward;
      const char* back;
      const char* question;
      const char* count;
      const char* rightLine;
      const char* yourLine;
      std::string wantQuestion, wantRight, wantYours;
      std::pair<int, int> asked;
    };
    const auto rp = testutil::rightProbel(wrong.p.first, wrong.p.second);
    std::string lastRight;
    // Later right variants overwrite earlier ones, so with {1, 0, 1, 0} variant 3 remains. That is
    // the one text the first tab's right line is expected to show.
    for (int i = 0; i < 4; ++i)
      if (rp[i]) lastRight = testutil::variantText("P", wrong.p.first, wrong.p.second, i + 1);
    const bool da = std::string(testutil::rightVerno(wrong.v.first, wrong.v.second)) == testutil::kDa;
    const auto ro = testutil::rightOtvet(wrong.o.first, wrong.o.second);
    // This line is expected to show variant 1 if it is right and nothing otherwise: {0, 1, 0, 0}
    // gives blank even though variant 2 is right.
    const std::string firstRightO =
        ro[0] ? testutil::variantText("O", wrong.o.first, wrong.o.second, 1) : std::string();
    // The texts of the user's own answers follow from how turn 2 was spoiled: all four boxes
    // ticked leaves variant 4 as the last one, the radio was the opposite of the right one, and
    // nothing ticked leaves a blank line.
    const Tab tabs[] = {
        {"?TAB:1", "?BUTTON4", "?BUTTON5", "?PROMPT21", "?M", "?STRING10", "?STRING11",
         testutil::questionText("P", wrong.p.first, wrong.p.second), lastRight,
         testutil::variantText("P", wrong.p.first, wrong.p.second, 4), wrong.p},
        {"?TAB2", "?BUTTON6", "?BUTTON7", "?PROMPT22", "?K", "?STRING20", "?STRING21",
         testutil::questionText("V", wrong.v.first, wrong.v.second), da ? "да" : "нет", da ? "нет" : "да",
         wrong.v},
        {"?TAB3", "?BUTTON8", "?BUTTON9", "?PROMPT23", "?D", "?STRING12", "?STRING16",
         testutil::questionText("O", wrong.o.first, wrong.o.second), firstRightO, "", wrong.o},
    };
    for (const Tab& t : tabs) {
      SCOPED_TRACE(t.tab);
      ASSERT_TRUE(d.chooseTab("Rabota", t.tab));
      EXPECT_TRUE(shows(d, "Rabota", t.count, "1"));
      EXPECT_FALSE(d.isEnabled("Rabota", t.back));
      // The review opens before its first mistake: the count already says 1, but the question
      // appears only after a press of the forward button.
      EXPECT_TRUE(shows(d, "Rabota", t.question, ""));
      ASSERT_TRUE(pressWhenEnabled(d, "Rabota", t.forward));
      // Compared without trimming, unlike the checks through shows, so the question has to match
      // character for character.
      ASSERT_TRUE(d.waitFor([&] { return d.text("Rabota", t.question) == t.wantQuestion; }));
      EXPECT_TRUE(shows(d, "Rabota", t.rightLine, t.wantRight));
      EXPECT_TRUE(shows(d, "Rabota", t.yourLine, t.wantYours));
      EXPECT_TRUE(shows(d, "Rabota", "?STRING22", std::to_string(t.asked.first)));
      EXPECT_TRUE(shows(d, "Rabota", "?STRING23", std::to_string(t.asked.second)));
      // With a single mistake on the tab there is nothing after it and nothing before it, so both
      // buttons end up off.
      EXPECT_TRUE(d.waitFor([&] { return !d.isEnabled("Rabota", t.forward); }));
      EXPECT_FALSE(d.isEnabled("Rabota", t.back));
      if (std::string(t.tab) == "?TAB3") shot(d, "Rabota", "testing-work-on-mistakes.png");
    }
    // The two blanks between the words are part of the text; trimmed removes only those at the
    // ends.
    EXPECT_TRUE(shows(d, "Rabota", "?STRING9:3", "Правильные  ответы"));
    EXPECT_TRUE(shows(d, "Rabota", "?STRING9:4", "Ваши  ответы"));
    ASSERT_TRUE(pressWhenEnabled(d, "Rabota", "?CANCEL"));
    ASSERT_TRUE(d.waitForNoWindow("Rabota"));
    EXPECT_EQ(d.rowCount("Vybor", "?BROWSE:1"), 1);
    ASSERT_TRUE(pressWhenEnabled(d, "Vybor", "?CLOSE"));
    ASSERT_TRUE(d.waitForNoWindow("Vybor"));

    // A second opening of the list shows the count set the first time;
    // delete removes the result without asking.
    ASSERT_TRUE(d.chooseMenu("?7"));
    ASSERT_TRUE(d.waitForWindow("SetKv"));
    EXPECT_TRUE(d.waitFor([&] { return trimmed(d.text("SetKv", "?KV")) == "1"; }));
    ASSERT_TRUE(pressWhenEnabled(d, "SetKv", "?OKBUTTON"));
    ASSERT_TRUE(d.waitForWindow("Test"));
    ASSERT_TRUE(d.waitFor([&] { return d.rowCount("Test", "?BROWSE:1") == 1; }));
    ASSERT_TRUE(d.waitFor([&] { return d.isEnabled("Test", "?DELETE:3"); }));
    ASSERT_TRUE(pressWhenEnabled(d, "Test", "?DELETE:3"));
    ASSERT_TRUE(d.waitFor([&] { return d.rowCount("Test", "?BROWSE:1") == 0; }));
    // Two message boxes were answered earlier in this run, so the 0 expected here is about boxes
    // open now, not about all that were ever shown.
    EXPECT_EQ(d.messageBoxCount(), 0);
    // A new sheet recalls the header saved last with Ctrl+'.
    ASSERT_TRUE(pressWhenEnabled(d, "Test", "?INSERT:3"));
    ASSERT_TRUE(d.waitForWindow("TestUp"));
    ASSERT_TRUE(d.waitFor([&] {
      return d.windowTitle("TestUp") == "Добавить запись" && trimmed(d.text("TestUp", "?NN")) == "0";
    }));
    // The only row has just been deleted, so the recalled values can't be read back from the
    // results file; they have to survive in the running program.
    for (const auto& [label, want] : {std::pair{"?UCH:DATA", "21.12.2026"}, std::pair{"?UCH:GRUPPA", "G-1"},
                                      std::pair{"?UCH:FAM", "Ivanov I.I."}}) {
      ASSERT_TRUE(d.key("TestUp", label, "Ctrl+'"));
      EXPECT_TRUE(shows(d, "TestUp", label, want));
    }
    ASSERT_TRUE(pressWhenEnabled(d, "TestUp", "?CANCEL"));
    ASSERT_TRUE(d.waitForNoWindow("TestUp"));
    EXPECT_EQ(d.rowCount("Test", "?BROWSE:1"), 0) << "a cancelled sheet writes nothing";
    ASSERT_TRUE(pressWhenEnabled(d, "Test", "?CLOSE"));
    ASSERT_TRUE(d.waitForNoWindow("Test"));
  });
  EXPECT_TRUE(driver.allWindowsClosed());
}

// No results at all: the picker lists nothing, and "Выбрать" still opens the
// review, on an empty result: every count 0, each forward button switches
// itself off when pressed.
TEST(TestingWindows, EmptyPickerOpensAnEmptyReview) {
  TestDriver driver;
  driver.run(runMain, [&](TestDriver& d) {
    ASSERT_TRUE(d.chooseMenu("?8"));
    ASSERT_TRUE(d.waitForWindow("Vybor"));
    EXPECT_EQ(d.rowCount("Vybor", "?BROWSE:1"), 0);
    ASSERT_TRUE(pressWhenEnabled(d, "Vybor", "?BUTTON6"));
    ASSERT_TRUE(d.waitForWindow("Rabota"));
    // Both Vybor and Rabota have a ?BUTTON6, so a label means something only together with the
    // procedure name given to the driver.
    const std::pair<const char*, const char*> tabs[] = {{"?TAB:1", "?BUTTON4"}, {"?TAB2", "?BUTTON6"},
                                                        {"?TAB3", "?BUTTON8"}};
    for (const auto& [tab, forward] : tabs) {
      SCOPED_TRACE(tab);
      ASSERT_TRUE(d.chooseTab("Rabota", tab));
      // The forward button has to be on at first even with nothing to show; a review that opened
      // with it off would fail here, as the press waits for it.
      ASSERT_TRUE(pressWhenEnabled(d, "Rabota", forward));
      EXPECT_TRUE(d.waitFor([&] { return !d.isEnabled("Rabota", forward); }));
    }
    // Read after the presses, so this also shows that going forward on an empty result leaves the
    // counts at 0.
    EXPECT_TRUE(shows(d, "Rabota", "?M", "0"));
    EXPECT_TRUE(shows(d, "Rabota", "?N", "0"));
    EXPECT_TRUE(shows(d, "Rabota", "?K", "0"));
    EXPECT_TRUE(shows(d, "Rabota", "?D", "0"));
    EXPECT_TRUE(shows(d, "Rabota", "?PROMPT21", ""));
    ASSERT_TRUE(pressWhenEnabled(d, "Rabota", "?CANCEL"));
    ASSERT_TRUE(d.waitForNoWindow("Rabota"));
    ASSERT_TRUE(pressWhenEnabled(d, "Vybor", "?CLOSE"));
    ASSERT_TRUE(d.waitForNoWindow("Vybor"));
  });
  EXPECT_TRUE(driver.allWindowsClosed());
}

}  // namespace
}  // namespace kalvo::testing
