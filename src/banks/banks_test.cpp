// The question banks in the real program, worked through the test driver
// as a teacher would: the menu, the lists, the forms, their keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "banks/banks.h"
#include "dictionary/data_access.h"
#include "platform/gui/application.h"
#include "platform/codepage.h"
#include "platform/profile.h"
#include "platform/gui/offscreen_test_environment.h"
#include "platform/gui/test_driver.h"
#include "platform/gui/wait_cursor.h"
#include "frame/program.h"
#include "shell/globals.h"
#include "windows/record_form.h"

namespace kalvo::banks {
namespace {

using dictionary::FileId;
using gui::TestDriver;
using tablefile::Error;

// Initialising this constant is what registers the environment, before main runs the tests.
// GoogleTest owns the object from then on, so it must not be deleted here.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new gui::OffscreenTestEnvironment("kalvo_banks_test"));

int runMain() { return frame::runProgram(); }

// Waits until the list shows n rows.
bool rows(TestDriver& d, const char* proc, int n) {
  // The list box holds one page, not the whole file, so n has to be small enough to fit on a page;
  // for larger banks wait for ?KK instead.
  return d.waitFor([&] { return d.rowCount(proc, "?BROWSE:1") == n; });
}
// Waits for the text instead of comparing once, because the list works on a thread of its own and
// may not have written the value yet.
bool textIs(TestDriver& d, const char* proc, const char* label, const std::string& t) {
  return d.waitFor([&] { return d.text(proc, label) == t; });
}

// Waits until a form has shown its record: its title is set last, then
// the focus is in its first field.
bool formReady(TestDriver& d, const char* proc, const char* first) {
  // Either title is accepted, so a test that cares whether the form inserts or changes has to
  // check the title itself. Typing before this returns could be overwritten by the form still
  // showing its record.
  return d.waitForWindow(proc) && d.waitFor([&] {
    const std::string t = d.windowTitle(proc);
    return (t == "Добавить запись" || t == "Изменить запись") && d.hasFocus(proc, first);
  });
}

// Where the driver's screenshots go, when asked for (KALVO_SCREENSHOTS=dir).
void shoot(TestDriver& d, const char* proc, const char* name) {
  // An empty variable counts as unset, so an ordinary run writes no pictures.
  const char* dir = std::getenv("KALVO_SCREENSHOTS");
  if (dir == nullptr || *dir == 0) return;
  d.processEvents();
  d.grab(proc, std::string(dir) + "/" + name + ".png");
}


// --- Bank files filled and read outside the program -------------------------

struct Statement {
  // The last two members have defaults, so {1, 1, "да"} is a complete statement with code 0 and no
  // question text. Group, item and code are cast to a byte when stored and must lie between 0 and
  // 255.
  int group;
  int item;
  const char* answer;  // UTF-8
  int code = 0;
  const char* text = "";
};

// Pads with blanks up to size and cuts what is longer, after the conversion, so the bytes look as
// the record format expects: "да" in the answer field is followed by blanks.
void setText(char* field, size_t size, const std::string& utf8) {
  const std::string ansi = platform::utf8ToAnsi(utf8);
  std::memset(field, ' ', size);
  std::memcpy(field, ansi.data(), std::min(size, ansi.size()));
}

// Adds statements to the verno bank of dir in one transaction.
void fillVerno(const std::string& dir, const std::vector<Statement>& statements) {
  // Brings up the managers for the folder and disposes of them at the end, so it has to run before
  // driver.run() starts the program in the same process. ASSERT_EQ needs a function returning
  // void, which this one is.
  dictionary::initialiseManagers(dictionary::DataOptions{dir, nullptr});
  auto& fm = dictionary::fileManager(FileId::kVerno);
  ASSERT_EQ(fm.open(), Error::kOk);
  ASSERT_EQ(fm.beginTransaction(), Error::kOk);
  for (const Statement& st : statements) {
    // Without clearing, a field not set below would carry over from the previous statement.
    dictionary::clearRecordBuffer(FileId::kVerno);
    auto& r = dictionary::vernoRecord();
    r.numgr = static_cast<uint8_t>(st.group);
    r.nump = static_cast<uint8_t>(st.item);
    r.kod = static_cast<uint8_t>(st.code);
    setText(r.otvet, sizeof r.otvet, st.answer);
    dictionary::setMemoText(FileId::kVerno, platform::utf8ToAnsi(st.text));
    // Adds through the table itself, whose result is an Error; the file manager's own add()
    // answers with an Answer. The records thus go in as given, including the one with group 0 and
    // item 0.
    ASSERT_EQ(fm.table()->add(), Error::kOk);
  }
  ASSERT_EQ(fm.commitTransaction(), Error::kOk);
  ASSERT_EQ(fm.close(), Error::kOk);
  dictionary::disposeManagers();
}

// Makes n statements with distinct numbers as long as n is at most 891. Items run from 1 to 99 and
// then the group steps on: k = 98 gives group 1 item 99, k = 99 gives group 2 item 1, and k = 891
// is back at group 1 item 1.
std::vector<Statement> many(int n) {
  std::vector<Statement> out;
  for (int k = 0; k < n; ++k) out.push_back({1 + k / 99 % 9, 1 + k % 99, "да"});
  return out;
}

// A record as the data layer reads it in record order: its fields as UTF-8
// texts joined by "|", the memo last.
std::vector<std::string> readBank(const std::string& dir, FileId file) {
  // Like fillVerno it sets up and disposes of the managers, so call it before or after
  // driver.run(), not inside it. It uses EXPECT_EQ because ASSERT_EQ cannot leave a function that
  // returns a value. For the Otvet file the row would hold the question text alone.
  std::vector<std::string> out;
  dictionary::initialiseManagers(dictionary::DataOptions{dir, nullptr});
  auto& fm = dictionary::fileManager(file);
  EXPECT_EQ(fm.open(), Error::kOk);
  EXPECT_EQ(fm.setRecordOrder(), Error::kOk);
  // Any result but kOk ends the loop, the end of the file included; a short result therefore shows
  // up in the caller's comparison of the rows.
  while (fm.next() == Error::kOk) {
    std::string row;
    const std::string memo = dictionary::memoText(file);
    if (file == FileId::kVerno) {
      const auto& r = dictionary::vernoRecord();
      row = std::to_string(r.numgr) + "|" + std::to_string(r.nump) + "|" +
            platform::ansiToUtf8(dictionary::trimmedText(r.otvet, sizeof r.otvet)) + "|" + std::to_string(r.kod);
    } else if (file == FileId::kProbel) {
      // Of the four variants just the first and the last are put in the row: group, item, otvet1,
      // otv1, otvet4, otv4, kod, and then the text.
      const auto& r = dictionary::probelRecord();
      row = std::to_string(r.numgr) + "|" + std::to_string(r.nump) + "|" +
            platform::ansiToUtf8(dictionary::trimmedText(r.otvet1, sizeof r.otvet1)) + "|" + std::to_string(r.otv1) +
            "|" + platform::ansiToUtf8(dictionary::trimmedText(r.otvet4, sizeof r.otvet4)) + "|" +
            std::to_string(r.otv4) + "|" + std::to_string(r.kod);
    }
    // The padding is trimmed before the comparison, so an empty question text leaves the row
    // ending in "|".
    row += "|" + platform::ansiToUtf8(dictionary::trimmedText(memo.data(), memo.size()));
    out.push_back(row);
  }
  EXPECT_EQ(fm.close(), Error::kOk);
  dictionary::disposeManagers();
  return out;
}

TEST(BankWindows, EveryDefinitionIsSound) {
  // validateWindowDef returns its complaints as texts; comparing with an empty vector makes a
  // failure print them, and the procedure name tells which window they belong to.
  for (const gui::WindowDef& def : {probelWindow(), vernoWindow(), otvetWindow(), probelUpWindow(), vernoUpWindow(),
                                    otvetUpWindow()}) {
    EXPECT_EQ(gui::validateWindowDef(def), std::vector<std::string>{}) << def.procedure;
  }
}

// Follows one statement through its whole life in an empty bank: refused insert, insert, change,
// delete. The steps build on each other, so those that later ones depend on are asserted and the
// rest merely expected.
TEST(Banks, VernoFromEmptyBankToAStatementAndBack) {
  TestDriver driver;
  driver.run(runMain, [&](TestDriver& d) {
    ASSERT_TRUE(d.isMenuItemEnabled("?4"));
    ASSERT_TRUE(d.chooseMenu("?4"));
    ASSERT_TRUE(d.waitForWindow("Verno"));
    EXPECT_EQ(d.windowTitle("Verno"), "Верно или неверно ?");
    // Empty bank: no rows, change and delete disabled, ?KK 0.
    ASSERT_TRUE(textIs(d, "Verno", "?KK", "0"));
    // Can be read once without waiting, because the count of 0 awaited just above shows that the
    // list has finished its first pass.
    EXPECT_EQ(d.rowCount("Verno", "?BROWSE:1"), 0);
    EXPECT_FALSE(d.isEnabled("Verno", "?CHANGE:3"));
    EXPECT_FALSE(d.isEnabled("Verno", "?DELETE:3"));
    EXPECT_TRUE(d.isEnabled("Verno", "?INSERT:3"));
    // The select button is part of the window definition but must stay out of sight and out of use
    // when the list is run from the menu.
    EXPECT_FALSE(d.isVisible("Verno", "?SELECT:2"));
    EXPECT_FALSE(d.isEnabled("Verno", "?SELECT:2"));
    EXPECT_TRUE(d.waitFor([&] { return d.hasFocus("Verno", "?BROWSE:1"); }));
    EXPECT_TRUE(d.waitFor([&] { return d.statusText(0) == "Browsing Records"; })) << d.statusText(0);
    EXPECT_EQ(d.header("Verno", "?BROWSE:1", 1), "группа");
    EXPECT_EQ(d.header("Verno", "?BROWSE:1", 3), "Ответ");
    shoot(d, "Verno", "verno-empty");

    // Right-click on the empty list: only "&Добавить" enabled.
    ASSERT_TRUE(d.rightClickRow("Verno", "?BROWSE:1", 1));
    // The popup opens some time after the click, so its items are awaited before they are
    // compared.
    ASSERT_TRUE(d.waitFor([&] { return !d.popupItems().empty(); }));
    // The items that cannot act on an empty list are still in the menu; they are disabled, not
    // left out.
    EXPECT_EQ(d.popupItems(), (std::vector<std::string>{"&Добавить", "&Изменить", "&Удалить"}));
    EXPECT_TRUE(d.popupItemEnabled("&Добавить"));
    EXPECT_FALSE(d.popupItemEnabled("&Изменить"));
    EXPECT_FALSE(d.popupItemEnabled("&Удалить"));
    ASSERT_TRUE(d.choosePopupItem("&Добавить"));

    // The form, for an insert.
    ASSERT_TRUE(formReady(d, "VernoUp", "?VER:NUMGR"));
    EXPECT_EQ(d.windowTitle("VernoUp"), "Добавить запись");
    ASSERT_TRUE(d.type("VernoUp", "?VER:NUMGR", "3"));
    ASSERT_TRUE(d.type("VernoUp", "?VER:NUMP", "7"));
    ASSERT_TRUE(d.type("VernoUp", "?VER:VOPROS", "Земля круглая"));
    shoot(d, "VernoUp", "vernoup-insert");
    // Without an answer: "Value Error", the form stays.
    ASSERT_TRUE(d.press("VernoUp", "?OK"));
    ASSERT_TRUE(d.waitForMessageBox());
    EXPECT_EQ(d.messageBoxCaption(), "Value Error");
    // No radio button was chosen, so the answer is still blank. The text names the field and the
    // two values it may hold, which are the values of the radio buttons.
    EXPECT_EQ(d.messageBoxText(), "The value of VER:otvet must be in the list : 'да','нет'.");
    ASSERT_TRUE(d.answerMessageBox(gui::Button::kOk));
    // The focus goes to the form's first field, not to the answer the message was about. What was
    // typed stays, so choosing an answer is enough for the next OK.
    EXPECT_TRUE(d.waitFor([&] { return d.hasFocus("VernoUp", "?VER:NUMGR"); }));
    ASSERT_TRUE(d.chooseRadio("VernoUp", "?VER:OTVET:RADIO1"));
    ASSERT_TRUE(d.press("VernoUp", "?OK"));
    ASSERT_TRUE(d.waitForNoWindow("VernoUp"));

    // The new row is listed and highlighted; the count is 1.
    ASSERT_TRUE(rows(d, "Verno", 1));
    // Rows and columns count from 1: row 1 holds the group in column 1, the item in column 2 and
    // the answer in column 3.
    EXPECT_EQ(d.cell("Verno", "?BROWSE:1", 1, 1), "3");
    EXPECT_EQ(d.cell("Verno", "?BROWSE:1", 1, 2), "7");
    EXPECT_EQ(d.cell("Verno", "?BROWSE:1", 1, 3), "да");
    ASSERT_TRUE(textIs(d, "Verno", "?KK", "1"));
    EXPECT_TRUE(d.waitFor([&] { return d.isEnabled("Verno", "?CHANGE:3"); }));
    EXPECT_EQ(d.selectedRow("Verno", "?BROWSE:1"), 1);

    // Change it: Enter presses the default button.
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "Return"));
    // The form is awaited with either title, and the next check then tells that Enter changed the
    // record and did not insert one.
    ASSERT_TRUE(formReady(d, "VernoUp", "?VER:NUMGR"));
    EXPECT_EQ(d.windowTitle("VernoUp"), "Изменить запись");
    EXPECT_EQ(d.text("VernoUp", "?VER:VOPROS"), "Земля круглая");
    EXPECT_TRUE(d.isChecked("VernoUp", "?VER:OTVET:RADIO1"));
    ASSERT_TRUE(d.chooseRadio("VernoUp", "?VER:OTVET:RADIO2"));
    shoot(d, "VernoUp", "vernoup-change");
    ASSERT_TRUE(d.press("VernoUp", "?OK"));
    ASSERT_TRUE(d.waitForNoWindow("VernoUp"));
    // The form closes before the list has necessarily reread its row, so the new answer is
    // awaited.
    ASSERT_TRUE(d.waitFor([&] { return d.cell("Verno", "?BROWSE:1", 1, 3) == "нет"; }));
    shoot(d, "Verno", "verno");

    // Delete it with the Delete key: no window, no question.
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "Delete"));
    ASSERT_TRUE(rows(d, "Verno", 0));
    ASSERT_TRUE(textIs(d, "Verno", "?KK", "0"));
    EXPECT_TRUE(d.waitFor([&] { return !d.isEnabled("Verno", "?DELETE:3"); }));
    // Counts the boxes open now: the Value Error box from earlier was answered and no longer
    // counts.
    EXPECT_EQ(d.messageBoxCount(), 0);
    // On the empty list Delete, Enter, Ctrl+Enter do nothing; Insert still acts.
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "Delete"));
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "Return"));
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "Ctrl+Return"));
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "Ins"));
    ASSERT_TRUE(formReady(d, "VernoUp", "?VER:NUMGR"));
    EXPECT_EQ(d.windowTitle("VernoUp"), "Добавить запись");
    // Insert was sent last, so once its form is ready the three keys before it have been dealt
    // with. Had one of them opened a form, there would be more than two windows.
    EXPECT_EQ(d.windowCount(), 2);  // only the list and this one form
    ASSERT_TRUE(d.press("VernoUp", "?CANCEL"));
    ASSERT_TRUE(d.waitForNoWindow("VernoUp"));
    // Looks past the windows at state the procedures share: a procedure that returned without
    // undoing its wait cursor would leave the depth above 0.
    EXPECT_TRUE(d.waitFor([] { return gui::waitCursorDepth() == 0; }));  // every wait cursor restored
    ASSERT_TRUE(d.press("Verno", "?CLOSE"));
    ASSERT_TRUE(d.waitForNoWindow("Verno"));
  });
  EXPECT_TRUE(driver.allWindowsClosed());
}

