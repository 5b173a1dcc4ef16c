// The list procedure and the procedure skeleton in the real frame, with a
// list of statements whose traversal can be made to fail.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "banks/banks.h"
#include "dictionary/data_access.h"
#include "frame/procedures.h"
#include "frame/program.h"
#include "platform/gui/application.h"
#include "platform/gui/offscreen_test_environment.h"
#include "platform/gui/test_driver.h"
#include "shell/error_reporter.h"
#include "shell/globals.h"
#include "windows/list_procedure.h"
#include "windows/procedure.h"

namespace kalvo::windows {
namespace {

using dictionary::FileId;
using gui::TestDriver;

// Runs runList and runProcedure inside the real frame and checks what the user sees and what the
// caller gets back. A test registers a lambda with frame::setProcedure; the script given to
// driver.run starts it through the menu item ?4, then presses keys and reads windows. The list
// tests first write a small file and hand atomics to FailingCursor, so errors can be switched on
// or off while the list runs. Results come back through captured locals, some of them checked
// after run returns.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new gui::OffscreenTestEnvironment("kalvo_windows_test"));

constexpr int kVernoField = -6;

// A file cursor that fails every read from the n-th on (0-based), and, when
// told, every positioning at a key value.
class FailingCursor : public FileKeyCursor {
 public:
  // The flags are borrowed, not owned, and are loaded afresh on each call, so they must outlive
  // the cursor. A null failValue leaves positioning alone.
  FailingCursor(FileId f, int key, std::atomic<int>* failAt, std::atomic<bool>* failValue = nullptr)
      : FileKeyCursor(f, key), failAt_(failAt), failValue_(failValue) {}
  Error next() override { return count(FileKeyCursor::next()); }
  Error previous() override { return count(FileKeyCursor::previous()); }
  // Only positioning at a key value can fail here; toStart and toPosition are inherited unchanged,
  // so a list still opens while failValue is true.
  Error toBufferValue() override {
    return (failValue_ && failValue_->load()) ? Error::kAccessDenied : FileKeyCursor::toBufferValue();
  }

 private:
  // A negative limit short-circuits the test, so reads_ counts only while a limit is set. With
  // limit 2 the reads numbered 0 and 1 pass and the later ones fail; setting 0 in the middle of a
  // run fails the very next read.
  Error count(Error e) {
    const int limit = failAt_->load();
    return (limit >= 0 && reads_++ >= limit) ? Error::kAccessDenied : e;
  }
  std::atomic<int>* failAt_;
  std::atomic<bool>* failValue_;
  int reads_ = 0;
};

class ListProcedureTest : public ::testing::Test {
 protected:
  // The registered lambda captures locals of the test body by reference, so it must not stay
  // registered once the body has returned.
  void TearDown() override { frame::setProcedure(kVernoField, {}); }

  // Adds n records with numgr 1 and nump 1 to n; the cast to uint8_t means n must not exceed 255.
  // The managers are disposed of before driver.run starts the program.
  static void fill(const std::string& dir, int n) {
    dictionary::initialiseManagers(dictionary::DataOptions{dir, nullptr});
    auto& fm = dictionary::fileManager(FileId::kVerno);
    ASSERT_EQ(fm.open(), Error::kOk);
    for (int k = 0; k < n; ++k) {
      dictionary::clearRecordBuffer(FileId::kVerno);
      auto& r = dictionary::vernoRecord();
      r.numgr = 1;
      r.nump = static_cast<uint8_t>(k + 1);
      r.otvet[0] = '\xE4';
      r.otvet[1] = '\xE0';
      ASSERT_EQ(fm.add(), dictionary::Answer::kDone);
    }
    ASSERT_EQ(fm.close(), Error::kOk);
    dictionary::disposeManagers();
  }

