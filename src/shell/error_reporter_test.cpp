/*
 * Checks the error reporter from text formatting up to the end of the process. Most tests hand a
 * reporter a recording presenter, raise a message, and compare the stored box and the answer with
 * a table of cases. The fatal path is tested in two ways: with an exit hook that returns, so the
 * boxes can be inspected in the same process, and in a child process that really ends, judged by
 * its exit status and what it printed to stderr. Pending texts and procedure names are kept per
 * thread, so the threading tests set them on the same thread that raises.
 */
#include "shell/error_reporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstdio>
#include <thread>

namespace kalvo::shell {
namespace {

// Records every box and answers from a script (default button when empty).
class RecordingPresenter : public MessagePresenter {
 public:
  // Takes its own lock because the reporter may call it from two threads at once. The script is
  // used from the front, one answer per box, so an answer left over from one case would be given
  // to the next box.
  Button show(const MessageBoxRequest& request) override {
    std::lock_guard lock(mutex);
    shown.push_back(request);
    if (answers.empty()) return request.defaultButton;
    Button b = answers.front();
    answers.erase(answers.begin());
    return b;
  }
  // Held only inside show; the tests read shown and write answers directly, at times when no other
  // thread is raising.
  std::mutex mutex;
  std::vector<MessageBoxRequest> shown;
  std::vector<Button> answers;
};

// The values are given by position in the order of the struct: file, error text, field, message,
// procedure. Trimming touches only the end of the whole text, so "a |b" keeps the space before its
// break, and a partial name such as "%Fil" stays as written.
TEST(FormatMessageText, FillsPlaceholdersBreaksLinesAndTrims) {
  Placeholders v{"probel", "File Not Found (2)", "VER:otvet", "'да','нет'", "ProbelUp"};
  struct Case {
    const char* name;
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"every placeholder", "%File|%ErrorText|%Field|%Message|%Procedure",
       "probel\nFile Not Found (2)\nVER:otvet\n'да','нет'\nProbelUp"},
      {"adjacent File and Field", "%File%Field%File", "probelVER:otvetprobel"},
      {"trailing spaces go, inner stay", "a  b   ", "a  b"},
      {"trailing spaces before a break stay", "a |b", "a \nb"},
      {"unknown placeholder kept", "%Foo %Fil %", "%Foo %Fil %"},
      {"empty", "", ""},
      {"real message 4", "An error was experienced during the creation of a record.|File: %File|Error: %ErrorText.",
       "An error was experienced during the creation of a record.\nFile: probel\nError: File Not Found (2)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatMessageText(c.pattern, v), c.expected);
  }
}

// Filling is a single pass: the file value "%Field" is shown literally and not replaced by "x".
// Trimming comes after filling, so spaces brought in by a value go too: "%Field a|b   " loses its
// three trailing spaces, then its "|" becomes the line break.
TEST(FormatMessageText, ValuesAreNotExpandedAgain) {
  Placeholders v{"%Field", "", "x", "a|b   ", ""};
  // The value's own "|" still breaks the line: breaks apply to the filled text.
  EXPECT_EQ(formatMessageText("%File %Message", v), "%Field a\nb");
}

// For code 90 both the given text and the 90 itself disappear. The driver's text and check number
// take their place, so 1477 with an empty driver text gives the default wording followed by
// (1477).
TEST(FormatErrorText, CodeInParenthesesAndDriverTextFor90) {
  EXPECT_EQ(formatErrorText(2, "File Not Found"), "File Not Found (2)");
  EXPECT_EQ(formatErrorText(90, "File System Error", {}, 1477),
            "Possible data corruption in file (1477)");
  EXPECT_EQ(formatErrorText(90, "File System Error", "Table File Driver Error", 2277),
            "Table File Driver Error (2277)");
}

TEST(MessageTable, IdsLevelsAndTitles) {
  struct Row {
    int id;
    Level level;
    const char* title;
  } rows[] = {
      {1, Level::kNotify, "Record Retrieval Error"}, {2, Level::kNotify, "Access Denied"},
      {4, Level::kNotify, "Record Insert Error"},    {7, Level::kNotify, "Record Was Not Updated"},
      {10, Level::kFatal, "File Creation Error"},    {11, Level::kNotify, "Record was not deleted"},
      {15, Level::kNotify, "Value Error"},           {21, Level::kNotify, "Transaction cancelled"},
      {23, Level::kFatal, "File Access Error"},      {24, Level::kNotify, "File Busy"},
      {25, Level::kNotify, "Record was not updated"},
      {26, Level::kFatal, "Key was not built"},      {27, Level::kNotify, "Invalid Key"},
      {33, Level::kUser, "Record Delete Error"},     {34, Level::kUser, "Record Update Error"},
      {40, Level::kNotify, "View Open Error"},
  };
  // Comparing the size as well as the rows makes a message added to the table fail here until it
  // is listed with its level and title.
  ASSERT_EQ(messageTable().size(), std::size(rows));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    const Message* m = findMessage(r.id);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->level, r.level);
    EXPECT_STREQ(m->title, r.title);
  }
  // 3 falls in a gap between used ids, so the lookup must match the id itself and not a position
  // in the table.
  EXPECT_EQ(findMessage(3), nullptr);
}

