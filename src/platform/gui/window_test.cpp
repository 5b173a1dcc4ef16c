// Window layer tests through the test driver: a small frame, procedure
// threads that open declared windows, and the driver working the widgets.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPrintDialog>
#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QKeyEvent>
#include <QScrollBar>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>
#include <QStatusBar>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/codepage.h"
#include "platform/gui/dialog_units.h"
#include "platform/gui/frame.h"
#include "platform/gui/message_box.h"
#include "platform/gui/test_driver.h"
#include "platform/gui/wait_cursor.h"
#include "platform/gui/window.h"
#include "platform/thread.h"

namespace kalvo::gui {
namespace {

using K = ControlKind;

// Events a procedure saw, readable from the GUI thread while it runs.
class Recorder {
 public:
  // Runs on the procedure thread while the script polls from the GUI thread, hence the lock on
  // both sides.
  void add(const Event& e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(e);
  }
  // An empty label and Key::kNone act as wildcards. A call with just a kind therefore matches that
  // kind from whichever control, which is what the check for unreported selections relies on.
  bool has(EventKind kind, const std::string& label = "", Key key = Key::kNone) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Event& e : events_) {
      if (e.kind == kind && (label.empty() || e.label == label) && (key == Key::kNone || e.key == key)) return true;
    }
    return false;
  }
  // Returns a copy, so callers can loop over the events without holding the lock while the
  // procedure keeps adding.
  std::vector<Event> all() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

 private:
  // Mutable because the const readers has() and all() lock it as well.
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

FrameDef testFrame() {
  // The order of menus and items here fixes the field numbers that the status line test expects.
  // Inserting or moving an entry shifts the numbers of those after it.
  FrameDef f;
  f.caption = "Проверка окон";
  // The window menu has no label but still takes a field number: ?OFF is -6 and ?TILE is -8, with
  // -7 going to the menu itself.
  f.menu = {
      {.text = "&Файл",
       .label = "?FILEMENU",
       .items = {{.text = "&Установка принтера", .label = "?PRINTSETUP", .hint = "Setup Printer",
                  .role = MenuRole::kPrintSetup},
                 {.separator = true},
                 {.text = "&Выход", .label = "?EXIT", .hint = "Exit this application", .role = MenuRole::kExit}}},
      {.text = "&Работа", .label = "?WORK", .items = {{.text = "&Пуск", .label = "?RUN"},
                                                      {.text = "&Закрыто", .label = "?OFF", .enabled = false}}},
      {.text = "&Окно",
       .hint = "Create and Arrange windows",
       .role = MenuRole::kWindowList,
       .items = {{.text = "&Часть", .label = "?TILE", .hint = "Make all open windows visible", .role = MenuRole::kTile},
                 {.text = "&Каскад", .label = "?CASCADE", .hint = "Stack all open windows", .role = MenuRole::kCascade},
                 {.text = "&Выровнить", .label = "?ARRANGE", .hint = "Align all window icons",
                  .role = MenuRole::kArrange}}},
  };
  return f;
}

// A form of the kinds later windows declare.
WindowDef sampleForm(uint32_t flags = kMdiChild | kSystemMenu | kResizable) {
  // Children carry window coordinates and not offsets in the box: the prompt at x 14 lies 5 units
  // inside a group that starts at 9. The check box ?OTV1 shares y 118 with the prompt "a)" and is
  // named by it.
  ControlDef group{.kind = K::kGroup,
                   .label = "?GROUP1",
                   .caption = "Варианты ответа",
                   .at = {9, 106, 251, 40},
                   .children = {
                       {.kind = K::kPrompt, .label = "?OTVET1:PROMPT", .caption = "a)", .at = {14, 118}},
                       {.kind = K::kEntry, .label = "?OTVET1", .at = {26, 118, 200, 10}, .picture = "@s20"},
                       {.kind = K::kCheck, .label = "?OTV1", .at = {239, 118}},
                       {.kind = K::kCheck, .label = "?OTV2", .at = {239, 130}},
                   }};
  // The picture "@s3" matches the three-byte variable the tests bind: "нет" fills it exactly and
  // "да" leaves one blank at the end.
  ControlDef option{.kind = K::kOption,
                    .label = "?OTVET",
                    .caption = "Ответ",
                    .at = {12, 148, 105, 20},
                    .picture = "@s3",
                    .children = {
                        {.kind = K::kRadio, .label = "?OTVET:RADIO1", .caption = "да", .at = {56, 156}, .value = "да"},
                        {.kind = K::kRadio, .label = "?OTVET:RADIO2", .caption = "нет", .at = {86, 156}, .value = "нет"},
                    }};
  // The limit of 30 characters on ?VOPROS is what the refusal test cuts its 40-character text to;
  // change both together.
  ControlDef tab{.kind = K::kTab,
                 .label = "?TAB:1",
                 .caption = "Главная",
                 .children = {
                     {.kind = K::kPrompt, .label = "?NUMGR:PROMPT", .caption = "№ группы:", .at = {8, 20}},
                     {.kind = K::kEntry, .label = "?NUMGR", .at = {61, 20, 40, 10}, .picture = "@n2"},
                     {.kind = K::kPrompt, .label = "?DATA:PROMPT", .caption = "Дата:", .at = {8, 34}},
                     {.kind = K::kEntry, .label = "?DATA", .at = {61, 34, 50, 10}, .picture = "@d6."},
                     {.kind = K::kPrompt, .label = "?VOPROS:PROMPT", .caption = "Вопрос:", .at = {8, 51}},
                     {.kind = K::kMemo, .label = "?VOPROS", .at = {61, 49, 200, 50}, .maxLength = 30},
                     group,
                     option,
                 }};
  // ?OK is the default button, so Enter in a field presses it. ?KK has a picture and no caption,
  // which makes it a display of a bound value.
  return WindowDef{
      .procedure = "Sample",
      .caption = "Образец",
      .width = 270,
      .height = 190,
      .flags = flags,
      .controls = {
          {.kind = K::kSheet, .label = "?CURRENTTAB", .at = {4, 4, 263, 167}, .children = {tab}},
          {.kind = K::kText, .label = "?KK", .at = {100, 176}, .picture = "@n3", .flags = kBold | kRed},
          {.kind = K::kButton, .label = "?OK", .caption = "Ввод", .at = {172, 174, 45, 14}, .flags = kDefaultButton},
          {.kind = K::kButton, .label = "?CANCEL", .caption = "Отмена", .at = {221, 174, 45, 14}},
      }};
}

WindowDef sampleList() {
  // The first two pop-up items mirror buttons and follow their enabled state. The last one has no
  // button and reports its id, 7, which the list test's handler looks for.
  ControlDef list{.kind = K::kList,
                  .label = "?BROWSE:1",
                  .at = {8, 20, 192, 124},
                  .format = "[28R(10)|M~группа~C(0)@n1@23R(9)|M~пункт~C(0)@n2@]|M~№№~29L(8)|M~Ответ~C(0)@s3@40R(1)|M~Дата~C(0)@d6.@",
                  .popup = {{.text = "&Добавить", .pressLabel = "?INSERT:3"},
                            {.text = "&Изменить", .pressLabel = "?CHANGE:3"},
                            {.text = "Прочее", .id = 7}},
                  .hint = "Browsing Records"};
  // The list sits at controls[0].children[0].children[0], a path the paged list test uses to set
  // its flag. ?SELECT:2 starts hidden and disabled so that both flags can be checked on a freshly
  // opened window.
  return WindowDef{
      .procedure = "Lister",
      .caption = "Список",
      .width = 208,
      .height = 188,
      .flags = kMdiChild | kSystemMenu | kResizable | kMaximizeBox | kMinimizeBox,
      .controls = {
          {.kind = K::kSheet,
           .label = "?CURRENTTAB",
           .at = {4, 4, 200, 162},
           .children = {{.kind = K::kTab, .label = "?TAB:2", .caption = "Главная", .children = {list}}}},
          {.kind = K::kButton, .label = "?SELECT:2", .caption = "&Выбрать", .at = {8, 148, 45, 14},
           .flags = kHidden | kDisabled},
          {.kind = K::kButton, .label = "?INSERT:3", .caption = "&Добавить", .at = {57, 148, 45, 14}},
          {.kind = K::kButton, .label = "?CHANGE:3", .caption = "&Изменить", .at = {106, 148, 45, 14},
           .flags = kDefaultButton},
          {.kind = K::kButton, .label = "?CLOSE", .caption = "Закрыть", .at = {159, 170, 45, 14}},
      }};
}

// Fixture for tests that need a running frame. run() builds the frame, plays a script against it
// and checks that nothing is left over; startWindow() supplies the procedure threads. Scripts run
// on the GUI thread, so they may touch widgets directly, while the handlers given to startWindow()
// run on the procedure thread and share data with the script through atomics, a mutex or a
// Recorder.
class GuiTest : public ::testing::Test {
 protected:
  void run(const std::function<void(TestDriver&)>& script) {
    // The frame is created, shown and executed inside the first function, so it is destroyed
    // before run() returns and the checks below see the state after it has gone.
    const int rc = driver_.run(
        [] {
          Frame frame(testFrame());
          frame.show();
          return frame.exec();
        },
        script);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(driver_.allWindowsClosed());
    // No procedure thread may outlive the run. The tests pass references to their own locals into
    // the handlers, and a thread still running would use them after the test has returned.
    EXPECT_EQ(platform::runningThreadCount(), 0);
  }

  // Opens def on a new procedure thread and hands it every event until
  // onEvent answers false, the user closes it, or the frame closes it.
  static void startWindow(WindowDef def, std::function<void(Window&)> onOpen,
                          std::function<bool(Window&, const Event&)> onEvent, Recorder* rec = nullptr,
                          std::function<void(Window&)> afterOpen = nullptr) {
    // The definition and the functions are moved into the thread's closure, because startWindow()
    // returns while the procedure is still running. The recorder is passed as a bare pointer and
    // must outlive the thread.
    const int rc = platform::startThread(
        [def = std::move(def), onOpen = std::move(onOpen), onEvent = std::move(onEvent), rec,
         afterOpen = std::move(afterOpen)] {
          // The handle is made on the new thread, which thereby becomes the owner that bindings
          // belong to.
          Window w(def);
          if (onOpen) onOpen(w);  // binds before opening
          // A non-zero result means the window did not open, for example because the frame is
          // closing, and the procedure ends without an event loop.
          if (w.open() != 0) return;
          // Writes the bound variables into the controls before the first event is handled.
          w.display();
          // Runs after display(), so the rows, texts and states it sets come on top of what the
          // bindings showed.
          if (afterOpen) afterOpen(w);
          for (;;) {
            Event e = w.nextEvent();
            // The event is recorded before the handler sees it. A script that finds it in the
            // recorder cannot assume the handler has finished; for that it must wait for a value
            // the handler sets or for a change in the window.
            if (rec) rec->add(e);
            // Both endings are taken here, so a test's handler is not given kClosed or
            // kCloseRequested. With kCloseRequested the window is still open, and the close()
            // after the loop is what answers the close box.
            if (e.kind == EventKind::kClosed || e.kind == EventKind::kCloseRequested) break;
            // Without a handler the loop just runs on until the window is closed.
            if (onEvent && !onEvent(w, e)) break;
          }
          w.close();
        },
        25000);
    // A fatal failure here returns from this helper and not from the calling script, which goes on
    // and then fails at its wait for the window.
    ASSERT_EQ(rc, 0);
  }