  // A statements list over the bank's own window, with the failing cursor.
  static ListSetup setup(std::atomic<int>* failAt, std::atomic<bool>* failValue = nullptr) {
    ListSetup s;
    s.procedure = "Verno";
    s.window = banks::vernoWindow();
    s.file = FileId::kVerno;
    s.rows.read = [](ListRow& row) {
      const auto& r = dictionary::vernoRecord();
      row.cells = {int64_t{r.numgr}, int64_t{r.nump}, std::string(r.otvet, 3), int64_t{r.kod}};
      // The factor 256 leaves room for any one-byte nump, so keys sort by numgr first: numgr 1
      // with nump 60 gives 316.
      row.key = r.numgr * 256.0 + r.nump;
      row.locator = std::to_string(r.numgr);
    };
    // Typing 3 gives the key (3, 0), which lies before the items of group 3 numbered from 1, so
    // positioning there finds the first of them.
    s.rows.setLocator = [](const std::string& typed) {
      dictionary::vernoRecord().numgr = static_cast<uint8_t>(typed[0] - '0');
      dictionary::vernoRecord().nump = 0;
    };
    s.rows.setKey = [](double) {};
    s.form = banks::VernoUp;
    s.countsRecords = true;
    // Captures the pointers by value, since the parameters are gone by the time the list asks for
    // its cursor.
    s.cursor = [failAt, failValue](FileId f, int key) {
      return std::make_unique<FailingCursor>(f, key, failAt, failValue);
    };
    return s;
  }
};

TEST_F(ListProcedureTest, AReadFailureWhileScrollingShowsMessage1AndClosesTheList) {
  TestDriver driver;
  fill(driver.workDir(), 60);
  std::atomic<int> failAt{-1};
  const ListSetup s = setup(&failAt);
  std::atomic<bool> ended{false};
  std::atomic<int> namesLeft{-1};
  frame::setProcedure(kVernoField, [&] {
    runList(s);
    namesLeft = static_cast<int>(shell::errorReporter().procedureNames().size());
    ended = true;
  });
  driver.run(frame::runProgram, [&](TestDriver& d) {
    ASSERT_TRUE(d.chooseMenu("?4"));
    ASSERT_TRUE(d.waitForWindow("Verno"));
    // Waiting for the full count lets the opening reads finish, so the failure set next hits the
    // scrolling instead.
    ASSERT_TRUE(d.waitFor([&] { return d.text("Verno", "?KK") == "60"; }));
    failAt = 0;  // from now on every read fails
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "Ctrl+End"));
    ASSERT_TRUE(d.waitForMessageBox());
    EXPECT_EQ(d.messageBoxCaption(), "Record Retrieval Error");
    EXPECT_EQ(d.messageBoxText(),
              "Error: (Access Denied (5)) attempting to access a record from the verno file.  Returning to "
              "previous window.");
    ASSERT_TRUE(d.answerMessageBox(gui::Button::kOk));
    EXPECT_TRUE(d.waitForNoWindow("Verno"));
    EXPECT_TRUE(d.waitFor([&] { return ended.load(); }));
  });
  EXPECT_EQ(namesLeft, 0);  // the name was popped
  EXPECT_TRUE(driver.allWindowsClosed());
}

TEST_F(ListProcedureTest, APositioningFailureShowsMessage40AndTheListGoesOn) {
  TestDriver driver;
  fill(driver.workDir(), 5);
  std::atomic<int> failAt{-1};
  std::atomic<bool> failValue{true};
  const ListSetup s = setup(&failAt, &failValue);
  frame::setProcedure(kVernoField, [&] { runList(s); });
  driver.run(frame::runProgram, [&](TestDriver& d) {
    ASSERT_TRUE(d.chooseMenu("?4"));
    ASSERT_TRUE(d.waitForWindow("Verno"));
    ASSERT_TRUE(d.waitFor([&] { return d.text("Verno", "?KK") == "5"; }));
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "3"));  // the locator positions at a key value
    ASSERT_TRUE(d.waitForMessageBox());
    EXPECT_EQ(d.messageBoxCaption(), "View Open Error");
    EXPECT_EQ(d.messageBoxText(),
              "Error: (Access Denied (5)) attempting to open the current VIEW. Filter and Range Limits ignored.");
    ASSERT_TRUE(d.answerMessageBox(gui::Button::kOk));
    // The list stays and works on.
    failValue = false;
    ASSERT_TRUE(d.key("Verno", "?BROWSE:1", "Ctrl+Home"));
    EXPECT_TRUE(d.waitFor([&] { return d.rowCount("Verno", "?BROWSE:1") == 5 && d.selectedRow("Verno", "?BROWSE:1") == 1; }));
    EXPECT_TRUE(d.hasWindow("Verno"));
    ASSERT_TRUE(d.press("Verno", "?CLOSE"));
    ASSERT_TRUE(d.waitForNoWindow("Verno"));
  });
}