// The counter keeps one byte, so 256 records show as 0 and 300 as 300 - 256 = 44. The third case
// has three records of which two are counted.
TEST(Banks, CountShowsTheLowByteOfTheNumberOfListedRecords) {
  struct Case {
    std::vector<Statement> statements;
    const char* kk;
    int rows;  // listed in the first page at least this many (or exactly, when fewer)
  };
  std::vector<Case> cases = {
      {many(256), "0", -1},
      {many(300), "44", -1},
      // Group 0 item 0 is stored but neither listed nor counted; two with the
      // same numbers are listed in the order added (code 1, then 2).
      {{{1, 1, "да", 1}, {0, 0, "нет", 3}, {1, 1, "нет", 2}}, "2", 2},
  };
  // Every case gets a driver of its own, and with it a folder of its own, so the records of one
  // case do not add to the count of the next.
  for (const Case& c : cases) {
    TestDriver driver;
    fillVerno(driver.workDir(), c.statements);
    driver.run(runMain, [&](TestDriver& d) {
      ASSERT_TRUE(d.chooseMenu("?4"));
      ASSERT_TRUE(d.waitForWindow("Verno"));
      EXPECT_TRUE(textIs(d, "Verno", "?KK", c.kk)) << c.kk << " shown as " << d.text("Verno", "?KK");
      // The small bank fits on one page and can be compared row by row; -1 marks the large ones,
      // where the number of rows depends on the height of the window.
      if (c.rows >= 0) {
        ASSERT_TRUE(rows(d, "Verno", c.rows));
        // Column 4 is kod. The two records have the same group and item, so this column is what
        // tells their order apart.
        EXPECT_EQ(d.cell("Verno", "?BROWSE:1", 1, 4), "1");
        EXPECT_EQ(d.cell("Verno", "?BROWSE:1", 2, 4), "2");
      } else {
        // The list holds one page, not the file.
        ASSERT_TRUE(d.waitFor([&] { return d.rowCount("Verno", "?BROWSE:1") > 0; }));
        // The bound of 30 is far below the 256 or 300 records stored, yet leaves room for pages of
        // different height.
        EXPECT_LT(d.rowCount("Verno", "?BROWSE:1"), 30);
      }
    });
    EXPECT_TRUE(driver.allWindowsClosed());
  }
}