  TestDriver driver_;
};

TEST_F(GuiTest, DeclaredWindowIsLaidOutInDialogUnits) {
  // No bindings and no handler: the procedure only opens the window and waits for its close box,
  // so what is measured comes from the definition alone.
  run([](TestDriver& d) {
    startWindow(sampleForm(), nullptr, nullptr);
    ASSERT_TRUE(d.waitForWindow("Sample"));
    EXPECT_EQ(d.windowTitle("Sample"), "Образец");
    // The window settles into its size and places in the GUI thread's own
    // time (the MDI area and the sheet place their children by posted
    // events): each check waits for its value first, then says what it saw.
    int w = 0, h = 0;
    // The result of the wait is dropped on purpose: on a timeout the checks below still run and
    // print the size that was found.
    d.waitFor([&] { return d.windowSize("Sample", w, h) && w == 270 && h == 190; });
    ASSERT_TRUE(d.windowSize("Sample", w, h));
    EXPECT_EQ(w, 270);
    EXPECT_EQ(h, 190);
    struct Case {
      const char* label;
      int x, y, w, h;  // h = -1: natural
    } cases[] = {{"?CURRENTTAB", 4, 4, 263, 167}, {"?NUMGR", 61, 20, 40, 10}, {"?VOPROS", 61, 49, 200, 50},
                 {"?GROUP1", 9, 106, 251, 40},    {"?OK", 172, 174, 45, 14},   {"?CANCEL", 221, 174, 45, 14},
                 {"?OTV1", 239, 118, -1, -1},     {"?NUMGR:PROMPT", 8, 20, -1, -1}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      int x, y, cw, ch;
      // One unit of tolerance allows for rounding between dialog units and whole pixels. A width
      // or height of -1 marks a natural size, which depends on the font and style and is not
      // compared.
      d.waitFor([&] {
        return d.controlRect("Sample", c.label, x, y, cw, ch) && std::abs(x - c.x) <= 1 && std::abs(y - c.y) <= 1 &&
               (c.w < 0 || std::abs(cw - c.w) <= 1) && (c.h < 0 || std::abs(ch - c.h) <= 1);
      });
      // Asked again after the wait so that the numbers are filled in even when the wait timed out;
      // if the control is missing the test stops before reading them.
      ASSERT_TRUE(d.controlRect("Sample", c.label, x, y, cw, ch));
      EXPECT_NEAR(x, c.x, 1);
      EXPECT_NEAR(y, c.y, 1);
      if (c.w >= 0) {
        EXPECT_NEAR(cw, c.w, 1);
      }
      if (c.h >= 0) {
        EXPECT_NEAR(ch, c.h, 1);
      }
    }
    // Fields without a caption are named by their prompt or group.
    struct Name {
      // ?NUMGR and ?VOPROS take their names from ":PROMPT" labels, ?OTV1 from the prompt on its
      // row, and ?OK and ?OTVET from their own captions.
      const char* label;
      const char* name;
    } names[] = {{"?NUMGR", "№ группы:"}, {"?VOPROS", "Вопрос:"}, {"?OTVET1", "a)"},
                 {"?OTV1", "a)"},        {"?OK", "Ввод"},         {"?OTVET", "Ответ"}};
    for (const Name& n : names) {
      SCOPED_TRACE(n.label);
      EXPECT_EQ(d.accessibleName("Sample", n.label), n.name);
    }
    EXPECT_TRUE(d.isBold("Sample", "?KK"));
    EXPECT_TRUE(d.isRed("Sample", "?KK"));
    EXPECT_FALSE(d.isRed("Sample", "?OK"));
    EXPECT_EQ(d.text("Sample", "?TAB:1"), "Главная");
    EXPECT_TRUE(d.grab("Sample", d.workDir() + "/sample.png"));
    // An extra picture is written only when the environment names a directory; its result is not
    // checked, unlike the grab into the driver's own directory above.
    if (const char* dir = std::getenv("KALVO_SCREENSHOT_DIR")) d.grab("Sample", std::string(dir) + "/sample.png");
    // This asks the window to close. The procedure still has to answer the request on its own
    // thread, so the next line waits for the window to disappear.
    EXPECT_TRUE(d.closeWindow("Sample"));
    EXPECT_TRUE(d.waitForNoWindow("Sample"));
  });
}

// The record a form edits: bound variables of each kind.
struct SampleRecord {
  // The starting values double as expected texts: 3, 1.09.2023 and 44 are what the first display
  // must show.
  uint8_t numgr = 3;
  Date date{1, 9, 2023};
  std::string vopros;
  char otvet1[20];
  uint8_t otv1 = 1;
  uint8_t otv2 = 0;
  char otvet[3];
  uint8_t kk = 44;
  // Fixed texts have no terminating zero and are filled with blanks, so both arrays must be set to
  // their full length before they are bound.
  SampleRecord() {
    std::memset(otvet1, ' ', sizeof otvet1);
    // Two letters and one blank fill the three bytes, and the option must still find its radio
    // with the value "да" despite the trailing blank.
    std::memcpy(otvet, "\xe4\xe0 ", 3);  // "да" in Windows-1251
  }
};

// Binds by address. The record must outlive the window, since display() reads and update() writes
// through these pointers from the procedure thread.
void bindSample(Window& w, SampleRecord& r) {
  w.bind("?NUMGR", &r.numgr);
  w.bind("?DATA", &r.date);
  w.bind("?VOPROS", &r.vopros);
  // The size goes along with the address because the array has no terminator to show where the
  // text ends.
  w.bind("?OTVET1", FixedText{r.otvet1, sizeof r.otvet1});
  w.bind("?OTV1", &r.otv1);
  w.bind("?OTV2", &r.otv2);
  w.bind("?OTVET", FixedText{r.otvet, sizeof r.otvet});
  w.bind("?KK", &r.kk);
}

TEST_F(GuiTest, ProcedureDisplaysTakesTypedValuesAndCloses) {
  // The record, recorder and flag are declared outside run(), so they outlive the procedure thread
  // that writes to them.
  SampleRecord rec;
  Recorder events;
  std::atomic<bool> updated{false};
  run([&](TestDriver& d) {
    startWindow(
        sampleForm(), [&](Window& w) { bindSample(w, rec); },
        [&](Window& w, const Event& e) {
          // Pressing ?OK stores the controls in the record and ends the loop. Returning false
          // makes startWindow() close the window, and that is what the script waits for.
          if (e.kind == EventKind::kPressed && e.label == "?OK") {
            w.update();
            updated = true;
            return false;
          }
          return true;
        },
        &events);
    ASSERT_TRUE(d.waitForWindow("Sample"));
    // Display pushed the variables into the controls.
    ASSERT_TRUE(d.waitFor([&] { return d.text("Sample", "?NUMGR") == "3"; }));
    // The picture "@d6." shows the day without a leading zero but keeps two digits for the month,
    // so 1 September 2023 appears as 1.09.2023.
    EXPECT_EQ(d.text("Sample", "?DATA"), "1.09.2023");
    EXPECT_EQ(d.text("Sample", "?KK"), "44");
    EXPECT_TRUE(d.isChecked("Sample", "?OTV1"));
    EXPECT_FALSE(d.isChecked("Sample", "?OTV2"));
    EXPECT_TRUE(d.isChecked("Sample", "?OTVET:RADIO1"));

    EXPECT_TRUE(d.type("Sample", "?NUMGR", "7"));
    EXPECT_TRUE(d.type("Sample", "?DATA", "5.3.2024"));
    EXPECT_TRUE(d.type("Sample", "?OTVET1", "Привет"));
    EXPECT_TRUE(d.type("Sample", "?VOPROS", "Сколько?"));
    EXPECT_TRUE(d.tick("Sample", "?OTV1", false));
    EXPECT_TRUE(d.tick("Sample", "?OTV2", true));
    EXPECT_TRUE(d.chooseRadio("Sample", "?OTVET:RADIO2"));
    // The radio is the last thing the script changes. Events arrive in order, so once the option's
    // kAccepted is recorded the earlier ones must be there too and need no wait of their own.
    ASSERT_TRUE(d.waitFor([&] { return events.has(EventKind::kAccepted, "?OTVET"); }));
    EXPECT_TRUE(events.has(EventKind::kAccepted, "?NUMGR"));
    EXPECT_TRUE(events.has(EventKind::kAccepted, "?OTV2"));
    EXPECT_TRUE(d.press("Sample", "?OK"));
    EXPECT_TRUE(d.waitForNoWindow("Sample"));
  });
  // The record is read after run() has returned and the thread has ended, so plain fields need no
  // lock.
  ASSERT_TRUE(updated);
  EXPECT_EQ(rec.numgr, 7);
  EXPECT_EQ(rec.date, (Date{5, 3, 2024}));
  // Bound text is held as Windows-1251 bytes and must be converted before it is compared with a
  // UTF-8 literal.
  EXPECT_EQ(platform::ansiToUtf8(rec.vopros), "Сколько?");
  // Six letters take six bytes in Windows-1251, and 14 blanks fill up the 20-byte field. A shorter
  // store would leave old bytes behind the text.
  const std::string otvet1 = platform::utf8ToAnsi("Привет") + std::string(14, ' ');
  EXPECT_EQ(std::string(rec.otvet1, sizeof rec.otvet1), otvet1);
  EXPECT_EQ(rec.otv1, 0);
  EXPECT_EQ(rec.otv2, 1);
  // The radio's value is stored and not its position, and it must be in Windows-1251 as well,
  // where the three letters exactly fill the array.
  EXPECT_EQ(std::string(rec.otvet, 3), platform::utf8ToAnsi("нет"));
}

TEST_F(GuiTest, UpdateRefusesVisiblyWhatThePictureCannotHold) {
  SampleRecord rec;
  std::atomic<int> updates{0};
  std::atomic<int> refusals{0};
  run([&](TestDriver& d) {
    startWindow(
        sampleForm(), [&](Window& w) { bindSample(w, rec); },
        [&](Window& w, const Event& e) {
          if (e.kind == EventKind::kPressed && e.label == "?OK") {
            // The refusal is counted before the update. Once the script sees the new number of
            // updates, the number of refusals for that press is final as well.
            if (!w.update()) ++refusals;
            ++updates;
          }
          // ?OK keeps the window open here so that the cases can follow one another in the same
          // form; just ?CANCEL ends the procedure.
          return !(e.kind == EventKind::kPressed && e.label == "?CANCEL");
        });
    ASSERT_TRUE(d.waitForWindow("Sample"));
    ASSERT_TRUE(d.waitFor([&] { return d.text("Sample", "?NUMGR") == "3"; }));
    // The case table keeps a bare pointer into this string, so it has to stay alive and unchanged
    // as long as the cases are used.
    static const std::string longText(40, 'x');
    struct Case {
      const char* label;
      const char* typed;
      const char* shownAfter;
      bool refused;  // the text stays, the status line says why, the focus stays
    } cases[] = {
        {"?DATA", "31.02.2024", "31.02.2024", true},  // no such day: nothing stored
        {"?DATA", "29.02.2024", "29.02.2024", false},
        {"?DATA", "1.1.2025", "1.01.2025", false},     // shown as the picture shows it
        {"?NUMGR", "", "0", false},                    // blank number is 0
        {"?NUMGR", "99", "99", false},
        {"?VOPROS", longText.c_str(), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", false},  // cut to 30
    };
    int n = 0;
    int refused = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + " " + c.typed);
      // The order of the cases matters. The refused 31.02.2024 stays in the field, and the next
      // case replaces it with a real date; with another field in between, that update would meet
      // the bad date again and the count of refusals would be off.
      ASSERT_TRUE(d.type("Sample", c.label, c.typed));
      ASSERT_TRUE(d.press("Sample", "?OK"));
      ++n;
      if (c.refused) ++refused;
      ASSERT_TRUE(d.waitFor([&] { return updates == n; }));
      EXPECT_EQ(refusals, refused);
      // The text after the update is what the control shows again: an accepted 1.1.2025 comes back
      // as 1.01.2025, while a refused text must stay as typed so the user can correct it.
      EXPECT_TRUE(d.waitFor([&] { return d.text("Sample", c.label) == c.shownAfter; }))
          << d.text("Sample", c.label);
      if (c.refused) {
        EXPECT_TRUE(d.waitFor([&] { return d.hasFocus("Sample", c.label); }));
        // The user must also be told the reason, in the first zone of the status line.
        EXPECT_NE(d.statusText(0).find("Такой даты нет"), std::string::npos) << d.statusText(0);
      }
    }
    EXPECT_TRUE(d.press("Sample", "?CANCEL"));
    EXPECT_TRUE(d.waitForNoWindow("Sample"));
  });
  // The values left are those of the last accepted case for each field: 99, 1 January 2025 and the
  // text cut from 40 to 30 characters.
  EXPECT_EQ(rec.numgr, 99);
  EXPECT_EQ(rec.date, (Date{1, 1, 2025}));
  EXPECT_EQ(rec.vopros.size(), 30u);
}