class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reporter.init();
    reporter.setPresenter(&presenter);
  }
  ErrorReporter reporter;
  RecordingPresenter presenter;
};

// Every case sets the file, error and field afresh, because pending texts stay until replaced and
// would otherwise leak from the case before. In the first case setError(33, ...) yields "Record
// Not Available (33)", which lands inside the parentheses that the message already has.
TEST_F(ReporterTest, RaisedMessagesShowFilledTexts) {
  struct Case {
    int id;
    const char* file;
    int code;
    const char* errorText;
    const char* field;
    const char* extra;
    const char* caption;
    const char* text;
  } cases[] = {
      {1, "uchenik", 33, "Record Not Available", "", "", "Record Retrieval Error",
       "Error: (Record Not Available (33)) attempting to access a record from the uchenik file.  "
       "Returning to previous window."},
      {2, "verno", 5, "Access Denied", "", "", "Access Denied",
       "Could not get write access to verno so trying read-only."},
      {4, "probel", 40, "Creates Duplicate Key", "", "", "Record Insert Error",
       "An error was experienced during the creation of a record.\nFile: probel\n"
       "Error: Creates Duplicate Key (40)."},
      {15, "verno", 0, "", "VER:otvet", "'да','нет'", "Value Error",
       "The value of VER:otvet must be in the list : 'да','нет'."},
      {27, "otvet", 46, "Invalid Key File", "", "", "Invalid Key",
       "otvet key file is invalid. Key must be rebuilt."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Without this, index 0 would still be the box of an earlier case and the size check of one
    // would fail.
    presenter.shown.clear();
    reporter.setFileName(c.file);
    reporter.setError(c.code, c.errorText);
    reporter.setField(c.field);
    EXPECT_EQ(reporter.raise(c.id, c.extra), Level::kNotify);
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].caption, c.caption);
    EXPECT_EQ(presenter.shown[0].text, c.text);
  }
}

// An id without a row is answered like a notice, with the id in the caption and the extra text as
// the body, so a wrong id does not end the program.
TEST_F(ReporterTest, UnknownIdIsStillShown) {
  EXPECT_EQ(reporter.raise(999, "lost"), Level::kNotify);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].caption, "Message 999");
  EXPECT_EQ(presenter.shown[0].text, "lost");
}

// Levels over a table of one message per level.
const std::vector<Message> kLevelTable = {
    {100, Level::kBenign, "Benign", "b"},
    {101, Level::kUser, "User %Procedure", "u"},
    {104, Level::kCancel, "Cancel", "c"},
    {105, Level::kNotify, "Notify", "n   "},
};