TEST(Banks, KeysOnTheListLocatorAndPaging) {
  TestDriver driver;
  // Group 3 is left out on purpose, to see where the locator goes for a missing group. The 40
  // items of group 5 make the file longer than a page; with the four others there are 44 records.
  std::vector<Statement> st = {{1, 1, "да"}, {2, 1, "да"}, {4, 1, "да"}, {4, 2, "нет"}};
  for (int i = 1; i <= 40; ++i) st.push_back({5, i, "да"});
  fillVerno(driver.workDir(), st);
  driver.run(runMain, [&](TestDriver& d) {
    ASSERT_TRUE(d.chooseMenu("?4"));
    ASSERT_TRUE(d.waitForWindow("Verno"));
    ASSERT_TRUE(textIs(d, "Verno", "?KK", "44"));
    // Compares the cells of the highlighted row and not its number, since the same record moves to
    // another row whenever the page shifts. The test r > 0 covers the moment when no row is
    // highlighted.
    const auto highlighted = [&](const char* group, const char* item) {
      return d.waitFor([&] {
        const int r = d.selectedRow("Verno", "?BROWSE:1");
        return r > 0 && d.cell("Verno", "?BROWSE:1", r, 1) == group && d.cell("Verno", "?BROWSE:1", r, 2) == item;
      });
    };
    ASSERT_TRUE(highlighted("1", "1"));
    // "3" with groups 1, 2, 4: the first row of group 4; "4" again steps on.
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "3"));
    EXPECT_TRUE(highlighted("4", "1"));
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "4"));
    EXPECT_TRUE(highlighted("4", "2"));
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "4"));
    // Group 4 has two rows, so typing its digit again after the second one goes round to the first
    // instead of moving on to group 5.
    EXPECT_TRUE(highlighted("4", "1"));
    // Paging reads further rows; Ctrl+End and Ctrl+Home go to the ends.
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "Ctrl+End"));
    EXPECT_TRUE(highlighted("5", "40"));
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "PgUp"));
    // Where PgUp lands depends on the height of the page, so it is enough that the highlight has
    // left item 40.
    EXPECT_TRUE(d.waitFor([&] {
      const int r = d.selectedRow("Verno", "?BROWSE:1");
      return r > 0 && d.cell("Verno", "?BROWSE:1", r, 2) != "40";
    }));
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "Ctrl+Home"));
    EXPECT_TRUE(highlighted("1", "1"));
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "Down"));
    EXPECT_TRUE(highlighted("2", "1"));
    // Double-click opens the change form on that row; Cancel leaves it.
    ASSERT_TRUE(d.doubleClickRow("Verno", "?BROWSE:1", 3));
    ASSERT_TRUE(formReady(d, "VernoUp", "?VER:NUMGR"));
    EXPECT_EQ(d.text("VernoUp", "?VER:NUMGR"), "4");
    ASSERT_TRUE(d.press("VernoUp", "?CANCEL"));
    ASSERT_TRUE(d.waitForNoWindow("VernoUp"));
    // Ctrl+Enter is the change button too.
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "Ctrl+Return"));
    ASSERT_TRUE(formReady(d, "VernoUp", "?VER:NUMGR"));
    // Closing the window by its frame has to behave like Cancel, with no message box in the way
    // and nothing saved.
    ASSERT_TRUE(d.closeWindow("VernoUp"));
    ASSERT_TRUE(d.waitForNoWindow("VernoUp"));
    // Insert on the list opens the form for an insert.
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "Ins"));
    ASSERT_TRUE(formReady(d, "VernoUp", "?VER:NUMGR"));
    EXPECT_EQ(d.windowTitle("VernoUp"), "Добавить запись");
    // A new record starts cleared: the group shows 0 and not the 4 of the row that was
    // highlighted.
    EXPECT_EQ(d.text("VernoUp", "?VER:NUMGR"), "0");
    ASSERT_TRUE(d.press("VernoUp", "?CANCEL"));
    ASSERT_TRUE(d.waitForNoWindow("VernoUp"));
    EXPECT_TRUE(textIs(d, "Verno", "?KK", "44"));
  });
  // Reads the file itself after the program has ended, as the proof that three forms opened and
  // left without OK added and removed nothing.
  EXPECT_EQ(readBank(driver.workDir(), FileId::kVerno).size(), 44u);
}