TEST_F(GuiTest, EnterPressesTheDefaultButtonAndDittoIsReported) {
  Recorder events;
  run([&](TestDriver& d) {
    // The handler lets the window stay open after the default button is pressed, because the
    // script still has a second key to send.
    startWindow(sampleForm(), nullptr, [](Window&, const Event&) { return true; }, &events);
    ASSERT_TRUE(d.waitForWindow("Sample"));
    EXPECT_TRUE(d.key("Sample", "?OTVET1", "Ctrl+'"));
    EXPECT_TRUE(d.key("Sample", "?NUMGR", "Return"));
    // Enter was sent after the ditto key, so waiting for its button press also guarantees that the
    // ditto event checked on the next line has had its turn.
    ASSERT_TRUE(d.waitFor([&] { return events.has(EventKind::kPressed, "?OK"); }));
    EXPECT_TRUE(events.has(EventKind::kKey, "?OTVET1", Key::kDitto));
    // The same key with a Russian-only layout gives "Э": the ditto key still.
    QWidget* numgr = Frame::current()->widget()->findChild<QWidget*>(QStringLiteral("?NUMGR"));
    ASSERT_NE(numgr, nullptr);
    // The event is built by hand because it must carry a Cyrillic key code together with a native
    // scan code, virtual key and modifiers, which follow the Qt modifiers in that order. The ditto
    // key has to be recognised although the key code is not an apostrophe.
    QKeyEvent russian(QEvent::KeyPress, 0x042D, Qt::ControlModifier, 48, 0x6bc, 0x4, QStringLiteral("\u042D"));
    // sendEvent delivers before it returns and does not take ownership, so an event on the stack
    // is fine here.
    QApplication::sendEvent(numgr, &russian);
    // The first ditto came from ?OTVET1; asking for ?NUMGR keeps that earlier event from
    // satisfying this wait.
    EXPECT_TRUE(d.waitFor([&] { return events.has(EventKind::kKey, "?NUMGR", Key::kDitto); }));
    EXPECT_TRUE(d.closeWindow("Sample"));
    EXPECT_TRUE(d.waitForNoWindow("Sample"));
  });
}

TEST_F(GuiTest, ListShowsRowsAndReportsKeysClicksAndPopupChoices) {
  Recorder events;
  run([&](TestDriver& d) {
    startWindow(
        sampleList(), nullptr,
        [](Window& w, const Event& e) {
          if (e.kind == EventKind::kPressed && e.label == "?CLOSE") return false;
          // For a menu choice, value holds the id of the pop-up item. The handler empties the list
          // and disables a button, two effects the script can see and wait for.
          if (e.kind == EventKind::kMenuChoice && e.value == 7) {
            w.setRows("?BROWSE:1", {});
            w.setEnabled("?CHANGE:3", false);
          }
          return true;
        },
        &events,
        [](Window& w) {
          // Cells are typed values in column order and the column pictures turn them into text.
          // Strings are Windows-1251, and an empty Date must show as an empty cell.
          w.setRows("?BROWSE:1", {Row{int64_t{1}, int64_t{2}, std::string("\xe4\xe0 "), Date{5, 3, 2024}},
                                  Row{int64_t{2}, int64_t{10}, platform::utf8ToAnsi("нет"), Date{}}});
          // Rows are counted from 1 in the window's calls and the driver's alike, so this is the
          // first row.
          w.setSelectedRow("?BROWSE:1", 1);
          // Giving the list the focus is what brings its hint into the status line, which the
          // script checks further down.
          w.setFocus("?BROWSE:1");
        });
    ASSERT_TRUE(d.waitForWindow("Lister"));
    ASSERT_TRUE(d.waitFor([&] { return d.rowCount("Lister", "?BROWSE:1") == 2; }));
    EXPECT_FALSE(d.isVisible("Lister", "?SELECT:2"));
    EXPECT_FALSE(d.isEnabled("Lister", "?SELECT:2"));
    // Two columns come from the bracketed group and two stand alone; the group itself does not
    // count as a column.
    EXPECT_EQ(d.columnCount("Lister", "?BROWSE:1"), 4);
    EXPECT_EQ(d.header("Lister", "?BROWSE:1", 1), "группа");
    EXPECT_EQ(d.header("Lister", "?BROWSE:1", 3), "Ответ");
    struct CellCase {
      int row, col;
      const char* text;
    } cells[] = {{1, 1, "1"}, {1, 2, "2"}, {1, 3, "да"}, {1, 4, "5.03.2024"}, {2, 2, "10"}, {2, 3, "нет"}, {2, 4, ""}};
    for (const CellCase& c : cells) {
      SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
      EXPECT_EQ(d.cell("Lister", "?BROWSE:1", c.row, c.col), c.text);
    }
    EXPECT_TRUE(d.waitFor([&] { return d.selectedRow("Lister", "?BROWSE:1") == 1; }));
    // The list's hint stands in the status line while it has the focus.
    EXPECT_TRUE(d.waitFor([&] { return d.statusText(0) == "Browsing Records"; })) << d.statusText(0);
    if (const char* dir = std::getenv("KALVO_SCREENSHOT_DIR")) d.grab("Lister", std::string(dir) + "/list.png");
    // Programmatic selection is not reported as the user's.
    EXPECT_FALSE(events.has(EventKind::kSelectionChanged));

    // The first selection made as a user would. It must come after the check that no selection
    // event exists yet, and its own event is looked for below.
    EXPECT_TRUE(d.selectRow("Lister", "?BROWSE:1", 2));
    struct KeyCase {
      const char* keys;
      Key key;
    } keys[] = {{"Ins", Key::kInsert}, {"Del", Key::kDelete}, {"Ctrl+Return", Key::kCtrlEnter}, {"3", Key::kChar}};
    for (const KeyCase& k : keys) {
      SCOPED_TRACE(k.keys);
      // These keys reach the procedure as kKey events with the list's label. A plain character
      // such as "3" arrives as kChar, with the character itself in the event's text.
      EXPECT_TRUE(d.key("Lister", "?BROWSE:1", k.keys));
      EXPECT_TRUE(d.waitFor([&] { return events.has(EventKind::kKey, "?BROWSE:1", k.key); }));
    }
    // Plain Enter is not reported as a key of the list in this test: it must press the default
    // button, ?CHANGE:3, while Ctrl+Enter above has a key value of its own.
    EXPECT_TRUE(d.key("Lister", "?BROWSE:1", "Return"));
    EXPECT_TRUE(d.doubleClickRow("Lister", "?BROWSE:1", 1));
    // The double click came after Enter, so when it is recorded the button press checked on the
    // next line must be recorded as well.
    ASSERT_TRUE(d.waitFor([&] { return events.has(EventKind::kDoubleClick, "?BROWSE:1"); }));
    EXPECT_TRUE(events.has(EventKind::kPressed, "?CHANGE:3"));
    bool sawRow2 = false;
    for (const Event& e : events.all()) {
      if (e.kind == EventKind::kSelectionChanged && e.row == 2) sawRow2 = true;
      if (e.kind == EventKind::kKey && e.key == Key::kChar) {
        EXPECT_EQ(e.text, "3");
      }
    }
    EXPECT_TRUE(sawRow2);

    // The pop-up mirrors its buttons; a plain item reports its id.
    EXPECT_TRUE(d.rightClickRow("Lister", "?BROWSE:1", 1));
    // The menu's items can be read once it is open, so the script waits for them before it looks
    // or chooses.
    ASSERT_TRUE(d.waitFor([&] { return !d.popupItems().empty(); }));
    EXPECT_EQ(d.popupItems(), (std::vector<std::string>{"&Добавить", "&Изменить", "Прочее"}));
    // Enabled because its button is enabled at this moment; the same item is checked again after
    // the handler has disabled the button.
    EXPECT_TRUE(d.popupItemEnabled("&Изменить"));
    EXPECT_TRUE(d.choosePopupItem("Прочее"));
    // Waits for what the handler does and not for the menu event, because the recorder holds the
    // event before the handler has run.
    ASSERT_TRUE(d.waitFor([&] { return d.rowCount("Lister", "?BROWSE:1") == 0 && !d.isEnabled("Lister", "?CHANGE:3"); }));
    // Row 0 stands for the list itself, which is empty now. The menu must open all the same, so
    // that a first record can be added.
    EXPECT_TRUE(d.rightClickRow("Lister", "?BROWSE:1", 0));
    ASSERT_TRUE(d.waitFor([&] { return !d.popupItems().empty(); }));
    EXPECT_FALSE(d.popupItemEnabled("&Изменить"));
    EXPECT_TRUE(d.popupItemEnabled("&Добавить"));
    // A disabled item refuses the choice, and the menu must stay open, since the next line chooses
    // from the same one.
    EXPECT_FALSE(d.choosePopupItem("&Изменить"));
    EXPECT_TRUE(d.choosePopupItem("&Добавить"));
    // Nothing pressed ?INSERT:3 before this, so the event must come from the pop-up item that
    // mirrors it.
    EXPECT_TRUE(d.waitFor([&] { return events.has(EventKind::kPressed, "?INSERT:3"); }));
    EXPECT_TRUE(d.press("Lister", "?CLOSE"));
    EXPECT_TRUE(d.waitForNoWindow("Lister"));
  });
}