TEST_F(ListProcedureTest, AFailedFirstFillClosesAtOnceAndTheFileIsClosed) {
  TestDriver driver;
  fill(driver.workDir(), 5);
  // The first two reads pass and the third fails, although the file holds five records, so the
  // error strikes while the list is opening.
  std::atomic<int> failAt{2};
  const ListSetup s = setup(&failAt);
  std::atomic<bool> ended{false};
  std::atomic<int> uses{-1};
  frame::setProcedure(kVernoField, [&] {
    runList(s);
    // Taken as soon as runList returns, while the program is still running; the initial -1 shows
    // that a 0 was really read here.
    uses = dictionary::fileManager(FileId::kVerno).useCount();
    ended = true;
  });
  driver.run(frame::runProgram, [&](TestDriver& d) {
    ASSERT_TRUE(d.chooseMenu("?4"));
    ASSERT_TRUE(d.waitForMessageBox());
    EXPECT_EQ(d.messageBoxCaption(), "Record Retrieval Error");
    ASSERT_TRUE(d.answerMessageBox(gui::Button::kOk));
    EXPECT_TRUE(d.waitFor([&] { return ended.load(); }));
    EXPECT_FALSE(d.hasWindow("Verno"));
  });
  EXPECT_EQ(uses, 0);
}

// The skeleton: name pushed while the window is open, request taken over,
// a prepare that declines opens no window, the response left for the caller.
TEST_F(ListProcedureTest, ProcedureSkeletonOrder) {
  struct Body : ProcedureBody {
    uint8_t seen = 99;
    bool decline = false;
    std::vector<std::string> names;
    bool prepare(uint8_t request) override {
      seen = request;
      names = shell::errorReporter().procedureNames();
      return !decline;
    }
    gui::WindowDef window() override {
      gui::WindowDef d = banks::vernoUpWindow();
      d.procedure = "Skeleton";
      return d;
    }
    // Returning false ends the procedure. ?OK sets the response first; a close request also
    // answers false but leaves the response as it was.
    bool handle(gui::Window&, const gui::Event& e) override {
      if (e.kind == gui::EventKind::kPressed && e.label == "?OK") {
        response = shell::kResponseCompleted;
        return false;
      }
      return e.kind != gui::EventKind::kCloseRequested;
    }
  };
  TestDriver driver;
  Body declined;
  declined.decline = true;
  Body shown;
  std::atomic<int> step{0};
  uint8_t first = 0, second = 0;
  // Nonzero, so the 0 expected at the end shows that the request was taken out of pendingRequest.
  uint8_t leftInPending = 9;
  frame::setProcedure(kVernoField, [&] {
    shell::pendingRequest = shell::kDeleteRecord;
    first = runProcedure("Skeleton", {FileId::kVerno}, declined);
    shell::pendingRequest = shell::kChangeRecord;
    second = runProcedure("Skeleton", {FileId::kVerno}, shown);
    leftInPending = shell::pendingRequest;
    step = 1;
  });
  driver.run(frame::runProgram, [&](TestDriver& d) {
    ASSERT_TRUE(d.chooseMenu("?4"));
    // Only the second call may open a window: the script presses ?OK once, so a window from the
    // first call would keep step from reaching 1.
    ASSERT_TRUE(d.waitForWindow("Skeleton"));
    ASSERT_TRUE(d.press("Skeleton", "?OK"));
    EXPECT_TRUE(d.waitFor([&] { return step.load() == 1; }));
  });
  EXPECT_EQ(declined.seen, shell::kDeleteRecord);
  // The name is already on the stack when prepare runs, even for a procedure that then declines.
  EXPECT_EQ(declined.names, std::vector<std::string>{"Skeleton"});
  EXPECT_EQ(first, shell::kResponseCancelled);
  EXPECT_EQ(shown.seen, shell::kChangeRecord);
  EXPECT_EQ(second, shell::kResponseCompleted);
  EXPECT_EQ(leftInPending, 0);
}

}  // namespace
}  // namespace kalvo::windows