// Each case builds its own reporter and presenter, so no answer or box carries over. The user and
// cancel levels are expected to act alike: Yes gives kBenign and No gives kCancel, whichever of
// the two raised the question.
TEST(ReporterLevels, ButtonsIconsAndAnswers) {
  struct Case {
    const char* name;
    int id;
    Button pressed;  // kNone: presenter answers the default
    bool shown;
    Buttons buttons;
    Button defaultButton;
    Icon icon;
    Level answer;
  } cases[] = {
      {"benign shows nothing", 100, Button::kNone, false, 0, Button::kNone, Icon::kNone,
       Level::kBenign},
      {"user yes", 101, Button::kYes, true, Button::kYes | Button::kNo, Button::kYes,
       Icon::kQuestion, Level::kBenign},
      {"user no", 101, Button::kNo, true, Button::kYes | Button::kNo, Button::kYes,
       Icon::kQuestion, Level::kCancel},
      {"cancel level yes", 104, Button::kYes, true, Button::kYes | Button::kNo, Button::kYes,
       Icon::kQuestion, Level::kBenign},
      {"cancel level no", 104, Button::kNo, true, Button::kYes | Button::kNo, Button::kYes,
       Icon::kQuestion, Level::kCancel},
      {"notify", 105, Button::kOk, true, static_cast<Buttons>(Button::kOk), Button::kOk,
       Icon::kExclamation, Level::kNotify},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorReporter reporter(kLevelTable);
    RecordingPresenter presenter;
    reporter.setPresenter(&presenter);
    if (c.pressed != Button::kNone) presenter.answers = {c.pressed};
    EXPECT_EQ(reporter.raise(c.id), c.answer);
    ASSERT_EQ(presenter.shown.size(), c.shown ? 1u : 0u);
    // A benign message leaves shown empty, so the box checks below would index past its end.
    if (!c.shown) continue;
    EXPECT_EQ(presenter.shown[0].buttons, c.buttons);
    EXPECT_EQ(presenter.shown[0].defaultButton, c.defaultButton);
    EXPECT_EQ(presenter.shown[0].icon, c.icon);
  }
  // Answers are the level numbers the callers compare with.
  EXPECT_EQ(static_cast<int>(Level::kCancel), 4);
  EXPECT_EQ(static_cast<int>(Level::kNotify), 5);
}

// The hook returns, so each fatal message goes through its whole path and comes back with kFatal.
// Two boxes per message make four: indexes 0 and 1 belong to message 23, 2 and 3 to the
// out-of-memory text. The hook runs for both, so exits reaches 2; the once-only rule belongs to
// the default exit.
TEST_F(ReporterTest, FatalShowsNoticeThenHalt) {
  int exits = 0;
  reporter.setFatalExitHook([&] { ++exits; });  // returns: the test goes on
  reporter.setFileName("uchenik");
  reporter.setError(90, "File System Error", {}, 2277);
  EXPECT_EQ(reporter.raise(23), Level::kFatal);
  EXPECT_EQ(reporter.raiseFatal(kOutOfMemoryTitle, kOutOfMemoryText), Level::kFatal);
  EXPECT_EQ(exits, 2);
  ASSERT_EQ(presenter.shown.size(), 4u);
  // A reference into the vector, good only while no further box is recorded, since push_back may
  // move the elements.
  const MessageBoxRequest& notice = presenter.shown[0];
  EXPECT_EQ(notice.caption, "File Access Error");
  EXPECT_EQ(notice.text,
            "File uchenik could not be opened.  Error: Possible data corruption in file (2277)."
            "  Press OK to end this application");
  EXPECT_EQ(notice.buttons, static_cast<Buttons>(Button::kOk));
  EXPECT_EQ(notice.icon, Icon::kExclamation);
  const MessageBoxRequest& halt = presenter.shown[1];
  EXPECT_EQ(halt.caption, "Halt");
  EXPECT_EQ(halt.text, "File Access Error");
  EXPECT_EQ(halt.buttons, static_cast<Buttons>(Button::kOk));
  EXPECT_EQ(presenter.shown[3].caption, "Halt");
  EXPECT_EQ(presenter.shown[3].text, kOutOfMemoryTitle);
}

