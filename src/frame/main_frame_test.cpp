/*
 * Runs the whole program against an offscreen window system and plays the user through a
 * TestDriver script. Each test registers the procedures it needs, passes runMain and a script to
 * run(), and checks the settings file, the error reporter and the thread count after run()
 * returns. Procedures run on threads of their own, so what they report back travels through
 * atomics or a mutex. The fatal case ends its process and is therefore a death test.
 */
#include "frame/main_frame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/gui/application.h"
#include "platform/gui/offscreen_test_environment.h"
#include "platform/gui/test_driver.h"
#include "platform/gui/window.h"
#include "platform/profile.h"
#include "platform/thread.h"
#include "shell/error_reporter.h"
#include "frame/procedures.h"
#include "frame/program.h"
#include "shell/globals.h"

namespace kalvo::frame {

using namespace kalvo::shell;  // the services below the frame
namespace {

using gui::TestDriver;

// GoogleTest takes ownership of the environment. The initialiser registers it before main() starts
// the tests.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new gui::OffscreenTestEnvironment("kalvo_frame_test"));

// Goes through the full start-up and shut-down sequence rather than Main() alone, so the effects
// of the settings manager can be checked too.
int runMain() { return runProgram(); }

// Test procedures are registered for one test and removed at its end.
class FrameTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // An empty function removes the replacement. Without this, lambdas that refer to a finished
    // test's locals would stay registered for the next one.
    for (const ProcedureSlot& slot : procedureSlots()) setProcedure(slot.field, {});
  }
};

std::string settingsValue(TestDriver& d, const char* section, const char* key) {
  return platform::readProfileString(d.configDir() + "/kalvo.INI", section, key);
}

