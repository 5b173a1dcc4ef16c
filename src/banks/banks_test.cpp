// The question banks in the real program, worked through the test driver
// as a teacher would: the menu, the lists, the forms, their keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "banks/banks.h"
#include "dictionary/data_access.h"
#include "platform/gui/application.h"
#include "platform/gui/test_driver.h"
#include "shell/frame/program.h"
#include "shell/globals.h"

namespace kalvo::banks {
namespace {

using gui::TestDriver;

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "kalvo_banks_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<gui::GuiApplication>(argc, argv, gui::GuiApplication::kOffscreen);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<gui::GuiApplication> app_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

int runMain() { return shell::runProgram(); }

// Waits until the list shows n rows.
bool rows(TestDriver& d, const char* proc, int n) {
  return d.waitFor([&] { return d.rowCount(proc, "?BROWSE:1") == n; });
}
bool textIs(TestDriver& d, const char* proc, const char* label, const std::string& t) {
  return d.waitFor([&] { return d.text(proc, label) == t; });
}

// Waits until a form has shown its record: the focus is in its first field.
bool formReady(TestDriver& d, const char* proc, const char* first) {
  return d.waitForWindow(proc) && d.waitFor([&] { return d.hasFocus(proc, first); });
}

// Where the driver's screenshots go, when asked for (KALVO_SCREENSHOTS=dir).
void shoot(TestDriver& d, const char* proc, const char* name) {
  const char* dir = std::getenv("KALVO_SCREENSHOTS");
  if (dir == nullptr || *dir == 0) return;
  d.processEvents();
  d.grab(proc, std::string(dir) + "/" + name + ".png");
}

TEST(Banks, VernoFromEmptyBankToAStatementAndBack) {
  TestDriver driver;
  driver.run(runMain, [&](TestDriver& d) {
    ASSERT_TRUE(d.isMenuItemEnabled("?4"));
    ASSERT_TRUE(d.chooseMenu("?4"));
    ASSERT_TRUE(d.waitForWindow("Verno"));
    EXPECT_EQ(d.windowTitle("Verno"), "Верно или неверно ?");
    // Empty bank: no rows, change and delete disabled, ?KK 0.
    ASSERT_TRUE(textIs(d, "Verno", "?KK", "0"));
    EXPECT_EQ(d.rowCount("Verno", "?BROWSE:1"), 0);
    EXPECT_FALSE(d.isEnabled("Verno", "?CHANGE:3"));
    EXPECT_FALSE(d.isEnabled("Verno", "?DELETE:3"));
    EXPECT_TRUE(d.isEnabled("Verno", "?INSERT:3"));
    EXPECT_FALSE(d.isVisible("Verno", "?SELECT:2"));
    EXPECT_EQ(d.header("Verno", "?BROWSE:1", 1), "группа");
    EXPECT_EQ(d.header("Verno", "?BROWSE:1", 3), "Ответ");
    shoot(d, "Verno", "verno-empty");

    // Right-click on the empty list: only "&Добавить" enabled.
    ASSERT_TRUE(d.rightClickRow("Verno", "?BROWSE:1", 1));
    ASSERT_TRUE(d.waitFor([&] { return !d.popupItems().empty(); }));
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
    EXPECT_EQ(d.messageBoxText(), "The value of VER:otvet must be in the list : 'да','нет'.");
    ASSERT_TRUE(d.answerMessageBox(gui::Button::kOk));
    EXPECT_TRUE(d.waitFor([&] { return d.hasFocus("VernoUp", "?VER:NUMGR"); }));
    ASSERT_TRUE(d.chooseRadio("VernoUp", "?VER:OTVET:RADIO1"));
    ASSERT_TRUE(d.press("VernoUp", "?OK"));
    ASSERT_TRUE(d.waitForNoWindow("VernoUp"));

    // The new row is listed and highlighted; the count is 1.
    ASSERT_TRUE(rows(d, "Verno", 1));
    EXPECT_EQ(d.cell("Verno", "?BROWSE:1", 1, 1), "3");
    EXPECT_EQ(d.cell("Verno", "?BROWSE:1", 1, 2), "7");
    EXPECT_EQ(d.cell("Verno", "?BROWSE:1", 1, 3), "да");
    ASSERT_TRUE(textIs(d, "Verno", "?KK", "1"));
    EXPECT_TRUE(d.waitFor([&] { return d.isEnabled("Verno", "?CHANGE:3"); }));
    EXPECT_EQ(d.selectedRow("Verno", "?BROWSE:1"), 1);

    // Change it: Enter presses the default button.
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "Return"));
    ASSERT_TRUE(formReady(d, "VernoUp", "?VER:NUMGR"));
    EXPECT_EQ(d.windowTitle("VernoUp"), "Изменить запись");
    EXPECT_EQ(d.text("VernoUp", "?VER:VOPROS"), "Земля круглая");
    EXPECT_TRUE(d.isChecked("VernoUp", "?VER:OTVET:RADIO1"));
    ASSERT_TRUE(d.chooseRadio("VernoUp", "?VER:OTVET:RADIO2"));
    shoot(d, "VernoUp", "vernoup-change");
    ASSERT_TRUE(d.press("VernoUp", "?OK"));
    ASSERT_TRUE(d.waitForNoWindow("VernoUp"));
    ASSERT_TRUE(d.waitFor([&] { return d.cell("Verno", "?BROWSE:1", 1, 3) == "нет"; }));
    shoot(d, "Verno", "verno");

    // Delete it with the Delete key: no window, no question.
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "Delete"));
    ASSERT_TRUE(rows(d, "Verno", 0));
    ASSERT_TRUE(textIs(d, "Verno", "?KK", "0"));
    EXPECT_TRUE(d.waitFor([&] { return !d.isEnabled("Verno", "?DELETE:3"); }));
    EXPECT_EQ(d.messageBoxCount(), 0);
    ASSERT_TRUE(d.press("Verno", "?CLOSE"));
    ASSERT_TRUE(d.waitForNoWindow("Verno"));
  });
  EXPECT_TRUE(driver.allWindowsClosed());
}

}  // namespace
}  // namespace kalvo::banks