// Message 34 has the user level, yet ask returns the raw button and not a Level: No comes back as
// kNo, where raise would answer kCancel. In the last case the default kCancel is not among Yes and
// No, and the box is expected to carry kYes instead.
TEST_F(ReporterTest, AskUsesChosenButtonsAndDefault) {
  struct Case {
    const char* name;
    Buttons buttons;
    Button defaultButton;
    Button pressed;
    Buttons shownButtons;
    Button shownDefault;
  } cases[] = {
      {"form save question", Button::kYes | Button::kNo | Button::kCancel, Button::kCancel,
       Button::kNo, Button::kYes | Button::kNo | Button::kCancel, Button::kCancel},
      {"ok and cancel", Button::kOk | Button::kCancel, Button::kOk, Button::kCancel,
       Button::kOk | Button::kCancel, Button::kOk},
      {"default not offered falls to the first", Button::kYes | Button::kNo, Button::kCancel,
       Button::kNo, Button::kYes | Button::kNo, Button::kYes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    presenter.shown.clear();
    presenter.answers = {c.pressed};
    EXPECT_EQ(reporter.ask(34, c.buttons, c.defaultButton), c.pressed);
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].caption, "Record Update Error");
    EXPECT_EQ(presenter.shown[0].buttons, c.shownButtons);
    EXPECT_EQ(presenter.shown[0].defaultButton, c.shownDefault);
    EXPECT_EQ(presenter.shown[0].icon, Icon::kQuestion);
  }
}

// Two threads work on one reporter while the main thread keeps an entry of its own on the stack.
// The barrier forces the overlap: neither raises before both have set their texts, so a shared
// pending text would show the wrong file or error in at least one box.
TEST(ReporterThreads, StacksAndPendingTextsArePerThread) {
  const std::vector<Message> table = {{200, Level::kNotify, "%Procedure", "%File %Field %ErrorText"}};
  ErrorReporter reporter(table);
  RecordingPresenter presenter;
  reporter.setPresenter(&presenter);
  reporter.pushProcedureName("Main");

  std::barrier sync(2);
  auto procedure = [&](const char* name, const char* file, const char* field, int code) {
    reporter.pushProcedureName(name);
    reporter.pushProcedureName(std::string(name) + "Up");
    reporter.setFileName(file);
    reporter.setField(field);
    reporter.setError(code, "Err");
    sync.arrive_and_wait();  // both threads have set their texts
    reporter.raise(200);
    reporter.popProcedureName();
    sync.arrive_and_wait();  // both have popped once
    EXPECT_EQ(reporter.currentProcedure(), name);
    EXPECT_EQ(reporter.procedureNames(), std::vector<std::string>{name});
    reporter.popProcedureName();
    // By now the list may hold nothing but the main thread's "Main". A pop that took the last
    // entry whoever owned it would remove it, and the final check of the test would fail.
    reporter.popProcedureName();  // nothing left: harmless
    EXPECT_EQ(reporter.currentProcedure(), "");
  };
  std::thread a(procedure, "Probel", "probel", "PRO:a", 2);
  std::thread b(procedure, "Verno", "verno", "VER:b", 5);
  a.join();
  b.join();

  ASSERT_EQ(presenter.shown.size(), 2u);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : presenter.shown) got.emplace_back(r.caption, r.text);
  // Either thread may show its box first, so the pairs are sorted by caption before comparing;
  // "ProbelUp" sorts ahead of "VernoUp".
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got[0], (std::pair<std::string, std::string>{"ProbelUp", "probel PRO:a Err (2)"}));
  EXPECT_EQ(got[1], (std::pair<std::string, std::string>{"VernoUp", "verno VER:b Err (5)"}));
  // The first thread's entries were never touched by the others.
  EXPECT_EQ(reporter.procedureNames(), std::vector<std::string>{"Main"});
}