TEST(Banks, CancelAfterTypingLeavesTheFileAsItWas) {
  TestDriver driver;
  fillVerno(driver.workDir(), {{1, 1, "да", 0, "Солнце - звезда"}});
  // Read before the program starts, because readBank needs the managers for itself; the same call
  // after the run gives the rows to compare with.
  const auto before = readBank(driver.workDir(), FileId::kVerno);
  driver.run(runMain, [&](TestDriver& d) {
    ASSERT_TRUE(d.chooseMenu("?4"));
    ASSERT_TRUE(rows(d, "Verno", 1));
    ASSERT_TRUE(d.press("Verno", "?CHANGE:3"));
    ASSERT_TRUE(formReady(d, "VernoUp", "?VER:NUMGR"));
    EXPECT_EQ(d.text("VernoUp", "?VER:VOPROS"), "Солнце - звезда");
    // Group, text and answer are all altered, so Cancel has a plain field, the memo and the option
    // group to leave unsaved.
    ASSERT_TRUE(d.type("VernoUp", "?VER:NUMGR", "7"));
    ASSERT_TRUE(d.type("VernoUp", "?VER:VOPROS", "что-то другое"));
    ASSERT_TRUE(d.chooseRadio("VernoUp", "?VER:OTVET:RADIO2"));
    ASSERT_TRUE(d.press("VernoUp", "?CANCEL"));
    ASSERT_TRUE(d.waitForNoWindow("VernoUp"));
    // The list must not have been rewritten by a cancelled form, so the cells are read at once and
    // not awaited.
    EXPECT_EQ(d.cell("Verno", "?BROWSE:1", 1, 1), "1");
    EXPECT_EQ(d.cell("Verno", "?BROWSE:1", 1, 3), "да");
    // OK without a change closes as completed and writes nothing.
    ASSERT_TRUE(d.press("Verno", "?CHANGE:3"));
    ASSERT_TRUE(formReady(d, "VernoUp", "?VER:NUMGR"));
    ASSERT_TRUE(d.press("VernoUp", "?OK"));
    ASSERT_TRUE(d.waitForNoWindow("VernoUp"));
    EXPECT_EQ(d.messageBoxCount(), 0);
  });
  EXPECT_EQ(readBank(driver.workDir(), FileId::kVerno), before);
}

TEST(Banks, DittoKeyRecallsTheLastSavedQuestionFieldByField) {
  // The histories outlive a run of the program within this process, so a question saved by an
  // earlier test would spoil the check that the history starts blank.
  windows::clearHistories();  // a run of its own, even when tests repeat
  TestDriver driver;
  driver.run(runMain, [&](TestDriver& d) {
    ASSERT_TRUE(d.chooseMenu("?3"));
    ASSERT_TRUE(d.waitForWindow("Probel"));
    ASSERT_TRUE(textIs(d, "Probel", "?KK", "0"));
    // Before any save the history is blank.
    ASSERT_TRUE(d.press("Probel", "?INSERT:3"));
    ASSERT_TRUE(formReady(d, "ProbelUp", "?PRO:NUMGR"));
    // Something is typed first so that the recall of a blank value can be seen: the field has to
    // become empty.
    ASSERT_TRUE(d.type("ProbelUp", "?PRO:OTVET1", "мусор"));
    ASSERT_TRUE(d.key("ProbelUp", "?PRO:OTVET1", "Ctrl+'"));
    EXPECT_TRUE(d.waitFor([&] { return d.text("ProbelUp", "?PRO:OTVET1").empty(); }));
    // Fill and save one question.
    ASSERT_TRUE(d.type("ProbelUp", "?PRO:NUMGR", "2"));
    ASSERT_TRUE(d.type("ProbelUp", "?PRO:NUMP", "13"));
    ASSERT_TRUE(d.type("ProbelUp", "?PRO:VOPROS", "Граф без циклов называется ___"));
    ASSERT_TRUE(d.type("ProbelUp", "?PRO:OTVET1", "лесом"));
    ASSERT_TRUE(d.tick("ProbelUp", "?PRO:OTV1", true));
    ASSERT_TRUE(d.type("ProbelUp", "?PRO:OTVET4", "деревом"));
    // Variants 2 and 3 are left blank and unticked, so a mark stored with the wrong variant would
    // show in the cells below.
    ASSERT_TRUE(d.tick("ProbelUp", "?PRO:OTV4", true));
    shoot(d, "ProbelUp", "probelup");
    ASSERT_TRUE(d.press("ProbelUp", "?OK"));
    ASSERT_TRUE(d.waitForNoWindow("ProbelUp"));
    ASSERT_TRUE(rows(d, "Probel", 1));
    EXPECT_EQ(d.cell("Probel", "?BROWSE:1", 1, 3), "лесом");
    EXPECT_EQ(d.cell("Probel", "?BROWSE:1", 1, 4), "1");
    // Columns 3 to 10 are pairs of text and mark: 4 is the first variant's mark, 6 the second's
    // and 10 the fourth's.
    EXPECT_EQ(d.cell("Probel", "?BROWSE:1", 1, 6), "0");
    EXPECT_EQ(d.cell("Probel", "?BROWSE:1", 1, 10), "1");
    shoot(d, "Probel", "probel");
    // A new question takes fields over one by one; the question text not.
    ASSERT_TRUE(d.press("Probel", "?INSERT:3"));
    ASSERT_TRUE(formReady(d, "ProbelUp", "?PRO:NUMGR"));
    // Pairs a control with what the ditto key should bring back. The question text is in the list
    // with an empty value, since it is not kept in the history.
    struct Ditto {
      const char* label;
      std::string expected;
    } dittos[] = {{"?PRO:NUMGR", "2"}, {"?PRO:NUMP", "13"}, {"?PRO:OTVET1", "лесом"}, {"?PRO:VOPROS", ""}};
    for (const Ditto& x : dittos) {
      // The key acts on the control it is sent to, so each field is recalled by a key press of its
      // own.
      ASSERT_TRUE(d.key("ProbelUp", x.label, "Ctrl+'"));
      EXPECT_TRUE(d.waitFor([&] { return d.text("ProbelUp", x.label) == x.expected; }))
          << x.label << ": " << d.text("ProbelUp", x.label);
    }
    ASSERT_TRUE(d.key("ProbelUp", "?PRO:OTV1", "Ctrl+'"));
    EXPECT_TRUE(d.waitFor([&] { return d.isChecked("ProbelUp", "?PRO:OTV1"); }));
    // The saved question had this mark ticked too, but the key was not pressed here; recalling one
    // field must leave the others alone.
    EXPECT_FALSE(d.isChecked("ProbelUp", "?PRO:OTV4"));
    ASSERT_TRUE(d.press("ProbelUp", "?OK"));
    ASSERT_TRUE(d.waitForNoWindow("ProbelUp"));
    ASSERT_TRUE(rows(d, "Probel", 2));
    // Both questions have group 2 and item 13, so the count of 2 also shows that equal numbers are
    // accepted.
    ASSERT_TRUE(textIs(d, "Probel", "?KK", "2"));
  });
  const auto bank = readBank(driver.workDir(), FileId::kProbel);
  ASSERT_EQ(bank.size(), 2u);
  EXPECT_EQ(bank[0], "2|13|лесом|1|деревом|1|0|Граф без циклов называется ___");
  // Just the recalled fields are filled: the fourth variant is empty with mark 0, and the row ends
  // with an empty question text.
  EXPECT_EQ(bank[1], "2|13|лесом|1||0|0|");
}