// The expected fields jump from -10 to -12 because -11 falls to "&Окно". That drop-down has an
// empty label and cannot be looked up like the others, so it is checked through the menu bar.
TEST_F(FrameTest, ShowsItsMenuAndLeavesSectionMainWithoutSettingsFile) {
  struct Item {
    const char* label;
    const char* text;
    const char* hint;
    int field;
    bool enabled;
  } items[] = {
      {"?FILEMENU", "&Файл", "", -1, true},
      {"?PRINTSETUP", "&Установка принтера", "Setup Printer", -2, true},
      {"?EXIT", "&Выход", "Exit this application", -3, true},
      {"?2", "&Вопросы", "", -4, true},
      {"?3", "&Заполнить пробелы", "", -5, true},
      {"?4", "&Верно или неверно ?", "", -6, true},
      {"?5", "Выбрать &правильный ответ", "", -7, true},
      {"?6", "&Тест", "", -8, true},
      {"?7", "&Тестирование", "", -9, true},
      {"?8", "&Работа над ошибками", "", -10, true},
      {"?TILE", "&Часть", "Make all open windows visible", -12, true},
      {"?CASCADE", "&Каскад", "Stack all open windows", -13, true},
      {"?ARRANGE", "&Выровнить", "Align all window icons", -14, true},
  };
  TestDriver driver;
  int status = driver.run(runMain, [&](TestDriver& d) {
    EXPECT_EQ(d.frameCaption(), kMainCaption);
    for (const Item& item : items) {
      SCOPED_TRACE(item.label);
      EXPECT_EQ(d.menuItemText(item.label), item.text);
      EXPECT_EQ(d.menuItemHint(item.label), item.hint);
      EXPECT_EQ(d.isMenuItemEnabled(item.label), item.enabled);
      EXPECT_EQ(gui::Frame::current()->fieldOf(item.label), item.field);
    }
    // The drop-downs of the menu bar in order; "&Окно" has no label.
    std::vector<std::string> bar;
    for (QAction* a : gui::Frame::current()->widget()->menuBar()->actions()) {
      bar.push_back(a->text().toStdString());
      if (a->text() == "&Окно") {
        EXPECT_EQ(a->statusTip().toStdString(), "Create and Arrange windows");
      }
    }
    EXPECT_EQ(bar, (std::vector<std::string>{"&Файл", "&Вопросы", "&Тест", "&Окно"}));
    EXPECT_TRUE(d.hoverMenu("?EXIT"));
    EXPECT_EQ(d.statusText(0), "Exit this application");
    // Without a settings file the frame has its designed size.
    gui::WindowGeometry g = gui::Frame::current()->geometry();
    EXPECT_NEAR(g.width, 310, 1);
    EXPECT_NEAR(g.height, 190, 1);
    EXPECT_EQ(errorReporter().procedureNames(), std::vector<std::string>{"Main"});
    // Main() returns only once the frame has closed, so the script ends by closing it.
    d.closeFrame();
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(driver.allWindowsClosed());
  EXPECT_EQ(settingsValue(driver, "Main", "Maximize"), "No");
  EXPECT_FALSE(settingsValue(driver, "Main", "XPos").empty());
  EXPECT_EQ(settingsValue(driver, "__Dont_Touch_Me__", "Sectors"), "0");
  // The closing callback has popped "Main", which leaves the name stack empty.
  EXPECT_TRUE(errorReporter().procedureNames().empty());
}

TEST_F(FrameTest, RestoresItsPlaceFromSectionMain) {
  TestDriver driver;
  // The place must be in the file before run(), because the frame reads its section while opening.
  ASSERT_EQ(platform::writeProfileString(driver.configDir() + "/kalvo.INI", "Main", "Maximize", "No"), 0);
  for (auto [key, value] : {std::pair{"XPos", "40"}, {"YPos", "30"}, {"Width", "400"}, {"Height", "250"}}) {
    ASSERT_EQ(platform::writeProfileString(driver.configDir() + "/kalvo.INI", "Main", key, value), 0);
  }
  // Declared outside the script because the frame no longer exists when the checks below run.
  gui::WindowGeometry g;
  driver.run(runMain, [&](TestDriver& d) {
    g = gui::Frame::current()->geometry();
    d.closeFrame();
  });
  EXPECT_NEAR(g.x, 40, 1);
  EXPECT_NEAR(g.y, 30, 1);
  EXPECT_NEAR(g.width, 400, 1);
  EXPECT_NEAR(g.height, 250, 1);
  // Compares with the measured width, not with 400: the check above lets the window differ by one,
  // and closing saves what the window really has.
  EXPECT_EQ(settingsValue(driver, "Main", "Width"), std::to_string(g.width));
}

TEST_F(FrameTest, CommandWithProcedureIsEnabledAndRunsOnItsOwnThread) {
  std::atomic<bool> ran{false};
  // This and the -1 below are values the checks reject, so a procedure that did not run cannot
  // pass.
  std::atomic<bool> onGuiThread{true};
  std::atomic<int> request{-1};
  setProcedure(-9, [&] {
    onGuiThread = gui::isGuiThread();
    request = takePendingRequest();
    // Set last: once the script sees it, the two results stored before it are visible as well.
    ran = true;
  });
  TestDriver driver;
  driver.run(runMain, [&](TestDriver& d) {
    EXPECT_TRUE(d.isMenuItemEnabled("?7"));
    EXPECT_TRUE(d.isMenuItemEnabled("?8"));  // every command has its procedure
    pendingRequest = 0;
    EXPECT_TRUE(d.chooseMenu("?7"));
    EXPECT_TRUE(d.waitFor([&] { return ran.load(); }));
    d.closeFrame();
  });
  EXPECT_FALSE(onGuiThread);
  EXPECT_EQ(request, 0);  // the frame hands no request
}

// A procedure that opens a window of its own, raises message 2 for its own
// file and waits until its window closes; it checks on the way that its
// thread's state stayed its own.
struct ProbeResults {
  std::mutex mutex;
  std::set<std::string> good;
};

void probeProcedure(ProbeResults& results, std::atomic<int>& counter) {
  // Each thread has its own copy. Were it shared, the second probe would overwrite 1 with 2 and
  // the first would fail its check at the end.
  thread_local int mine = 0;
  // The atomic increment gives two probes the numbers 1 and 2, whichever thread gets here first.
  const int id = ++counter;
  mine = id;
  const std::string name = "Probe" + std::to_string(id);
  ErrorReporter& reporter = errorReporter();
  reporter.pushProcedureName(name);
  reporter.setFileName("file" + std::to_string(id));
  gui::WindowDef def;
  def.procedure = "Probe";
  def.caption = name;
  def.width = 120;
  def.height = 60;
  gui::Window window(def);
  if (window.open() == 0) {
    // Blocks this thread until the box is answered; the event loop starts only after that.
    reporter.raise(2);
    while (true) {
      gui::Event e = window.nextEvent();
      // Either the window is already gone or somebody asks for it to close; other events are
      // dropped.
      if (e.kind == gui::EventKind::kClosed || e.kind == gui::EventKind::kCloseRequested) break;
    }
    window.close();
  }
  // Checked after the box and the wait, when the other probe has had time to disturb anything the
  // two might share.
  if (mine == id && reporter.currentProcedure() == name) {
    std::lock_guard lock(results.mutex);
    results.good.insert(name);
  }
  // Outside the open() branch, so the push is balanced even when the window could not be opened.
  reporter.popProcedureName();
}

TEST_F(FrameTest, TwoProceduresKeepSeparateThreadState) {
  ProbeResults results;
  std::atomic<int> counter{0};
  // The lambda refers to locals of the test, which outlive the threads because run() returns only
  // after those have ended.
  setProcedure(-5, [&] { probeProcedure(results, counter); });
  TestDriver driver;
  // A set, since the order in which the two threads bring up their boxes is not fixed.
  std::set<std::string> texts;
  int status = driver.run(runMain, [&](TestDriver& d) {
    ASSERT_TRUE(d.chooseMenu("?3"));
    ASSERT_TRUE(d.chooseMenu("?3"));
    // Both boxes are open at once, each from its own thread with its file.
    ASSERT_TRUE(d.waitForMessageBox(2));
    EXPECT_EQ(d.messageBoxCount(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(d.messageBoxCaption(), "Access Denied");
      texts.insert(d.messageBoxText());
      EXPECT_TRUE(d.answerMessageBox(gui::kOk));
      // After the first answer one box must remain, after the second none. Waiting here keeps the
      // next round from reading the box just answered.
      EXPECT_TRUE(d.waitFor([&] { return d.messageBoxCount() == 1 - i; }));
    }
    // Both probes now wait in their event loops, and closing the frame has to release them.
    EXPECT_EQ(d.windowCount(), 2);
    d.closeFrame();
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(texts, (std::set<std::string>{"Could not get write access to file1 so trying read-only.",
                                          "Could not get write access to file2 so trying read-only."}));
  EXPECT_EQ(results.good, (std::set<std::string>{"Probe1", "Probe2"}));
  EXPECT_EQ(platform::runningThreadCount(), 0);
  EXPECT_TRUE(driver.allWindowsClosed());
}

TEST_F(FrameTest, ClosingTheFrameWithAnOpenBoxEndsNormally) {
  std::atomic<int> answer{-1};
  setProcedure(-6, [&] {
    errorReporter().pushProcedureName("Verno");
    answer = static_cast<int>(errorReporter().raise(7));
    errorReporter().popProcedureName();
  });
  TestDriver driver;
  int status = driver.run(runMain, [&](TestDriver& d) {
    ASSERT_TRUE(d.chooseMenu("?4"));
    ASSERT_TRUE(d.waitForMessageBox());
    EXPECT_EQ(d.messageBoxCaption(), "Record Was Not Updated");
    // The box is left unanswered on purpose: closing the frame must release the thread blocked in
    // raise(), or run() could not finish.
    d.closeFrame();
  });
  EXPECT_EQ(status, 0);
  // Differs from the initial -1 only if raise() returned and the procedure went on.
  EXPECT_EQ(answer, static_cast<int>(Level::kNotify));
  EXPECT_EQ(platform::runningThreadCount(), 0);
  EXPECT_TRUE(driver.allWindowsClosed());
}

// The fatal path in the real program: a procedure thread raises message 23
// while another procedure's window is open; the user presses OK in both
// boxes and the program ends with status 0.
[[noreturn]] void fatalWhileAWindowIsOpen() {
  ProbeResults results;
  std::atomic<int> counter{0};
  setProcedure(-5, [&] { probeProcedure(results, counter); });
  setProcedure(-7, [] {
    errorReporter().pushProcedureName("Otvet");
    errorReporter().setFileName("otvet");
    // The number and text reappear in the expected message as "Error: Access Denied (5)".
    errorReporter().setError(5, "Access Denied");
    errorReporter().raise(23);
  });
  TestDriver driver;
  driver.run(runMain, [&](TestDriver& d) {
    d.chooseMenu("?3");
    d.waitForMessageBox();
    d.answerMessageBox(gui::kOk);  // the probe's own box; its window stays open
    d.chooseMenu("?5");
    d.waitFor([&] { return d.messageBoxCaption() == "File Access Error"; });
    // A death test matches its pattern against stderr, so the captions and texts seen are printed
    // there.
    std::fprintf(stderr, "[%s|%s]\n", d.messageBoxCaption().c_str(), d.messageBoxText().c_str());
    d.answerMessageBox(gui::kOk);
    d.waitFor([&] { return d.messageBoxCaption() == "Halt"; });
    // The third value counts open windows; 1 is the probe's window, still open while "Halt" is
    // shown.
    std::fprintf(stderr, "[%s|%s|%d]\n", d.messageBoxCaption().c_str(),
                 d.messageBoxText().c_str(), d.windowCount());
    d.answerMessageBox(gui::kOk);
    d.waitFor([] { return false; });  // the program ends while waiting here
  });
  // Reached only when the program did not end by itself. Status 3 then fails the test, and _Exit
  // skips destructors that could wait for the live threads.
  std::_Exit(3);
}

TEST(FrameDeathTest, FatalFromAProcedureThreadEndsTheProgram) {
  // This style runs the test binary afresh for the child instead of continuing from a fork, which
  // matters because the body starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fatalWhileAWindowIsOpen(), ::testing::ExitedWithCode(0),
              "\\[File Access Error\\|File otvet could not be opened.  Error: Access Denied "
              "\\(5\\).  Press OK to end this application\\].*\\[Halt\\|File Access Error\\|1\\]");
}

}  // namespace
}  // namespace kalvo::frame