TEST_F(GuiTest, ResizerKeepsTheDesignedSizeAsMinimum) {
  Recorder events;
  run([&](TestDriver& d) {
    startWindow(sampleList(), nullptr, [](Window&, const Event&) { return true; }, &events);
    ASSERT_TRUE(d.waitForWindow("Lister"));
    int w = 0, h = 0;
    // 100 by 60 is well below the designed 208 by 188. The request itself succeeds, but the window
    // has to stop at the designed size.
    ASSERT_TRUE(d.resizeWindow("Lister", 100, 60));
    ASSERT_TRUE(d.windowSize("Lister", w, h));
    EXPECT_EQ(w, 208);
    EXPECT_EQ(h, 188);

    Frame::current()->setSize(480, 330);  // room for the child on the offscreen screen
    ASSERT_TRUE(d.waitFor([&] { return Frame::current()->geometry().width == 480; }));
    d.processEvents();
    ASSERT_TRUE(d.resizeWindow("Lister", 250, 226));
    // Both sides must arrive before the controls are measured, because the layout is worked out
    // from the client size.
    ASSERT_TRUE(d.waitFor([&] { return d.windowSize("Lister", w, h) && w == 250 && h == 226; }))
        << w << "x" << h;
    EXPECT_TRUE(d.waitFor([&] { return events.has(EventKind::kResized); }));
    // Both factors are about 1.2: 250 / 208 and 226 / 188. Controls are placed and, where they
    // grow, sized by these ratios of new to designed size.
    const double sx = 250.0 / 208, sy = 226.0 / 188;
    struct Case {
      const char* label;
      int x, y, w, h;  // as designed
      bool grows;      // lists, sheets: grow; buttons keep their size
    } cases[] = {
        {"?BROWSE:1", 8, 20, 192, 124, true},
        {"?CURRENTTAB", 4, 4, 200, 162, true},
        {"?INSERT:3", 57, 148, 45, 14, false},
        {"?CLOSE", 159, 170, 45, 14, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      int x, y, cw, ch;
      ASSERT_TRUE(d.controlRect("Lister", c.label, x, y, cw, ch));
      // Positions scale for every kind of control listed. ?INSERT:3 moves from x 57 to about 68.5
      // and keeps its width of 45, while the list moves from 8 to about 9.6 and grows from 192 to
      // about 231.
      EXPECT_NEAR(x, c.x * sx, 2);
      EXPECT_NEAR(y, c.y * sy, 2);
      // A paged list would give its scroll bar's width away; this one is not paged.
      EXPECT_NEAR(cw, c.grows ? c.w * sx : c.w, 2);
      EXPECT_NEAR(ch, c.grows ? c.h * sy : c.h, 2);
    }
    // The handler of this test returns true for every event, so ?CLOSE does not end the window
    // here; the close box on the next line does.
    EXPECT_TRUE(d.press("Lister", "?CLOSE"));
    EXPECT_TRUE(d.closeWindow("Lister"));
    EXPECT_TRUE(d.waitForNoWindow("Lister"));
  });
}

TEST_F(GuiTest, GeometryRoundTripsInDialogUnits) {
  // Guards the three geometries, which the procedure thread writes while the script polls one of
  // them from the GUI thread.
  std::mutex mu;
  WindowGeometry normal, maximised, closed;
  run([&](TestDriver& d) {
    startWindow(
        sampleForm(), nullptr,
        [&](Window& w, const Event& e) {
          if (e.kind != EventKind::kPressed) return true;
          if (e.label == "?OK") {
            // Never hold a lock the GUI thread wants while calling the window.
            w.setPosition(20, 10);
            w.setSize(300, 200);
            // Taken before maximising, so this is the plain position and size just set.
            const WindowGeometry n = w.geometry();
            w.setMaximised(true);
            // While maximised, the geometry must report the flag but keep the normal 300 by 200,
            // so that the next opening does not start from the maximised size.
            const WindowGeometry m = w.geometry();
            w.setMaximised(false);
            // The lock is taken after the last call to the window. Those calls need the GUI
            // thread, which may itself be waiting for this mutex in the script's poll, and holding
            // it during them could stop both.
            std::lock_guard<std::mutex> lock(mu);
            normal = n;
            maximised = m;
            return true;
          }
          w.close();
          // The widgets are gone at this point; the handle must answer from the geometry it kept
          // when the window closed.
          const WindowGeometry c = w.geometry();
          std::lock_guard<std::mutex> lock(mu);
          closed = c;
          // startWindow() calls close() again after the loop, so this test also needs a second
          // close() to do no harm.
          return false;
        });
    ASSERT_TRUE(d.waitForWindow("Sample"));
    EXPECT_TRUE(d.press("Sample", "?OK"));
    // The three calls on the window and the copying take their time on the other thread; the
    // maximised flag in the copy shows that the procedure has got through them.
    ASSERT_TRUE(d.waitFor([&] {
      std::lock_guard<std::mutex> lock(mu);
      return maximised.maximised;
    }));
    EXPECT_TRUE(d.press("Sample", "?CANCEL"));
    EXPECT_TRUE(d.waitForNoWindow("Sample"));
  });
  // The position may be off by one unit through pixel rounding, while the size set is expected
  // back exactly.
  EXPECT_NEAR(normal.x, 20, 1);
  EXPECT_NEAR(normal.y, 10, 1);
  EXPECT_EQ(normal.width, 300);
  EXPECT_EQ(normal.height, 200);
  EXPECT_TRUE(normal.resizable);
  EXPECT_FALSE(normal.maximised);
  EXPECT_TRUE(maximised.maximised);
  EXPECT_EQ(maximised.width, 300);  // the normal size, kept for the next opening
  EXPECT_EQ(closed.width, 300);     // what the window had when it closed
  EXPECT_FALSE(closed.maximised);
}

// A window wider and taller than the frame's area opens with its top left
// corner (and so its title and first columns) inside the area, wherever the
// area's own placement would put it.
TEST_F(GuiTest, AWindowLargerThanTheAreaOpensAtItsTopLeft) {
  // Guards the list of geometries, filled by three procedure threads and polled by the script.
  std::mutex mu;
  std::vector<WindowGeometry> seen;
  run([&](TestDriver& d) {
    // Three windows are opened in turn and stay open, because the area may place each new one
    // differently and every placement must keep the corner inside.
    for (int i = 0; i < 3; ++i) {
      WindowDef def = sampleForm();
      // The procedure name becomes the window's objectName, so each window gets its own.
      def.procedure = "Wide" + std::to_string(i);
      def.width = 900;
      def.height = 700;
      startWindow(def, nullptr, nullptr, nullptr, [&](Window& w) {
        const WindowGeometry g = w.geometry();
        std::lock_guard<std::mutex> lock(mu);
        seen.push_back(g);
      });
      // The next window is opened after this one has reported its place, so the placements happen
      // in a fixed order.
      ASSERT_TRUE(d.waitFor([&] {
        std::lock_guard<std::mutex> lock(mu);
        return seen.size() == static_cast<size_t>(i + 1);
      }));
    }
    // The windows are not closed one by one: closing the frame gives their procedures kClosed and
    // ends them.
    d.closeFrame();
  });
  ASSERT_EQ(seen.size(), 3u);
  for (const WindowGeometry& g : seen) {
    EXPECT_GE(g.x, 0);
    EXPECT_GE(g.y, 0);
  }
}

TEST_F(GuiTest, TwoThreadsEachHaveAMessageBoxOpenAtOnce) {
  // -1 is no button value, so it tells a box still waiting from one that has been answered.
  std::atomic<int> answerA{-1}, answerB{-1};
  run([&](TestDriver& d) {
    ASSERT_EQ(platform::startThread(
                  [&] {
                    // The bar in the text is a line break and the blanks at the end are dropped,
                    // as the text read back further down shows.
                    answerA = showMessageBox({"Первый", "Строка 1|Строка 2   ", Icon::kQuestion, kYes | kNo, kYes});
                  },
                  25000),
              0);
    // Waiting for the first box before the second thread starts fixes which of the two is the
    // newest.
    ASSERT_TRUE(d.waitForMessageBox(1));
    ASSERT_EQ(platform::startThread(
                  [&] { answerB = showMessageBox({"Второй", "Внимание", Icon::kExclamation, kOk, kOk}); }, 25000),
              0);
    ASSERT_TRUE(d.waitForMessageBox(2));
    EXPECT_EQ(openMessageBoxCount(), 2);
    // The driver speaks of the newest box. Once that is answered, the same calls reach the one
    // below it, which is how the first box is checked afterwards.
    EXPECT_EQ(d.messageBoxCaption(), "Второй");
    EXPECT_EQ(d.messageBoxButtons(), unsigned{kOk});
    EXPECT_TRUE(d.answerMessageBox(kOk));
    ASSERT_TRUE(d.waitFor([&] { return answerB == kOk; }));
    // Answering one box must wake just its own thread.
    EXPECT_EQ(answerA, -1);  // still waiting for its own box
    EXPECT_EQ(d.messageBoxCaption(), "Первый");
    EXPECT_EQ(d.messageBoxText(), "Строка 1\nСтрока 2");
    EXPECT_EQ(d.messageBoxButtons(), unsigned{kYes | kNo});
    EXPECT_TRUE(d.answerMessageBox(kNo));
    EXPECT_TRUE(d.waitFor([&] { return answerA == kNo; }));
  });
}

TEST_F(GuiTest, ClosingTheFrameEndsProceduresAndAnswersTheirBoxes) {
  std::atomic<int> cancelBox{-1}, noBox{-1}, lateBox{-1};
  std::atomic<bool> sawClosed{false};
  std::atomic<int> closedWidth{0};
  run([&](TestDriver& d) {
    ASSERT_EQ(platform::startThread(
                  [&] {
                    Window w(sampleForm());
                    if (w.open() != 0) return;
                    // The procedure ignores everything except kClosed, so it can end only through
                    // the frame and not through a close box.
                    while (w.nextEvent().kind != EventKind::kClosed) {
                    }
                    sawClosed = true;
                    closedWidth = w.geometry().width;  // still readable for saving
                    // A procedure that unwinds may still ask; it is answered at once.
                    lateBox = showMessageBox({"Поздно", "x", Icon::kQuestion, kYes | kNo, kYes});
                    // A window opened while the frame is closing must fail at once, and its
                    // nextEvent() must answer kClosed without waiting; otherwise an unwinding
                    // procedure could hang the shutdown.
                    Window again(sampleList());
                    EXPECT_EQ(again.open(), Window::kFrameClosing);
                    EXPECT_EQ(again.nextEvent().kind, EventKind::kClosed);
                    w.close();
                  },
                  25000),
              0);
    // The window must be up before the frame closes, or open() would fail and the procedure would
    // return without setting sawClosed.
    ASSERT_TRUE(d.waitForWindow("Sample"));
    ASSERT_EQ(platform::startThread(
                  [&] { cancelBox = showMessageBox({"A", "a", Icon::kQuestion, kYes | kNo | kCancel, kYes}); }, 25000),
              0);
    ASSERT_EQ(platform::startThread(
                  [&] { noBox = showMessageBox({"B", "b", Icon::kQuestion, kYes | kNo, kYes}); }, 25000),
              0);
    // With both boxes open, closing the frame has two blocked threads to release, one with a
    // cancel button and one without.
    ASSERT_TRUE(d.waitForMessageBox(2));
    d.closeFrame();
    EXPECT_TRUE(d.waitFor([&] { return d.frameClosed(); }));
  });
  EXPECT_TRUE(sawClosed);
  // No one resized the window, so the geometry kept at closing is the designed width of 270.
  EXPECT_EQ(closedWidth, 270);
  // A box closed with the frame gets the most careful answer it offers: kCancel where there is
  // such a button, else kNo. The default button does not count: it is kYes in all three boxes.
  EXPECT_EQ(cancelBox, kCancel);
  EXPECT_EQ(noBox, kNo);
  EXPECT_EQ(lateBox, kNo);
}

TEST_F(GuiTest, StatusLineZonesAndMenuHints) {
  std::atomic<int> chosen{0};
  bool closingRan = false;
  // Calls the driver directly and not through run(), because this frame needs its own menu and
  // closing callbacks. The checks at the end of run() that matter here are repeated at the bottom.
  const int rc = driver_.run(
      [&] {
        FrameDef def = testFrame();
        // Menu items without a role reach the program through this callback as field numbers, so
        // ?RUN arrives as -5.
        def.onMenu = [&](int field) { chosen = field; };
        def.onClosing = [&] {
          EXPECT_TRUE(Frame::current()->widget()->isVisible());  // still there to save its place
          closingRan = true;
        };
        Frame frame(def);
        frame.show();
        return frame.exec();
      },
      [&](TestDriver& d) {
        EXPECT_EQ(d.frameCaption(), "Проверка окон");
        struct Hint {
          const char* label;
          const char* hint;
        } hints[] = {{"?PRINTSETUP", "Setup Printer"},
                     {"?EXIT", "Exit this application"},
                     {"?TILE", "Make all open windows visible"},
                     {"?CASCADE", "Stack all open windows"},
                     {"?ARRANGE", "Align all window icons"},
                     {"?RUN", ""}};
        for (const Hint& h : hints) {
          SCOPED_TRACE(h.label);
          // Hovering must replace the hint of the item before. The last case, ?RUN, has no hint
          // and so checks that the first zone is emptied again.
          EXPECT_TRUE(d.hoverMenu(h.label));
          EXPECT_EQ(d.statusText(0), h.hint);
          EXPECT_EQ(d.menuItemHint(h.label), h.hint);
          for (int zone = 1; zone < 4; ++zone) EXPECT_EQ(d.statusText(zone), "");
        }
        // The loop ended on an item without a hint; hovering ?EXIT once more puts a text in the
        // status line for the picture.
        EXPECT_TRUE(d.hoverMenu("?EXIT"));
        if (const char* dir = std::getenv("KALVO_SCREENSHOT_DIR")) d.grab("", std::string(dir) + "/hint.png");
        // Field numbers count menu items from -1, separators skipped.
        Frame* f = Frame::current();
        ASSERT_NE(f, nullptr);
        struct Field {
          const char* label;
          int field;
        } fields[] = {{"?FILEMENU", -1}, {"?PRINTSETUP", -2}, {"?EXIT", -3}, {"?WORK", -4}, {"?RUN", -5},
                      {"?OFF", -6},      {"?TILE", -8},       {"?ARRANGE", -10}};
        // Menus and items are numbered together from top to bottom. ?EXIT is -3 although a
        // separator precedes it, and ?ARRANGE is -10 after ?TILE at -8 and ?CASCADE at -9.
        for (const Field& x : fields) {
          SCOPED_TRACE(x.label);
          EXPECT_EQ(f->fieldOf(x.label), x.field);
        }
        EXPECT_TRUE(d.chooseMenu("?RUN"));
        // Read without waiting, so the callback must have run on the GUI thread before
        // chooseMenu() returned.
        EXPECT_EQ(chosen, -5);
        EXPECT_FALSE(d.isMenuItemEnabled("?OFF"));
        // A disabled item must refuse the choice and not just look grey.
        EXPECT_FALSE(d.chooseMenu("?OFF"));
        EXPECT_EQ(d.menuItemText("?RUN"), "&Пуск");

        // Zones: the first takes what the others leave.
        const DialogUnits du = DialogUnits::forWindowFont();
        QStatusBar* bar = f->widget()->statusBar();
        // Designed widths, in dialog units, of the second to fourth zones.
        const int widths[] = {80, 120, 45};
        int others = 0;
        for (int i = 0; i < 3; ++i) {
          // The widgets are named from StatusZone1, while statusText() counts from 0, so index 0
          // of this table belongs to StatusZone2.
          auto* zone = bar->findChild<QLabel*>(QStringLiteral("StatusZone%1").arg(i + 2));
          ASSERT_NE(zone, nullptr);
          EXPECT_EQ(zone->width(), du.toPixelsX(widths[i]));
          // Summed in pixels from the real widths, so the check that the zones fit inside the bar
          // adds no rounding of its own.
          others += zone->width();
        }
        auto* first = bar->findChild<QLabel*>(QStringLiteral("StatusZone1"));
        auto* second = bar->findChild<QLabel*>(QStringLiteral("StatusZone2"));
        ASSERT_NE(first, nullptr);
        EXPECT_GT(first->width(), 0);
        EXPECT_LE(first->width() + others, bar->width());
        // No gap: the first zone reaches up to the second, and grows with the frame.
        EXPECT_LE(second->x() - (first->x() + first->width()), 8);
        const int before = first->width();
        f->setSize(400, 190);
        ASSERT_TRUE(d.waitFor([&] { return first->width() > before; }));
        // The whole growth must go to the first zone. The 90 units expected for a frame set to 400
        // mean it was 310 units wide before; a change of the frame's default width changes this
        // number too.
        EXPECT_NEAR(first->width() - before, du.toPixelsX(90), 6);
        EXPECT_EQ(second->width(), du.toPixelsX(80));

        // The printer set-up dialog opens without blocking and goes with the frame.
        EXPECT_TRUE(d.chooseMenu("?PRINTSETUP"));
        // The dialog is opened from the menu and must not block the script, so it is looked up by
        // its objectName until it is visible.
        EXPECT_TRUE(d.waitFor([&] {
          auto* dlg = f->widget()->findChild<QWidget*>(QStringLiteral("?PRINTSETUP:DIALOG"));
          return dlg != nullptr && dlg->isVisible();
        }));
        // It chooses the printer (not only the page), under its Russian title.
        auto* print = f->widget()->findChild<QPrintDialog*>(QStringLiteral("?PRINTSETUP:DIALOG"));
        ASSERT_NE(print, nullptr);
        EXPECT_EQ(print->windowTitle().toStdString(), "Установка принтера");
        if (const char* dir = std::getenv("KALVO_SCREENSHOT_DIR")) {
          print->grab().save(QString::fromUtf8(dir) + "/print_setup.png");
        }
        // The program's icon in the four sizes a desktop asks for.
        const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
        for (int px : {16, 32, 48, 256}) EXPECT_TRUE(sizes.contains(QSize(px, px))) << px;
        EXPECT_TRUE(d.grab("", d.workDir() + "/frame.png"));
        if (const char* dir = std::getenv("KALVO_SCREENSHOT_DIR")) d.grab("", std::string(dir) + "/frame.png");
        // Leaves by the menu item with the exit role, with the printer dialog still open, so the
        // frame has to take that down as well.
        EXPECT_TRUE(d.chooseMenu("?EXIT"));
        EXPECT_TRUE(d.waitFor([&] { return d.frameClosed(); }));
      });
  // These checks stand in for those in run(), with the addition that the closing callback really
  // ran.
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(closingRan);
  EXPECT_TRUE(driver_.allWindowsClosed());
}

TEST_F(GuiTest, WindowMenuListsActivatesAndArrangesChildren) {
  run([&](TestDriver& d) {
    startWindow(sampleForm(), nullptr, nullptr);
    ASSERT_TRUE(d.waitForWindow("Sample"));
    startWindow(sampleList(), nullptr, nullptr);
    ASSERT_TRUE(d.waitForWindow("Lister"));
    QMainWindow* frame = Frame::current()->widget();
    auto* area = qobject_cast<QMdiArea*>(frame->centralWidget());
    ASSERT_NE(area, nullptr);
    QMenu* menu = nullptr;
    // The window menu has no label in the definition, so it is found by its title among the menu
    // bar's menus.
    for (QMenu* m : frame->menuBar()->findChildren<QMenu*>()) {
      if (m->title() == QStringLiteral("&Окно")) menu = m;
    }
    ASSERT_NE(menu, nullptr);
    // The list of open windows is brought up to date when the menu is about to show. The menu is
    // not opened here, so the signal is sent by hand.
    emit menu->aboutToShow();
    QAction* sampleItem = nullptr;
    int listed = 0;
    for (QAction* a : menu->actions()) {
      // Just the end of the text is compared, so an item may carry something such as a number
      // before the window's caption.
      if (a->text().endsWith(QStringLiteral("Образец"))) sampleItem = a;
      if (a->text().endsWith(QStringLiteral("Образец")) || a->text().endsWith(QStringLiteral("Список"))) ++listed;
    }
    EXPECT_EQ(listed, 2);
    ASSERT_NE(sampleItem, nullptr);
    sampleItem->trigger();
    // Sample was opened before Lister, so choosing its item has to bring the older window to the
    // front.
    EXPECT_EQ(area->activeSubWindow()->objectName(), QStringLiteral("Sample"));

    EXPECT_TRUE(d.chooseMenu("?TILE"));
    const auto subs = area->subWindowList();
    ASSERT_EQ(subs.size(), 2);
    // Tiled windows must not overlap. Compared through the MDI children's own geometry, frame
    // included, and not through the client areas.
    EXPECT_FALSE(subs[0]->geometry().intersects(subs[1]->geometry()));
    EXPECT_TRUE(d.chooseMenu("?CASCADE"));
    // Arranging acts on minimised windows, so both are turned into icons first.
    for (QMdiSubWindow* s : subs) s->showMinimized();
    EXPECT_TRUE(d.chooseMenu("?ARRANGE"));
    // Icons in a row along the bottom.
    EXPECT_EQ(subs[0]->geometry().bottom(), subs[1]->geometry().bottom());
    // QRect::bottom() is the last row inside the rectangle, y + height - 1, hence the - 1 on the
    // viewport's height.
    EXPECT_EQ(subs[0]->geometry().bottom(), area->viewport()->height() - 1);
    EXPECT_FALSE(subs[0]->geometry().intersects(subs[1]->geometry()));
    EXPECT_TRUE(d.closeWindow("Sample"));
    EXPECT_TRUE(d.closeWindow("Lister"));
    EXPECT_TRUE(d.waitFor([&] { return d.windowCount() == 0; }));
  });
}

TEST_F(GuiTest, AFormBlocksTheWindowsOfItsOwnThreadOnly) {
  std::atomic<bool> formOpen{false};
  run([&](TestDriver& d) {
    // The form is opened inside the list's event handler, as a called procedure would do it. While
    // the inner loop runs, the list's thread takes no events of its own window.
    startWindow(sampleList(), nullptr, [&](Window&, const Event& e) {
      if (e.kind == EventKind::kPressed && e.label == "?INSERT:3") {
        // A form called on the list's thread, as a window-modal dialog.
        Window form(sampleForm(kModalDialog | kSystemMenu));
        EXPECT_EQ(form.open(), 0);
        // Set after open(), so the script acts when the dialog really stands over the list.
        formOpen = true;
        // The inner loop ends on kClosed, on the dialog's close box or on any button; other events
        // are passed over.
        for (Event f = form.nextEvent(); f.kind != EventKind::kClosed; f = form.nextEvent()) {
          if (f.kind == EventKind::kCloseRequested || f.kind == EventKind::kPressed) break;
        }
        form.close();
        // Cleared after close() has returned, so the script's wait ends when the dialog is gone.
        formOpen = false;
      }
      return !(e.kind == EventKind::kPressed && e.label == "?CLOSE");
    });
    startWindow(sampleForm(), nullptr, nullptr);  // another thread's window
    ASSERT_TRUE(d.waitForWindow("Lister"));
    ASSERT_TRUE(d.waitForWindow("Sample"));
    EXPECT_TRUE(d.press("Lister", "?INSERT:3"));
    // Three windows: the list, the form of the other thread and the dialog. Counting matters
    // because the two forms share the procedure name Sample and a wait by name could be met by the
    // wrong one.
    ASSERT_TRUE(d.waitFor([&] { return formOpen.load() && d.windowCount() == 3; }));
    EXPECT_FALSE(d.press("Lister", "?CLOSE"));  // disabled while its form is open
    EXPECT_TRUE(d.isEnabled("Sample", "?OK"));
    EXPECT_TRUE(d.closeWindow("Sample"));      // the dialog answers its close box
    // Both forms are called Sample, and this flag shows that it was the dialog that got the close
    // request.
    ASSERT_TRUE(d.waitFor([&] { return !formOpen.load(); }));
    // The list becomes usable again on the GUI thread, so the script waits for that before
    // pressing its button.
    ASSERT_TRUE(d.waitFor([&] { return d.isEnabled("Lister", "?CLOSE"); }));
    EXPECT_TRUE(d.press("Lister", "?CLOSE"));
    EXPECT_TRUE(d.waitForNoWindow("Lister"));
  });
}

TEST_F(GuiTest, WaitCursorNestsAcrossThreads) {
  run([&](TestDriver& d) {
    // Lives inside the script, so the thread that writes it must have ended before the script
    // leaves; the wait below therefore also asks for no running threads.
    std::atomic<bool> done{false};
    {
      WaitCursor outer;
      ASSERT_EQ(platform::startThread(
                    [&] {
                      WaitCursor inner;
                      // The depth is counted over the whole program and not per thread: the outer
                      // cursor of the GUI thread and this one make 2.
                      EXPECT_EQ(waitCursorDepth(), 2);
                      done = true;
                    },
                    25000),
                0);
      EXPECT_TRUE(d.waitFor([&] { return done.load() && platform::runningThreadCount() == 0; }));
      // The inner cursor's end takes away one level and must leave the shape set by the outer one.
      EXPECT_EQ(waitCursorDepth(), 1);
      EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(waitCursorDepth(), 0);
    // Qt keeps override cursors on a stack, so a null pointer here shows that no level was left
    // behind.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    restoreCursor();  // unmatched: ignored
    EXPECT_EQ(waitCursorDepth(), 0);
  });
}

WindowDef tabbedWindow() {
  // ?A and ?B lie at the same place on different tabs, so which of them is visible tells which
  // page is shown. The note and the two buttons stand outside the sheet and stay when it is
  // hidden.
  return WindowDef{
      .procedure = "Tabbed",
      .caption = "Вкладки",
      .width = 200,
      .height = 120,
      .controls = {
          {.kind = K::kSheet,
           .label = "?SHEET",
           .at = {4, 4, 192, 90},
           .children = {{.kind = K::kTab,
                         .label = "?TAB:1",
                         .caption = "Первая",
                         .children = {{.kind = K::kEntry, .label = "?A", .at = {10, 24, 60, 10}, .picture = "@s10"}}},
                        {.kind = K::kTab,
                         .label = "?TAB:2",
                         .caption = "Вторая",
                         .children = {{.kind = K::kEntry, .label = "?B", .at = {10, 24, 60, 10}, .picture = "@s10"}}}}},
          {.kind = K::kText, .label = "?NOTE", .caption = "Заметка", .at = {4, 100, 80, 10}},
          {.kind = K::kButton, .label = "?GO", .caption = "Дальше", .at = {100, 100, 45, 14}},
          {.kind = K::kButton, .label = "?BACK", .caption = "Назад", .at = {150, 100, 45, 14}},
      }};
}

TEST_F(GuiTest, ProcedureChangesControlsAndTabsShowTheirOwnControls) {
  Recorder events;
  // Counts the presses the handler has finished; the script waits on it before it looks at the
  // window.
  std::atomic<int> presses{0};
  run([&](TestDriver& d) {
    startWindow(
        tabbedWindow(), nullptr,
        [&](Window& w, const Event& e) {
          if (e.kind != EventKind::kPressed) return true;
          // One handler serves both buttons: ?GO switches everything to the changed state and
          // ?BACK, the other button, switches it back.
          const bool go = e.label == "?GO";
          w.setText("?GO", go ? "Ещё" : "Дальше");
          w.setEnabled("?BACK", go);
          w.setHidden("?SHEET", go);  // hides what the sheet holds as well
          w.setBold("?NOTE", go);
          w.setRed("?NOTE", go);
          // This call takes Windows-1251 bytes, as a bound variable would hold them, while
          // setText() and setTitle() take UTF-8.
          w.setTextAnsi("?NOTE", go ? platform::utf8ToAnsi("Всего") : platform::utf8ToAnsi("Заметка"));
          w.setTitle(go ? "Изменить запись" : "Вкладки");
          // Done just on the way back, after the sheet is shown again, so ?A and not ?B must be
          // seen then although the user had chosen the second tab.
          if (!go) w.setCurrentTab("?SHEET", "?TAB:1");
          // Last, so that a script that sees the new count also sees the changes above.
          ++presses;
          return true;
        },
        &events);
    ASSERT_TRUE(d.waitForWindow("Tabbed"));
    EXPECT_TRUE(d.isVisible("Tabbed", "?A"));
    EXPECT_FALSE(d.isVisible("Tabbed", "?B"));
    EXPECT_TRUE(d.chooseTab("Tabbed", "?TAB:2"));
    EXPECT_FALSE(d.isVisible("Tabbed", "?A"));
    EXPECT_TRUE(d.isVisible("Tabbed", "?B"));
    // A change of tab by the user is reported as kAccepted of the sheet, with the label of the
    // chosen tab in the event's text.
    ASSERT_TRUE(d.waitFor([&] { return events.has(EventKind::kAccepted, "?SHEET"); }));
    for (const Event& e : events.all()) {
      if (e.kind == EventKind::kAccepted && e.label == "?SHEET") {
        EXPECT_EQ(e.text, "?TAB:2");
      }
    }

    struct State {
      const char* name;
      const char* press;
      const char* goText;
      bool backEnabled, sheetVisible, bVisible, noteBold;
      const char* note;
      const char* title;
    } states[] = {
        {"after ?GO", "?GO", "Ещё", true, false, false, true, "Всего", "Изменить запись"},
        {"after ?BACK", "?BACK", "Дальше", false, true, false, false, "Заметка", "Вкладки"},
    };
    int n = 0;
    // The two states build on each other: ?BACK undoes what ?GO did, so the order cannot be
    // changed.
    for (const State& s : states) {
      SCOPED_TRACE(s.name);
      ASSERT_TRUE(d.press("Tabbed", s.press));
      ++n;
      ASSERT_TRUE(d.waitFor([&] { return presses == n; }));
      EXPECT_EQ(d.text("Tabbed", "?GO"), s.goText);
      EXPECT_EQ(d.isEnabled("Tabbed", "?BACK"), s.backEnabled);
      EXPECT_EQ(d.isVisible("Tabbed", "?SHEET"), s.sheetVisible);
      // ?B is hidden in both states for different reasons: first its sheet is hidden, then the
      // first tab is in front.
      EXPECT_EQ(d.isVisible("Tabbed", "?B"), s.bVisible);
      EXPECT_EQ(d.isVisible("Tabbed", "?A"), s.sheetVisible);  // back on the first tab
      EXPECT_EQ(d.isBold("Tabbed", "?NOTE"), s.noteBold);
      // Bold and red are set together by the handler, so one expected value serves for both.
      EXPECT_EQ(d.isRed("Tabbed", "?NOTE"), s.noteBold);
      EXPECT_EQ(d.text("Tabbed", "?NOTE"), s.note);
      EXPECT_EQ(d.windowTitle("Tabbed"), s.title);
    }
    EXPECT_FALSE(d.press("Tabbed", "?BACK"));  // disabled again
    EXPECT_TRUE(d.closeWindow("Tabbed"));
    EXPECT_TRUE(d.waitForNoWindow("Tabbed"));
  });
}

TEST_F(GuiTest, PagedListLeavesScrollingToItsProcedure) {
  Recorder events;
  std::atomic<int> rows{-1};
  run([&](TestDriver& d) {
    WindowDef def = sampleList();
    // The list is reached through the sheet and its one tab. With this flag the control must not
    // scroll or move its highlight by itself but report to the procedure.
    def.controls[0].children[0].children[0].flags |= kPagedList;
    startWindow(
        def, nullptr, [](Window&, const Event&) { return true; }, &events,
        [&](Window& w) {
          // Rows shorter than the four columns are enough here, since this test looks at keys and
          // scrolling and not at cells.
          w.setRows("?BROWSE:1", {Row{int64_t{1}}, Row{int64_t{2}}, Row{int64_t{3}}});
          w.setSelectedRow("?BROWSE:1", 2);
          // Position 50 of 100 is a middle place, so the later moves to 80 and 30 are changes in
          // both directions.
          w.setScroll("?BROWSE:1", 50, 100);
          // Asked after the window is open, because the number depends on the height the list
          // really has. The -1 it replaces tells the script that the procedure is not there yet.
          rows = w.visibleRows("?BROWSE:1");
        });
    ASSERT_TRUE(d.waitForWindow("Lister"));
    ASSERT_TRUE(d.waitFor([&] { return rows >= 0; }));
    EXPECT_GE(rows, 5);  // 124 units of list hold several rows
    struct Case {
      const char* keys;
      Key key;
    } cases[] = {{"Down", Key::kDown}, {"Up", Key::kUp},     {"PgDown", Key::kPageDown},
                 {"PgUp", Key::kPageUp}, {"Home", Key::kHome}, {"End", Key::kEnd}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.keys);
      EXPECT_TRUE(d.key("Lister", "?BROWSE:1", c.keys));
      EXPECT_TRUE(d.waitFor([&] { return events.has(EventKind::kKey, "?BROWSE:1", c.key); }));
    }
    // Six keys were sent and the highlight is still where setSelectedRow() put it; moving it is
    // the procedure's part.
    EXPECT_EQ(d.selectedRow("Lister", "?BROWSE:1"), 2);  // the keys moved nothing by themselves
    QWidget* window = Frame::current()->widget();
    // The bar is a widget of its own beside the list, named after the list's label with ":SCROLL"
    // added.
    auto* bar = window->findChild<QScrollBar*>(QStringLiteral("?BROWSE:1:SCROLL"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 50);
    // Plays a drag of the thumb: held down, moved to 80 and let go.
    bar->setSliderDown(true);
    bar->setSliderPosition(80);
    bar->setSliderDown(false);
    ASSERT_TRUE(d.waitFor([&] { return events.has(EventKind::kScroll, "?BROWSE:1"); }));
    for (const Event& e : events.all()) {
      if (e.kind == EventKind::kScroll) {
        // Holds for each scroll event so far, so neither the 50 set by the procedure nor a place
        // on the way may have been reported.
        EXPECT_EQ(e.value, 80);
      }
    }
    // A value set from elsewhere (assistive technology, keys on the bar)
    // is reported at once, not on a mouse release.
    auto scrolledTo = [&](int v) {
      for (const Event& e : events.all()) {
        if (e.kind == EventKind::kScroll && e.value == v) return true;
      }
      return false;
    };
    bar->setValue(30);
    EXPECT_TRUE(d.waitFor([&] { return scrolledTo(30); }));
    // Steps on the bar are the procedure's keys; the thumb waits for it.
    const size_t before = events.all().size();
    // One page step through the bar's own action, which is what a click beside the thumb causes.
    // It has to arrive as the key kPageDown and not as a scroll event.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_TRUE(d.waitFor([&] { return events.all().size() > before; }));
    EXPECT_EQ(events.all().back().key, Key::kPageDown);
    // The thumb keeps its 30 until the procedure has fetched its page and calls setScroll().
    EXPECT_EQ(bar->value(), 30);
    // The wheel over the bar steps like the wheel over the list.
    QWheelEvent wheel(QPointF(2, 2), bar->mapToGlobal(QPointF(2, 2)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    const size_t beforeWheel = events.all().size();
    // An angle delta of -120 is one notch downwards in Qt's units, so a single kDown is expected
    // as the newest event.
    QApplication::sendEvent(bar, &wheel);
    EXPECT_TRUE(d.waitFor([&] { return events.all().size() > beforeWheel; }));
    EXPECT_EQ(events.all().back().key, Key::kDown);
    EXPECT_TRUE(d.closeWindow("Lister"));
    EXPECT_TRUE(d.waitForNoWindow("Lister"));
  });
}

// A form laid out as the multiple-choice form is: check boxes without
// caption before the prompts of their rows, displays beside their prompts.
WindowDef namedForm() {
  ControlDef group{.kind = K::kGroup,
                   .label = "?GROUP1",
                   .caption = "Варианты ответа и правильные ответы",
                   .at = {8, 60, 261, 50},
                   .children = {
                       {.kind = K::kCheck, .label = "?OTV1", .at = {249, 70}},
                       {.kind = K::kCheck, .label = "?OTV2", .at = {249, 84}},
                       {.kind = K::kPrompt, .label = "?OTVET1:PROMPT", .caption = "a)", .at = {12, 70}},
                       {.kind = K::kEntry, .label = "?OTVET1", .at = {24, 70, 219, 10}, .picture = "@s100"},
                       {.kind = K::kPrompt, .label = "?OTVET2:PROMPT", .caption = "b)", .at = {12, 84}},
                       {.kind = K::kEntry, .label = "?OTVET2", .at = {24, 84, 219, 10}, .picture = "@s100"},
                   }};
  // Each control here takes its name by a different rule: ?P by its ":PROMPT" label, ?Q by a buddy
  // because ?Q1 has no such ending, ?R by an explicit name, and ?NN by its value. ?PROMPT21 and
  // ?L1 start without a caption, so that one can be set while the window runs.
  return WindowDef{
      .procedure = "Named",
      .caption = "Именованная форма",
      .width = 279,
      .height = 204,
      .controls = {
          {.kind = K::kSheet,
           .label = "?CURRENTTAB",
           .at = {4, 4, 271, 120},
           .children = {{.kind = K::kTab,
                         .label = "?TAB:1",
                         .caption = "Главная",
                         .children = {
                             {.kind = K::kPrompt, .label = "?P:PROMPT", .caption = "№ группы:", .at = {8, 20}},
                             {.kind = K::kEntry, .label = "?P", .at = {61, 20, 40, 10}, .picture = "@n1"},
                             {.kind = K::kPrompt, .label = "?Q1", .caption = "Фамилия:", .at = {8, 34}},
                             {.kind = K::kEntry, .label = "?Q", .at = {61, 34, 80, 10}, .picture = "@s20",
                              .buddy = "?Q1"},
                             {.kind = K::kEntry, .label = "?R", .at = {150, 34, 40, 10}, .picture = "@s5",
                              .accessibleName = "Код ответа"},
                             group,
                         }}}},
          {.kind = K::kText, .label = "?STRING13", .caption = "Всего вопросов", .at = {8, 130}},
          {.kind = K::kText, .label = "?NN", .at = {80, 130}, .picture = "@n3", .flags = kBold | kRed},
          {.kind = K::kText, .label = "?PROMPT21", .at = {8, 145, 200, 0}},
          {.kind = K::kCheck, .label = "?L1", .caption = "", .at = {8, 160}},
          {.kind = K::kList, .label = "?BROWSE:1", .at = {120, 126, 150, 50}, .format = "20R~x~@n1@"},
          {.kind = K::kButton, .label = "?OK", .caption = "Ввод", .at = {179, 185, 45, 14}, .flags = kRed | kBold},
      }};
}

TEST_F(GuiTest, AccessibleNamesTreeAndTextSetWhileRunning) {
  uint8_t nn = 12;
  std::atomic<bool> changed{false};
  run([&](TestDriver& d) {
    startWindow(
        namedForm(), [&](Window& w) { w.bind("?NN", &nn); }, [](Window&, const Event&) { return true; }, nullptr,
        [&](Window& w) {
          // Disabled while running and not in the definition, so the button's colours have to
          // follow the change of state.
          w.setEnabled("?OK", false);
          w.setText("?PROMPT21", "Сколько будет 2 + 2?");
          w.setText("?L1", "Четыре, и это длинный ответ");
          changed = true;
        });
    ASSERT_TRUE(d.waitForWindow("Named"));
    // Two conditions, because the flag tells that the texts are set while the shown 12 tells that
    // the bound number has reached its display.
    ASSERT_TRUE(d.waitFor([&] { return changed.load() && d.text("Named", "?NN") == "12"; }));
    struct Case {
      const char* label;
      const char* name;
    } cases[] = {
        {"?OTV1", "a)"},           {"?OTV2", "b)"},  // each check box by the prompt on its own row
        {"?OTVET1", "a)"},         {"?OTVET2", "b)"},
        {"?P", "№ группы:"},       {"?Q", "Фамилия:"},  // ":PROMPT", and an explicit buddy
        {"?R", "Код ответа"},                           // an explicit name
        {"?NN", "12"},                                  // a display keeps its value as its name
        {"?PROMPT21", "Сколько будет 2 + 2?"},          // text set while running
        {"?L1", "Четыре, и это длинный ответ"},         // a caption set while running
        {"?BROWSE:1", "Именованная форма"},             // a list by what it lists
        {"?GROUP1", "Варианты ответа и правильные ответы"},
    };
    // The check boxes come first in the group's list, before any prompt, so a name taken from the
    // control just before them would be wrong; the row has to decide, y 70 for "a)" and y 84 for
    // "b)".
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      EXPECT_EQ(d.accessibleName("Named", c.label), c.name);
    }
    QWidget* frame = Frame::current()->widget();
    // Finds widgets by objectName, which is the control's label, for questions the driver has no
    // call for.
    auto widget = [&](const char* label) { return frame->findChild<QWidget*>(QString::fromUtf8(label)); };
    // The display's prompt is its description.
    EXPECT_EQ(widget("?NN")->accessibleDescription().toStdString(), "Всего вопросов");
    // Controls sit under their group and their tab page.
    EXPECT_EQ(widget("?OTV1")->parentWidget(), widget("?GROUP1"));
    EXPECT_EQ(widget("?GROUP1")->parentWidget(), widget("?TAB:1"));
    EXPECT_EQ(widget("?P")->parentWidget(), widget("?TAB:1"));
    // A caption set while running gets the size it needs (natural size).
    EXPECT_GE(widget("?L1")->width(), widget("?L1")->sizeHint().width());
    // ?PROMPT21 was designed 200 units wide and empty. Text set later must not be cut off, so the
    // width has to reach at least the text's natural width.
    EXPECT_GE(widget("?PROMPT21")->width(), widget("?PROMPT21")->sizeHint().width());
    EXPECT_GE(widget("?NN")->width(), widget("?NN")->sizeHint().width());  // "12" shows whole
    // Positions stay in window coordinates whatever the parent.
    int x, y, w, h;
    // ?OTV2 is a Qt child of the group, yet its rectangle must come back as 249, 84, the window
    // coordinates of the definition, and not as an offset in the group.
    ASSERT_TRUE(d.controlRect("Named", "?OTV2", x, y, w, h));
    EXPECT_NEAR(x, 249, 1);
    EXPECT_NEAR(y, 84, 1);
    // A disabled red bold button looks disabled: not red.
    auto* ok = widget("?OK");
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_NE(ok->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(Qt::red));
    // The red must remain in the palette for the enabled state, so that the button turns red again
    // once it is enabled.
    EXPECT_EQ(ok->palette().color(QPalette::Active, QPalette::ButtonText), QColor(Qt::red));
    if (const char* dir = std::getenv("KALVO_SCREENSHOT_DIR")) d.grab("Named", std::string(dir) + "/named.png");
    EXPECT_TRUE(d.closeWindow("Named"));
    EXPECT_TRUE(d.waitForNoWindow("Named"));
  });
}

// The gap-fill list as the bank windows declare it.
WindowDef groupedList() {
  // The tab is empty and the list is declared beside the sheet, drawn over its area; a list need
  // not be a child of the tab it appears on. The widths of its ten columns add up to 27 + 25 + 4 *
  // (57 + 9) = 316 units, within the list's 336.
  return WindowDef{
      .procedure = "Grouped",
      .caption = "Заполнить пробелы",
      .width = 355,
      .height = 188,
      .flags = kMdiChild | kSystemMenu | kResizable,
      .controls = {
          {.kind = K::kSheet,
           .label = "?CURRENTTAB",
           .at = {4, 4, 348, 162},
           .children = {{.kind = K::kTab, .label = "?TAB:2", .caption = "Главная"}}},
          {.kind = K::kList,
           .label = "?BROWSE:1",
           .at = {8, 20, 336, 124},
           .format = "[27R(8)|M~группы~C(0)@n1@25R(9)|M~пункта~C(0)@n2@]|M~№№~[57L(1)|M~a)~C(0)@s80@9C|M~+~@n1@"
                     "57L(1)|M~b)~C(0)@s80@9C|M~+~@n1@57L(1)|M~c)~C(0)@s80@9C|M~+~@n1@57L(1)|M~d)~C(0)@s80@9C|M~+~"
                     "@n1@]|M~Варианты ответов и правильные ответы~",
           .popup = {{.text = "&Добавить", .pressLabel = "?INSERT:3"}, {.text = "&Изменить", .pressLabel = "?CHANGE:3"}}},
          {.kind = K::kButton, .label = "?INSERT:3", .caption = "&Добавить", .at = {204, 148, 45, 14}},
          {.kind = K::kButton, .label = "?CHANGE:3", .caption = "&Изменить", .at = {253, 148, 45, 14},
           .flags = kDefaultButton},
          {.kind = K::kButton, .label = "?CLOSE", .caption = "Закрыть", .at = {305, 170, 45, 14}},
      }};
}

TEST_F(GuiTest, GroupHeadersDesignedWidthsAndEveryWayOfSelecting) {
  Recorder events;
  std::atomic<bool> filled{false};
  run([&](TestDriver& d) {
    startWindow(
        groupedList(), nullptr, [](Window&, const Event&) { return true; }, &events, [&](Window& w) {
          // Ten cells a row in the order of the columns: two numbers, then four pairs of a text
          // and a mark.
          std::vector<Row> rows;
          for (int i = 1; i <= 5; ++i) {
            rows.push_back(Row{int64_t{1}, int64_t{i}, std::string("variant"), int64_t{1}, std::string("b"),
                               int64_t{0}, std::string("c"), int64_t{0}, std::string("d"), int64_t{0}});
          }
          w.setRows("?BROWSE:1", rows);
          w.setSelectedRow("?BROWSE:1", 1);
          filled = true;
        });
    ASSERT_TRUE(d.waitForWindow("Grouped"));
    ASSERT_TRUE(d.waitFor([&] { return filled.load() && d.rowCount("Grouped", "?BROWSE:1") == 5; }));
    // The list's widget is a QTableView under the list's label; the test works on it directly to
    // reach the header, the widths and the selection model.
    auto* view = Frame::current()->widget()->findChild<QTableView*>(QStringLiteral("?BROWSE:1"));
    ASSERT_NE(view, nullptr);
    QHeaderView* header = view->horizontalHeader();
    const DialogUnits du = DialogUnits::forWindowFont();
    // Designed widths hold at the designed size, the 9-unit "+" columns too,
    // and all ten columns fit without a horizontal scroll bar.
    const int widths[] = {27, 25, 57, 9, 57, 9, 57, 9, 57, 9};
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE(i);
      // Compared in dialog units after converting back from pixels, so one unit of rounding is
      // allowed.
      EXPECT_NEAR(du.toUnitsX(view->columnWidth(i)), widths[i], 1);
    }
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    // The driver counts columns from 1 and Qt's model from 0, so column 4 here and section 3 below
    // are the same "+" column.
    EXPECT_EQ(d.header("Grouped", "?BROWSE:1", 4), "+");
    EXPECT_EQ(view->model()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), "+");
    // Qt::UserRole + 2 is the value of kGroupHeaderRole in window_internal.h, which this test does
    // not include; the two must change together.
    EXPECT_EQ(view->model()->headerData(3, Qt::Horizontal, Qt::UserRole + 2).toString().toStdString(),
              "Варианты ответов и правильные ответы");
    // Two header rows: the groups above the columns.
    EXPECT_GE(header->height(), 2 * header->fontMetrics().height());
    // Dragging the group's right border in the group row resizes the group,
    // its columns keeping their proportions.
    const int w0 = view->columnWidth(0), w1 = view->columnWidth(1);
    // The right edge of section 1 is where the first group ends, in the viewport's pixels.
    const int border = header->sectionViewportPosition(1) + header->sectionSize(1);
    // A quarter of the height lies in the upper of the two header rows, where a drag concerns the
    // group and not the single column.
    const int y = header->height() / 4;
    QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(border, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(border + 52, y), header->viewport()->mapToGlobal(QPointF(border + 52, y)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    // The move is sent as an event of its own because it must say that the left button is still
    // held down.
    QApplication::sendEvent(header->viewport(), &move);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(border + 52, y));
    // The drag went 52 pixels to the right, so the two columns together must be 52 wider; the next
    // line checks that they shared this by their old proportions.
    EXPECT_NEAR(view->columnWidth(0) + view->columnWidth(1), w0 + w1 + 52, 1);
    EXPECT_NEAR(double(view->columnWidth(0)) / view->columnWidth(1), double(w0) / w1, 0.1);
    EXPECT_EQ(view->columnWidth(2), du.toPixelsX(57));  // the next group keeps its widths

    // The highlighted row follows every way of selecting, and is reported.
    auto reported = [&](int row) {
      // Looks for the row in the recorder, since the event comes from the GUI thread through the
      // procedure's queue and may take a moment.
      return d.waitFor([&] {
        for (const Event& e : events.all()) {
          if (e.kind == EventKind::kSelectionChanged && e.row == row) return true;
        }
        return false;
      });
    };
    EXPECT_TRUE(d.selectRow("Grouped", "?BROWSE:1", 2));  // the mouse
    EXPECT_TRUE(reported(2));
    // The highlight stands on row 2 after the mouse, so one step down must report row 3.
    EXPECT_TRUE(d.key("Grouped", "?BROWSE:1", "Down"));  // the keys
    EXPECT_TRUE(reported(3));
    // Assistive technology selects through the selection alone.
    view->selectionModel()->select(view->model()->index(4, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Index 4 in Qt's model is row 5 for the procedure. Selecting through the selection model
    // alone does not move Qt's current index, so the list has to follow the selection itself.
    EXPECT_TRUE(reported(5));
    EXPECT_EQ(d.selectedRow("Grouped", "?BROWSE:1"), 5);

    // The pop-up from the Menu key and from Shift+F10, at the highlighted row.
    for (const char* keys : {"Menu", "Shift+F10"}) {
      SCOPED_TRACE(keys);
      EXPECT_TRUE(d.key("Grouped", "?BROWSE:1", keys));
      ASSERT_TRUE(d.waitFor([&] { return !d.popupItems().empty(); }));
      EXPECT_EQ(d.popupItems(), (std::vector<std::string>{"&Добавить", "&Изменить"}));
      // The menu is taken from Qt to see where it stands. If Qt names no active popup, the
      // position check is left out and the rest goes on.
      QMenu* menu = QApplication::activePopupWidget() ? qobject_cast<QMenu*>(QApplication::activePopupWidget())
                                                      : nullptr;
      if (menu != nullptr) {
        const QRect row = view->visualRect(view->currentIndex());
        // Opened from the keyboard, the menu has no mouse position to go by; it must appear at the
        // lower edge of the highlighted row, give or take 4 pixels.
        EXPECT_NEAR(menu->pos().y(), view->viewport()->mapToGlobal(row.bottomLeft()).y(), 4);
      }
      EXPECT_TRUE(d.choosePopupItem("&Добавить"));
      EXPECT_TRUE(d.waitFor([&] { return events.has(EventKind::kPressed, "?INSERT:3"); }));
    }
    if (const char* dir = std::getenv("KALVO_SCREENSHOT_DIR")) d.grab("Grouped", std::string(dir) + "/grouped.png");
    EXPECT_TRUE(d.closeWindow("Grouped"));
    EXPECT_TRUE(d.waitForNoWindow("Grouped"));
  });
}

TEST_F(GuiTest, MessageBoxAskedOnTheGuiThreadRunsItsOwnLoop) {
  run([&](TestDriver& d) {
    // Queued before the box is asked for, because the call below blocks. The timer then fires
    // inside the box's own event loop and answers it from there.
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(d.waitForMessageBox(1));
      EXPECT_EQ(d.messageBoxButtons(), unsigned{kYes | kNo | kCancel});
      EXPECT_TRUE(d.answerMessageBox(kYes));
    });
    // A default outside the buttons falls back to the first present.
    EXPECT_EQ(showMessageBox({"Вопрос", "Да?", Icon::kQuestion, kYes | kNo | kCancel, kOk}), kYes);
    // The box must be out of the count as soon as the call has returned.
    EXPECT_EQ(openMessageBoxCount(), 0);
  });
}

TEST_F(GuiTest, AMessageBoxBlocksOnlyTheWindowsOfItsThread) {
  std::atomic<int> answer{-1};
  std::atomic<bool> ask{false};
  run([&](TestDriver& d) {
    // Thread A: a form that asks when told to; thread B: a list.
    startWindow(sampleForm(), nullptr, [&](Window&, const Event& e) {
      // The box is asked for inside the handler, so this procedure stops at it and takes no
      // further events until it is answered.
      if (e.kind == EventKind::kPressed && e.label == "?OK") {
        answer = showMessageBox({"Вопрос", "Сохранить?", Icon::kQuestion, kYes | kNo | kCancel, kYes});
      }
      return true;
    });
    startWindow(sampleList(), nullptr, [](Window&, const Event&) { return true; });
    ASSERT_TRUE(d.waitForWindow("Sample"));
    ASSERT_TRUE(d.waitForWindow("Lister"));
    ASSERT_TRUE(d.press("Sample", "?OK"));
    ASSERT_TRUE(d.waitForMessageBox(1));
    // Qt's own Russian texts on the box's buttons, where they are installed.
    QMessageBox* box = nullptr;
    // The box is a top-level widget and not a child of the frame, so it is looked for among the
    // application's top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
    }
    ASSERT_NE(box, nullptr);
    if (QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_ru.qm")) {
      // The ampersand that marks the shortcut letter is removed first, since the translation may
      // place one in the text.
      EXPECT_EQ(box->button(QMessageBox::Yes)->text().remove('&').toStdString(), "Да");
      EXPECT_EQ(box->button(QMessageBox::No)->text().remove('&').toStdString(), "Нет");
      EXPECT_EQ(box->button(QMessageBox::Cancel)->text().remove('&').toStdString(), "Отмена");
    }
    // A's own windows wait for the answer, as a user finds them; B and the
    // frame go on.
    EXPECT_FALSE(d.press("Sample", "?CANCEL"));
    EXPECT_FALSE(d.type("Sample", "?NUMGR", "5"));
    // Thread B has no box open, so its button must still take a press while A is waiting.
    EXPECT_TRUE(d.press("Lister", "?INSERT:3"));
    EXPECT_TRUE(d.isMenuItemEnabled("?TILE"));
    EXPECT_TRUE(d.chooseMenu("?TILE"));
    EXPECT_TRUE(d.answerMessageBox(kNo));
    ASSERT_TRUE(d.waitFor([&] { return answer == kNo; }));
    // After the answer the form is usable again, but the change happens on the GUI thread, so the
    // script waits for it.
    EXPECT_TRUE(d.waitFor([&] { return d.isEnabled("Sample", "?CANCEL"); }));
    EXPECT_TRUE(d.press("Sample", "?CANCEL"));
    // A box of the frame's own thread is modal to the frame: nothing under
    // it can be pressed until it is answered.
    std::atomic<bool> pressedUnder{true};
    // The same device as for a box on the GUI thread: the answer is queued first and runs while
    // the box below blocks the script.
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(d.waitForMessageBox(1));
      // The result is kept and checked after the box is gone. The flag starts as true, so the test
      // also fails if this line is not reached.
      pressedUnder = d.press("Lister", "?INSERT:3");
      EXPECT_TRUE(d.answerMessageBox(kOk));
    });
    EXPECT_EQ(showMessageBox({"Кадр", "Модально", Icon::kExclamation, kOk, kOk}), kOk);
    EXPECT_FALSE(pressedUnder);
    // Pressing ?CANCEL above did not end the form, as its handler returns true for every event;
    // the close boxes end both procedures.
    EXPECT_TRUE(d.closeWindow("Sample"));
    EXPECT_TRUE(d.closeWindow("Lister"));
    EXPECT_TRUE(d.waitForNoWindow("Sample"));
    EXPECT_TRUE(d.waitForNoWindow("Lister"));
  });
}

TEST(Window, OpenWithoutAFrameFailsAndAnswersClosed) {
  // A plain test without the fixture, so neither a frame nor a GUI loop exists while the window is
  // tried.
  Window w(sampleForm());
  EXPECT_EQ(w.open(), Window::kNoFrame);
  // After the failed open the handle counts as closed, and nextEvent() must answer at once; a
  // procedure that ignores the result of open() then leaves its loop and does not wait for ever.
  EXPECT_EQ(w.state(), Window::State::kClosed);
  EXPECT_EQ(w.nextEvent().kind, EventKind::kClosed);
}
}  // namespace
}  // namespace kalvo::gui