// The fatal path ends the process, so it runs in a child process. The child
// prints every box to stderr; one thread waits in an open box while another
// raises the fatal message.
class StderrPresenter : public MessagePresenter {
 public:
  // The line is printed before boxOpen is set, so the output of the open box comes ahead of that
  // of the fatal message. The wait has a predicate that stays false, so a spurious wakeup goes
  // back to waiting, and the mutex and condition are local because nobody is meant to signal them.
  Button show(const MessageBoxRequest& r) override {
    std::fprintf(stderr, "[box caption=%s icon=%d buttons=%u text=%s]\n", r.caption.c_str(),
                 static_cast<int>(r.icon), r.buttons, r.text.c_str());
    if (r.caption == "Access Denied") {  // this box stays open for good
      boxOpen.store(true);
      std::mutex m;
      std::unique_lock lock(m);
      std::condition_variable never;
      never.wait(lock, [] { return false; });
    }
    return Button::kOk;
  }
  // Static so that the child's main thread can poll it without a presenter object. The parent
  // never sets it, and each child therefore starts from false.
  static inline std::atomic<bool> boxOpen{false};
};

// Runs in the child process. The level is used only for the added row 300; for ids 10, 23 and 26
// the level comes from the program's own table. If the fatal path came back, the status would be 3
// and not the expected 0.
[[noreturn]] void fatalWhileAnotherBoxIsOpen(int id, Level level) {
  std::vector<Message> table = messageTable();
  table.push_back({300, level, "Custom", "Custom text"});
  // Allocated and never deleted, because the detached thread is still inside raise when the
  // process ends. Being static, it can also be used by the thread lambdas without capturing it.
  static ErrorReporter* reporter = new ErrorReporter(table);
  static StderrPresenter presenter;
  reporter->setPresenter(&presenter);
  reporter->addCleanupHandler([] { std::fprintf(stderr, "[cleanup first]\n"); });
  reporter->addCleanupHandler([] { std::fprintf(stderr, "[cleanup second]\n"); });
  std::thread waiting([] {
    reporter->setFileName("verno");
    reporter->raise(2);
  });
  // Detached because its box never closes, so a join would wait forever.
  waiting.detach();
  while (!StderrPresenter::boxOpen.load()) std::this_thread::yield();
  // Started only once the other box is open, so the fatal message has to get through while another
  // thread is still waiting inside the presenter. Its file is "probel"; the "verno" set by the
  // waiting thread must not show up.
  std::thread raising([id] {
    reporter->setFileName("probel");
    reporter->setError(2, "File Not Found");
    reporter->raise(id);
    std::fprintf(stderr, "[returned]\n");
  });
  raising.join();
  std::_Exit(3);  // never reached when the fatal path works
}

// The threadsafe style runs the test program again for each child instead of continuing from a
// plain fork, which suits a child that starts threads of its own.
TEST(ReporterFatalDeathTest, FatalEndsProgramWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is searched for within stderr, so the earlier "Access Denied" line needs no
  // mention. In the boxes icon 2 is the exclamation mark, icon 0 none and button 1 is OK. The
  // cleanup lines appear in reverse order of registration, and the closing "$" means nothing may
  // follow them, not even "[returned]".
  EXPECT_EXIT(fatalWhileAnotherBoxIsOpen(23, Level::kFatal), ::testing::ExitedWithCode(0),
              "caption=File Access Error icon=2 buttons=1 text=File probel could not be opened.  "
              "Error: File Not Found \\(2\\).  Press OK to end this application\\]\n"
              "\\[box caption=Halt icon=0 buttons=1 text=File Access Error\\]\n"
              "\\[cleanup second\\]\n\\[cleanup first\\]\n$");
  struct Case {
    const char* name;
    int id;
    Level level;
    const char* halt;
  } cases[] = {
      {"file creation", 10, Level::kFatal, "File Creation Error"},
      {"key not built", 26, Level::kFatal, "Key was not built"},
      {"program level", 300, Level::kProgram, "Custom"},
      {"level above notify", 300, static_cast<Level>(9), "Custom"},
  };
  // Levels 2 and 9 must take the same path as 3. Only the end of the notice and the Halt box are
  // matched, since the message texts differ from case to case while the Halt text is the title in
  // each.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(fatalWhileAnotherBoxIsOpen(c.id, c.level), ::testing::ExitedWithCode(0),
                std::string("Press OK to end this application\\]\n\\[box caption=Halt icon=0 "
                            "buttons=1 text=") +
                    c.halt + "\\]");
  }
}

}  // namespace
}  // namespace kalvo::shell