// The ditto key on the answer of a statement: the option group takes the
// saved answer over, whichever of its buttons has the focus.
TEST(Banks, DittoKeyOnTheAnswerOfAStatement) {
  // An answer saved by another test in this process would otherwise still be in the history.
  windows::clearHistories();
  TestDriver driver;
  driver.run(runMain, [&](TestDriver& d) {
    ASSERT_TRUE(d.chooseMenu("?4"));
    ASSERT_TRUE(d.waitForWindow("Verno"));
    ASSERT_TRUE(d.press("Verno", "?INSERT:3"));
    ASSERT_TRUE(formReady(d, "VernoUp", "?VER:NUMGR"));
    ASSERT_TRUE(d.type("VernoUp", "?VER:NUMGR", "1"));
    // The second button is chosen here and the key is sent to the first one later, so the result
    // cannot come from the button that has the focus.
    ASSERT_TRUE(d.chooseRadio("VernoUp", "?VER:OTVET:RADIO2"));
    ASSERT_TRUE(d.press("VernoUp", "?OK"));
    ASSERT_TRUE(d.waitForNoWindow("VernoUp"));
    ASSERT_TRUE(rows(d, "Verno", 1));
    ASSERT_TRUE(d.press("Verno", "?INSERT:3"));
    ASSERT_TRUE(formReady(d, "VernoUp", "?VER:NUMGR"));
    // Makes sure that the new form starts without the answer; otherwise the check after the ditto
    // key would prove nothing.
    EXPECT_FALSE(d.isChecked("VernoUp", "?VER:OTVET:RADIO2"));
    ASSERT_TRUE(d.key("VernoUp", "?VER:OTVET:RADIO1", "Ctrl+'"));
    EXPECT_TRUE(d.waitFor([&] { return d.isChecked("VernoUp", "?VER:OTVET:RADIO2"); }));
    ASSERT_TRUE(d.press("VernoUp", "?CANCEL"));
    ASSERT_TRUE(d.waitForNoWindow("VernoUp"));
  });
}

TEST(Banks, FieldsHoldOnlyWhatTheirPicturesShow) {
  TestDriver driver;
  driver.run(runMain, [&](TestDriver& d) {
    ASSERT_TRUE(d.chooseMenu("?3"));
    ASSERT_TRUE(d.waitForWindow("Probel"));
    ASSERT_TRUE(d.press("Probel", "?INSERT:3"));
    ASSERT_TRUE(formReady(d, "ProbelUp", "?PRO:NUMGR"));
    // Letters do not get into a numeric field: after "ab" and then "47" the stored group is 4, the
    // one digit its picture has room for.
    ASSERT_TRUE(d.type("ProbelUp", "?PRO:NUMGR", "ab"));
    ASSERT_TRUE(d.type("ProbelUp", "?PRO:NUMGR", "47"));
    ASSERT_TRUE(d.type("ProbelUp", "?PRO:NUMP", "1234"));
    // Both texts are longer than their controls take, by 4000 and by 50 characters, and OK must
    // still save the record without a message.
    ASSERT_TRUE(d.type("ProbelUp", "?PRO:VOPROS", std::string(5000, 'x')));
    ASSERT_TRUE(d.type("ProbelUp", "?PRO:OTVET1", std::string(150, 'y')));
    ASSERT_TRUE(d.press("ProbelUp", "?OK"));
    ASSERT_TRUE(d.waitForNoWindow("ProbelUp"));
    ASSERT_TRUE(rows(d, "Probel", 1));
  });
  const auto bank = readBank(driver.workDir(), FileId::kProbel);
  ASSERT_EQ(bank.size(), 1u);
  const std::string& r = bank[0];
  // One digit of the group, two of the item, 100 of a variant, 1000 of text.
  EXPECT_EQ(r.substr(0, r.find('|', r.find('|') + 1)), "4|12");
  // The separators on both sides make the match exact: 99 or 101 letters would not be found.
  EXPECT_NE(r.find("|" + std::string(100, 'y') + "|"), std::string::npos);
  // The question text is the last part of the row and contains no separator itself, so everything
  // after the last "|" is its length.
  EXPECT_EQ(r.size() - r.rfind('|') - 1, 1000u);
}

TEST(Banks, ChangedMeanwhileByAnotherThreadShowsTheOtherVersionAndDittoRecallsOurs) {
  TestDriver driver;
  // Group 1 is stored, the other thread writes 8 and the form types 5. Three different values show
  // at each step whose version is on screen.
  fillVerno(driver.workDir(), {{1, 1, "да", 0, "исходный текст"}});
  driver.run(runMain, [&](TestDriver& d) {
    ASSERT_TRUE(d.chooseMenu("?4"));
    ASSERT_TRUE(rows(d, "Verno", 1));
    ASSERT_TRUE(d.press("Verno", "?CHANGE:3"));
    ASSERT_TRUE(formReady(d, "VernoUp", "?VER:NUMGR"));
    // Another list's thread changes the record meanwhile.
    std::thread([] {
      // Runs on a thread of its own because the record buffer belongs to the thread: reading here
      // leaves the buffer of the open form as it is. An ASSERT_EQ in this function ends the
      // thread's work, not the test.
      auto& fm = dictionary::fileManager(FileId::kVerno);
      ASSERT_EQ(fm.open(), Error::kOk);
      ASSERT_EQ(fm.setRecordOrder(), Error::kOk);
      fm.watch();
      ASSERT_EQ(fm.next(), Error::kOk);
      dictionary::vernoRecord().numgr = 8;
      ASSERT_EQ(dictionary::relationManager(FileId::kVerno).update(), dictionary::Answer::kDone);
      ASSERT_EQ(fm.close(), Error::kOk);
    }).join();
    // Typed after the join, so the other change is complete in the file before the form tries to
    // save.
    ASSERT_TRUE(d.type("VernoUp", "?VER:NUMGR", "5"));
    ASSERT_TRUE(d.press("VernoUp", "?OK"));
    ASSERT_TRUE(d.waitForMessageBox());
    EXPECT_EQ(d.messageBoxCaption(), "Record Was Not Updated");
    ASSERT_TRUE(d.answerMessageBox(gui::Button::kOk));
    // The form stays and shows the other version; Ctrl+' brings ours back.
    EXPECT_TRUE(textIs(d, "VernoUp", "?VER:NUMGR", "8"))
        << d.hasWindow("VernoUp") << " " << d.messageBoxCount() << " " << d.text("VernoUp", "?VER:NUMGR") << " "
        << d.messageBoxCaption() << " " << d.messageBoxText();
    EXPECT_TRUE(d.waitFor([&] { return d.hasFocus("VernoUp", "?VER:NUMGR"); }));
    // The values of the refused save have gone into the history, so the ditto key brings back the
    // 5 that the reloaded record replaced.
    ASSERT_TRUE(d.key("VernoUp", "?VER:NUMGR", "Ctrl+'"));
    EXPECT_TRUE(textIs(d, "VernoUp", "?VER:NUMGR", "5"));
    ASSERT_TRUE(d.press("VernoUp", "?OK"));
    // The second OK goes through, because the form now starts from the version with group 8 and
    // finds it unchanged in the file.
    ASSERT_TRUE(d.waitForNoWindow("VernoUp"));
    EXPECT_TRUE(d.waitFor([&] { return d.cell("Verno", "?BROWSE:1", 1, 1) == "5"; }));
  });
  EXPECT_EQ(readBank(driver.workDir(), FileId::kVerno), (std::vector<std::string>{"5|1|да|0|исходный текст"}));
}

// The second copy of the program: this test binary run again with
// KALVO_CHANGE_DIR set changes the first statement of that folder's bank.
TEST(BanksChild, ChangeFirstStatement) {
  // In an ordinary run the variable is not set and the test counts as skipped, not as failed.
  const char* dir = std::getenv("KALVO_CHANGE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "runs only as the second copy";
  // This is a separate process, so it needs managers of its own for the same folder, and no driver
  // or window.
  dictionary::initialiseManagers(dictionary::DataOptions{dir, nullptr});
  auto& fm = dictionary::fileManager(FileId::kVerno);
  ASSERT_EQ(fm.open(), Error::kOk);
  ASSERT_EQ(fm.setRecordOrder(), Error::kOk);
  fm.watch();
  ASSERT_EQ(fm.next(), Error::kOk);
  // Changes the question text and none of the other fields, so the parent test sees whether a
  // change in the memo alone is noticed.
  dictionary::setMemoText(FileId::kVerno, platform::utf8ToAnsi("текст другой копии"));
  ASSERT_EQ(dictionary::relationManager(FileId::kVerno).update(), dictionary::Answer::kDone);
  ASSERT_EQ(fm.close(), Error::kOk);
  dictionary::disposeManagers();
}

TEST(Banks, ChangedMeanwhileByAnotherCopyOfTheProgram) {
  TestDriver driver;
  fillVerno(driver.workDir(), {{1, 1, "да", 0, "исходный текст"}});
  driver.run(runMain, [&](TestDriver& d) {
    ASSERT_TRUE(d.chooseMenu("?4"));
    ASSERT_TRUE(rows(d, "Verno", 1));
    ASSERT_TRUE(d.press("Verno", "?CHANGE:3"));
    ASSERT_TRUE(formReady(d, "VernoUp", "?VER:NUMGR"));
    // readlink writes no terminating zero. The array is zeroed and one byte is held back, so the
    // path ends properly even at full length.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The shell command sets the variables for the child alone, limits it to the one test meant
    // for it and drops its output, which would otherwise mix with that of this run.
    const std::string run = "KALVO_CHANGE_DIR='" + driver.workDir() + "' QT_QPA_PLATFORM=offscreen '" +
                            std::string(self) + "' --gtest_filter=BanksChild.ChangeFirstStatement >/dev/null 2>&1";
    // Waits for the child to end, and the status is 0 only if its test did not fail; the other
    // change is therefore in the file before typing goes on.
    ASSERT_EQ(std::system(run.c_str()), 0);
    ASSERT_TRUE(d.type("VernoUp", "?VER:VOPROS", "текст этой копии"));
    ASSERT_TRUE(d.press("VernoUp", "?OK"));
    ASSERT_TRUE(d.waitForMessageBox());
    EXPECT_EQ(d.messageBoxCaption(), "Record Was Not Updated");
    ASSERT_TRUE(d.answerMessageBox(gui::Button::kOk));
    EXPECT_TRUE(textIs(d, "VernoUp", "?VER:VOPROS", "текст другой копии"));
    // The question text is not in the history: Ctrl+' leaves it.
    ASSERT_TRUE(d.key("VernoUp", "?VER:VOPROS", "Ctrl+'"));
    // A key that should do nothing gives no sign to wait for, so the pending events are handled
    // and the text is then read once.
    d.processEvents();
    EXPECT_EQ(d.text("VernoUp", "?VER:VOPROS"), "текст другой копии");
    ASSERT_TRUE(d.press("VernoUp", "?CANCEL"));
    ASSERT_TRUE(d.waitForNoWindow("VernoUp"));
  });
  // The child's text has to survive: this copy's save was refused and its form then cancelled.
  EXPECT_EQ(readBank(driver.workDir(), FileId::kVerno),
            (std::vector<std::string>{"1|1|да|0|текст другой копии"}));
}

// The multiple-choice form: check boxes before texts in window order, each
// bound to its own variant.
TEST(Banks, OtvetFormBindsEachMarkToItsVariant) {
  TestDriver driver;
  driver.run(runMain, [&](TestDriver& d) {
    ASSERT_TRUE(d.chooseMenu("?5"));
    ASSERT_TRUE(d.waitForWindow("Otvet"));
    EXPECT_EQ(d.windowTitle("Otvet"), "Выбрать правильный ответ");
    ASSERT_TRUE(d.press("Otvet", "?INSERT:3"));
    ASSERT_TRUE(formReady(d, "OtvetUp", "?OTV:NUMGR"));
    ASSERT_TRUE(d.type("OtvetUp", "?OTV:NUMGR", "4"));
    ASSERT_TRUE(d.type("OtvetUp", "?OTV:NUMP", "9"));
    ASSERT_TRUE(d.type("OtvetUp", "?OTV:VOPROS", "Какие числа простые?"));
    // The two arrays go together by index. The variants differ from each other, so a text stored
    // in the wrong field is noticed.
    const char* texts[] = {"4", "5", "9", "11"};
    const char* labels[] = {"?OTV:OTVET1", "?OTV:OTVET2", "?OTV:OTVET3", "?OTV:OTVET4"};
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(d.type("OtvetUp", labels[i], texts[i]));
    ASSERT_TRUE(d.tick("OtvetUp", "?OTV:OTV2", true));
    ASSERT_TRUE(d.tick("OtvetUp", "?OTV:OTV4", true));
    ASSERT_TRUE(d.press("OtvetUp", "?OK"));
    ASSERT_TRUE(d.waitForNoWindow("OtvetUp"));
    ASSERT_TRUE(rows(d, "Otvet", 1));
    // Group and item, then text and mark in turn. The marks set above are those of variants 2 and
    // 4, so the 1s stand after "5" and "11".
    const std::vector<std::string> expected = {"4", "9", "4", "0", "5", "1", "9", "0", "11", "1"};
    // Columns count from 1 and the vector from 0, hence c - 1.
    for (int c = 1; c <= 10; ++c) {
      EXPECT_EQ(d.cell("Otvet", "?BROWSE:1", 1, c), expected[static_cast<size_t>(c - 1)]) << "column " << c;
    }
    EXPECT_EQ(d.header("Otvet", "?BROWSE:1", 1), "группа");
    EXPECT_EQ(d.header("Otvet", "?BROWSE:1", 4), "+");
    // Opened for a change, the marks show as stored.
    ASSERT_TRUE(d.press("Otvet", "?CHANGE:3"));
    ASSERT_TRUE(formReady(d, "OtvetUp", "?OTV:NUMGR"));
    // The list has shown that the marks are stored with the right variants; this shows that the
    // form reads them back into the same check boxes.
    EXPECT_FALSE(d.isChecked("OtvetUp", "?OTV:OTV1"));
    EXPECT_TRUE(d.isChecked("OtvetUp", "?OTV:OTV2"));
    EXPECT_FALSE(d.isChecked("OtvetUp", "?OTV:OTV3"));
    EXPECT_TRUE(d.isChecked("OtvetUp", "?OTV:OTV4"));
    EXPECT_EQ(d.text("OtvetUp", "?OTV:OTVET4"), "11");
    ASSERT_TRUE(d.press("OtvetUp", "?CANCEL"));
    ASSERT_TRUE(d.waitForNoWindow("OtvetUp"));
  });
}

// Sizes and positions as designed (dialog units; a rounding unit allowed),
// and the Tab order of the forms with their two quirks of order.
TEST(Banks, WindowsAreLaidOutAsDesigned) {
  // One control's expected rectangle in dialog units. Check boxes and the counter are defined
  // without a size, so their width and height are given as -1.
  struct Place {
    const char* label;
    int x, y, w, h;  // w, h < 0: natural, not checked
  };
  struct Window {
    const char* menu;
    const char* list;
    int width, height;
    std::vector<Place> places;
  };
  // Repeats the numbers of bank_windows.cpp instead of taking them from the definitions, so that a
  // place changed there by mistake is caught. A deliberate change has to be made in both files.
  const std::vector<Window> windows = {
      {"?3", "Probel", 355, 188,
       {{"?CURRENTTAB", 4, 4, 348, 162}, {"?INSERT:3", 204, 148, 45, 14}, {"?CHANGE:3", 253, 148, 45, 14},
        {"?DELETE:3", 302, 148, 45, 14}, {"?CLOSE", 305, 170, 45, 14}, {"?KK", 41, 172, -1, -1}}},
      {"?4", "Verno", 208, 188,
       {{"?CURRENTTAB", 4, 4, 200, 162}, {"?INSERT:3", 57, 148, 45, 14}, {"?CHANGE:3", 106, 148, 45, 14},
        {"?DELETE:3", 155, 148, 45, 14}, {"?CLOSE", 159, 170, 45, 14}, {"?KK", 21, 175, -1, -1}}},
      {"?5", "Otvet", 356, 188,
       {{"?CURRENTTAB", 4, 4, 350, 162}, {"?INSERT:3", 198, 148, 45, 14}, {"?CHANGE:3", 246, 148, 45, 14},
        {"?DELETE:3", 296, 148, 45, 14}, {"?CLOSE", 303, 170, 45, 14}, {"?KK", 25, 172, -1, -1}}},
  };
  struct Form {
    const char* list;
    const char* form;
    int width, height;
    std::vector<Place> places;
    // The labels in the order Tab should reach them. Prompts are not listed, since they take no
    // focus.
    std::vector<const char*> tabOrder;  // from the first field on
  };
  // Must stay in the same order as windows above: the loop below takes both by one index and opens
  // forms[i] from the list of windows[i].
  const std::vector<Form> forms = {
      {"Probel", "ProbelUp", 270, 190,
       {{"?PRO:NUMGR", 61, 20, 40, 10}, {"?PRO:VOPROS", 61, 49, 200, 50}, {"?PRO:OTVET1", 26, 118, 208, 10},
        {"?PRO:OTVET4", 26, 154, 208, 10}, {"?PRO:OTV4", 239, 154, -1, -1}, {"?OK", 172, 174, 45, 14},
        {"?CANCEL", 221, 174, 45, 14}},
       {"?PRO:NUMGR", "?PRO:NUMP", "?PRO:VOPROS", "?PRO:OTVET1", "?PRO:OTV1", "?PRO:OTVET2", "?PRO:OTV2",
        "?PRO:OTVET3", "?PRO:OTV3", "?PRO:OTV4", "?PRO:OTVET4", "?OK", "?CANCEL"}},
      {"Verno", "VernoUp", 269, 149,
       {{"?VER:NUMGR", 63, 20, 40, 10}, {"?VER:VOPROS", 63, 48, 200, 50}, {"?VER:OTVET", 12, 103, 105, 24},
        {"?OK", 171, 135, 45, 14}, {"?CANCEL", 221, 135, 45, 14}},
       {"?VER:NUMGR", "?VER:NUMP", "?VER:VOPROS", "?VER:OTVET:RADIO1"}},
      {"Otvet", "OtvetUp", 279, 204,
       {{"?OTV:NUMGR", 61, 20, 40, 10}, {"?OTV:VOPROS", 61, 47, 200, 50}, {"?OTV:OTVET1", 24, 114, 219, 10},
        {"?OTV:OTV1", 249, 114, -1, -1}, {"?OK", 179, 185, 45, 14}, {"?CANCEL", 227, 185, 45, 14}},
       {"?OTV:NUMGR", "?OTV:NUMP", "?OTV:VOPROS", "?OTV:OTV1", "?OTV:OTV2", "?OTV:OTV3", "?OTV:OTV4",
        "?OTV:OTVET1", "?OTV:OTVET2", "?OTV:OTVET3", "?OTV:OTVET4", "?OK", "?CANCEL"}},
  };
  // Converting between dialog units and pixels rounds, so a difference of one unit either way is
  // accepted: 203 or 205 for 204.
  const auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
  // A window's layout may still be settling when it first shows: each place
  // is waited for a little before it counts as wrong.
  const auto expectPlace = [&](TestDriver& d, const std::string& proc, const Place& p) {
    // Declared outside the check so that the message of a failure can print the last rectangle
    // measured.
    int x = 0, y = 0, cw = 0, ch = 0;
    const auto right = [&] {
      // A control that cannot be measured yet counts as not in place, which makes waitFor try
      // again.
      if (!d.controlRect(proc, p.label, x, y, cw, ch)) return false;
      return near(x, p.x) && near(y, p.y) && (p.w < 0 || (near(cw, p.w) && near(ch, p.h)));
    };
    EXPECT_TRUE(d.waitFor(right, 3000)) << proc << " " << p.label << " at " << x << "," << y << " " << cw << "x" << ch;
  };
  TestDriver driver;
  driver.run(runMain, [&](TestDriver& d) {
    for (size_t i = 0; i < windows.size(); ++i) {
      const Window& w = windows[i];
      ASSERT_TRUE(d.chooseMenu(w.menu));
      ASSERT_TRUE(d.waitForWindow(w.list));
      int width = 0, height = 0;
      EXPECT_TRUE(d.waitFor([&] {
        // The size is written to width and height on each try, so a failure prints the last one
        // seen.
        return d.windowSize(w.list, width, height) && near(width, w.width) && near(height, w.height);
      }, 3000)) << w.list << " " << width << "x" << height;
      for (const Place& p : w.places) expectPlace(d, w.list, p);
      // The form is opened while its list is still on screen and closed before it, as in normal
      // use.
      const Form& f = forms[i];
      ASSERT_TRUE(d.press(f.list, "?INSERT:3"));
      ASSERT_TRUE(d.waitForWindow(f.form));
      // formReady is not used here because the place checks do not depend on the focus; the title
      // is enough to know that the form has shown its record.
      ASSERT_TRUE(d.waitFor([&] { return d.windowTitle(f.form) == "Добавить запись"; }));
      EXPECT_TRUE(d.waitFor([&] {
        return d.windowSize(f.form, width, height) && near(width, f.width) && near(height, f.height);
      }, 3000)) << f.form << " " << width << "x" << height;
      for (const Place& p : f.places) expectPlace(d, f.form, p);
      // Tab goes through the controls in window order (out of the question
      // text box too).
      for (size_t k = 0; k + 1 < f.tabOrder.size(); ++k) {
        // The key is sent to the control that should have the focus now. For the question text
        // this shows that Tab leaves the box and is not typed into it.
        ASSERT_TRUE(d.key(f.form, f.tabOrder[k], "Tab"));
        EXPECT_TRUE(d.waitFor([&] { return d.hasFocus(f.form, f.tabOrder[k + 1]); }, 2000))
            << f.form << ": after " << f.tabOrder[k] << " expected " << f.tabOrder[k + 1];
      }
      ASSERT_TRUE(d.press(f.form, "?CANCEL"));
      ASSERT_TRUE(d.waitForNoWindow(f.form));
      ASSERT_TRUE(d.press(w.list, "?CLOSE"));
      ASSERT_TRUE(d.waitForNoWindow(w.list));
    }
  });
}

// The place of a list is kept under its procedure's name; it never opens
// below its designed size; a taller list shows more rows.
TEST(Banks, PlaceIsSavedAndRestoredAndResizingShowsMoreRows) {
  TestDriver driver;
  // 40 statements are more than the designed window shows, so a taller window has further rows to
  // fetch.
  fillVerno(driver.workDir(), many(40));
  driver.run(runMain, [&](TestDriver& d) {
    ASSERT_TRUE(d.chooseMenu("?4"));
    ASSERT_TRUE(d.waitForWindow("Verno"));
    ASSERT_TRUE(textIs(d, "Verno", "?KK", "40"));
    // The number of rows at the designed size is measured and not assumed, since it depends on the
    // height of a row.
    const int before = d.rowCount("Verno", "?BROWSE:1");
    ASSERT_GT(before, 0);
    ASSERT_TRUE(d.resizeWindow("Verno", 100, 100));  // below the designed size: refused
    int w = 0, h = 0;
    ASSERT_TRUE(d.windowSize("Verno", w, h));
    // The designed size is 208 by 188; one unit less is accepted for rounding.
    EXPECT_GE(w, 207);
    EXPECT_GE(h, 187);
    ASSERT_TRUE(d.resizeWindow("Verno", 260, 300));
    EXPECT_TRUE(d.waitFor([&] { return d.rowCount("Verno", "?BROWSE:1") > before; }));
    ASSERT_TRUE(d.press("Verno", "?CLOSE"));
    ASSERT_TRUE(d.waitForNoWindow("Verno"));
    // The place is read after the window has closed, when it has been written. The section is the
    // procedure's name, so each list keeps a place of its own.
    const std::string ini = d.configDir() + "/kalvo.INI";
    EXPECT_EQ(platform::readProfileString(ini, "Verno", "Maximize"), "No");
    EXPECT_NEAR(std::atoi(platform::readProfileString(ini, "Verno", "Width").c_str()), 260, 1);
    EXPECT_NEAR(std::atoi(platform::readProfileString(ini, "Verno", "Height").c_str()), 300, 1);
    // Opened again, it comes back at that size.
    ASSERT_TRUE(d.chooseMenu("?4"));
    ASSERT_TRUE(d.waitForWindow("Verno"));
    // The size may be set just after the window appears, so it is awaited, again with one unit for
    // rounding.
    ASSERT_TRUE(d.waitFor([&] {
      int ww = 0, hh = 0;
      return d.windowSize("Verno", ww, hh) && std::abs(ww - 260) <= 1 && std::abs(hh - 300) <= 1;
    }));
  });
}

// Two lists of one bank, each on its own thread, each with its form open on
// the same statement: the second saves first, the first then gets message 7.
TEST(Banks, TwoListsOfOneBankOnTwoThreads) {
  // Within one process the two lists have a thread and a record buffer each, so the conflict has
  // to be found through the file, not through shared buffers.
  TestDriver driver;
  fillVerno(driver.workDir(), {{1, 1, "да", 0, "общий вопрос"}});
  driver.run(runMain, [&](TestDriver& d) {
    ASSERT_TRUE(d.chooseMenu("?4"));
    ASSERT_TRUE(rows(d, "Verno", 1));
    ASSERT_TRUE(d.press("Verno", "?CHANGE:3"));
    ASSERT_TRUE(formReady(d, "VernoUp", "?VER:NUMGR"));
    ASSERT_TRUE(d.type("VernoUp", "?VER:VOPROS", "правка первого списка"));
    // The second list (the driver now finds the newer window of each name).
    ASSERT_TRUE(d.chooseMenu("?4"));
    // Three windows are the first list, its form and the second list. The count is needed because
    // a Verno window was already there, so waiting for that name would return at once.
    ASSERT_TRUE(d.waitFor([&] { return d.windowCount() == 3; }));
    ASSERT_TRUE(rows(d, "Verno", 1));
    ASSERT_TRUE(d.press("Verno", "?CHANGE:3"));
    // For the same reason the fourth window is awaited before the form is used; until then VernoUp
    // would still mean the first list's form.
    ASSERT_TRUE(d.waitFor([&] { return d.windowCount() == 4; }));
    ASSERT_TRUE(formReady(d, "VernoUp", "?VER:NUMGR"));
    ASSERT_TRUE(d.type("VernoUp", "?VER:VOPROS", "правка второго списка"));
    ASSERT_TRUE(d.press("VernoUp", "?OK"));
    // Waiting for no VernoUp window would not work here, as the first form stays open; the count
    // dropping from 4 to 3 shows that the newer one has closed.
    ASSERT_TRUE(d.waitFor([&] { return d.windowCount() == 3; }));
    ASSERT_TRUE(d.press("Verno", "?CLOSE"));
    // What is left is the first list and its form, so the name VernoUp means that form again.
    ASSERT_TRUE(d.waitFor([&] { return d.windowCount() == 2; }));
    // Back to the first list's form: its change is refused.
    ASSERT_TRUE(d.press("VernoUp", "?OK"));
    ASSERT_TRUE(d.waitForMessageBox());
    EXPECT_EQ(d.messageBoxCaption(), "Record Was Not Updated");
    ASSERT_TRUE(d.answerMessageBox(gui::Button::kOk));
    // The refused form has dropped its own text for the one the second list saved.
    EXPECT_TRUE(textIs(d, "VernoUp", "?VER:VOPROS", "правка второго списка"));
    ASSERT_TRUE(d.press("VernoUp", "?CANCEL"));
    ASSERT_TRUE(d.waitForNoWindow("VernoUp"));
  });
  // One record with the second list's text: the first list's edit was refused and then cancelled,
  // and neither save added a record.
  EXPECT_EQ(readBank(driver.workDir(), FileId::kVerno),
            (std::vector<std::string>{"1|1|да|0|правка второго списка"}));
}

}  // namespace
}  // namespace kalvo::banks
