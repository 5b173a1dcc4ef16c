// Several copies of the program and kalvo-data as real processes on one data
// folder, each copy worked by its script (kalvo_copy), meeting the others
// through sync files.
#include <gtest/gtest.h>

#include <string>

#include "e2e/copies.h"

namespace kalvo::e2e {
namespace {

// Two copies start on one folder while kalvo-data loads the course into it;
// both frames work, and close, with nothing shown and the files sound.
TEST(TwoCopies, StartAndEndBesideTheDataTool) {
  DataFolder data;
  auto a = data.startCopy("a", "signal a-up\nawait b-up\nawait loaded\nnomessage\nquit\n");
  auto b = data.startCopy("b", "signal b-up\nawait a-up\nawait loaded\nnomessage\nquit\n");
  ASSERT_TRUE(data.awaitSignal("a-up"));
  ASSERT_TRUE(data.awaitSignal("b-up"));
  data.loadCourse();
  data.signal("loaded");
  const CopyResult ra = DataFolder::finish(*a), rb = DataFolder::finish(*b);
  EXPECT_TRUE(ra.run.exitedWith(0) && ra.scriptDone()) << ra.log();
  EXPECT_TRUE(rb.run.exitedWith(0) && rb.scriptDone()) << rb.log();
  std::string report;
  EXPECT_TRUE(data.filesSound(&report)) << report;
}

// The bank lists are there (their menu commands enabled) in this build.
bool banksBuilt() {
  DataFolder probe;
  return probe.runCopy("probe", "menuon ?3\nmenuon ?4\nmenuon ?5\nquit\n").scriptDone();
}

void expectDone(const CopyResult& r, const char* who) {
  EXPECT_TRUE(r.run.exitedWith(0) && r.scriptDone()) << who << ":\n" << r.log();
}

// One copy adds a statement and changes another while the second copy has
// the list open: the second sees neither until its list re-reads its page
// (its own form call), then sees both.
TEST(TwoCopies, OneChangesTheBankWhileTheOtherListsIt) {
  if (!banksBuilt()) GTEST_SKIP() << "the bank lists are not built yet";
  DataFolder data;
  data.loadCourse();
  auto editor = data.startCopy("editor", R"(
await viewer-listed
menu ?4
window Verno
text Verno ?KK 50
press Verno ?INSERT:3
window VernoUp
focus VernoUp ?VER:NUMGR
type VernoUp ?VER:NUMGR 6
type VernoUp ?VER:NUMP 1
type VernoUp ?VER:VOPROS "Дерево с n вершинами связно и имеет n - 1 ребро."
radio VernoUp ?VER:OTVET:RADIO1
press VernoUp ?OK
gone VernoUp
text Verno ?KK 51
close Verno
gone Verno
menu ?4
window Verno
text Verno ?KK 51
select Verno ?BROWSE:1 1
press Verno ?CHANGE:3
window VernoUp
focus VernoUp ?VER:NUMGR
text VernoUp ?VER:VOPROS "Пустое множество является подмножеством любого множества."
type VernoUp ?VER:VOPROS "Пустое множество - подмножество любого множества."
press VernoUp ?OK
gone VernoUp
signal editor-done
await viewer-done
quit
)");
  auto viewer = data.startCopy("viewer", R"(
menu ?4
window Verno
text Verno ?KK 50
signal viewer-listed
await editor-done
# Not watched: the page and the count stay as read until a re-read.
text Verno ?KK 50
press Verno ?INSERT:3
window VernoUp
focus VernoUp ?VER:NUMGR
press VernoUp ?CANCEL
gone VernoUp
text Verno ?KK 51
key Verno ?BROWSE:1 End
lastcell Verno ?BROWSE:1 1 6
key Verno ?BROWSE:1 Home
cell Verno ?BROWSE:1 1 2 1
select Verno ?BROWSE:1 1
press Verno ?CHANGE:3
window VernoUp
focus VernoUp ?VER:NUMGR
text VernoUp ?VER:VOPROS "Пустое множество - подмножество любого множества."
press VernoUp ?CANCEL
gone VernoUp
signal viewer-done
quit
)");
  expectDone(DataFolder::finish(*editor), "editor");
  expectDone(DataFolder::finish(*viewer), "viewer");
  std::string report;
  EXPECT_TRUE(data.filesSound(&report)) << report;
  EXPECT_NE(report.find("VERNO.TPS: sound, 51 record(s)"), std::string::npos) << report;
}

// Both copies open the same statement for a change; the one that saves
// second gets message 7, its form shows the record as the other left it,
// and the file keeps the first change.
TEST(TwoCopies, AChangeConflictShowsMessageSevenInTheCopyThatLost) {
  if (!banksBuilt()) GTEST_SKIP() << "the bank lists are not built yet";
  DataFolder data;
  data.loadCourse();
  const std::string open = R"(
menu ?4
window Verno
text Verno ?KK 50
select Verno ?BROWSE:1 2
press Verno ?CHANGE:3
window VernoUp
focus VernoUp ?VER:NUMGR
)";
  auto first = data.startCopy("first", open + R"(
signal first-open
await second-open
type VernoUp ?VER:VOPROS "Первая правка."
press VernoUp ?OK
gone VernoUp
signal first-saved
await second-done
quit
)");
  auto second = data.startCopy("second", open + R"(
signal second-open
await first-open
await first-saved
type VernoUp ?VER:VOPROS "Вторая правка."
press VernoUp ?OK
message "Record Was Not Updated" "This record was changed by another station. Those changes will now be displayed. Use the Ditto Button or Ctrl+' to recall your changes."
answer ok
text VernoUp ?VER:VOPROS "Первая правка."
press VernoUp ?CANCEL
gone VernoUp
signal second-done
quit
)");
  expectDone(DataFolder::finish(*first), "first");
  const CopyResult r = DataFolder::finish(*second);
  expectDone(r, "second");
  std::string report;
  EXPECT_TRUE(data.filesSound(&report)) << report;
  const auto dump = data.tool({"dump", "verno"});
  EXPECT_NE(dump.out.find("Первая правка."), std::string::npos);
  EXPECT_EQ(dump.out.find("Вторая правка."), std::string::npos);
}

// kalvo-data imports questions while a copy has the list open: the list
// shows them all once it re-reads.
TEST(TwoCopies, AnImportIsSeenWhenTheOpenListReReads) {
  if (!banksBuilt()) GTEST_SKIP() << "the bank lists are not built yet";
  DataFolder data;
  data.loadCourse();
  auto copy = data.startCopy("lister", R"(
menu ?3
window Probel
text Probel ?KK 50
signal listed
await imported
text Probel ?KK 50
press Probel ?INSERT:3
window ProbelUp
focus ProbelUp ?PRO:NUMGR
press ProbelUp ?CANCEL
gone ProbelUp
text Probel ?KK 53
key Probel ?BROWSE:1 End
lastcell Probel ?BROWSE:1 1 7
lastcell Probel ?BROWSE:1 2 3
lastcell Probel ?BROWSE:1 3 граф
quit
)");
  ASSERT_TRUE(data.awaitSignal("listed"));
  testsupport::writeFile(data.scratch("more.gift"),
                         "$CATEGORY: 7\n\n::1::Связный граф без циклов - это {=дерево ~цикл ~лес ~путь}.\n\n"
                         "::2::Граф без рёбер называется {=пустым ~полным ~связным ~деревом}.\n\n"
                         "::3::Дерево - это связный ацикличный {=граф ~цикл ~лес ~путь}.\n");
  const auto r = data.tool({"import", "probel", data.scratch("more.gift")});
  EXPECT_TRUE(r.exitedWith(0)) << r.err;
  data.signal("imported");
  expectDone(DataFolder::finish(*copy), "lister");
  std::string report;
  EXPECT_TRUE(data.filesSound(&report)) << report;
}

bool testingBuilt() {
  DataFolder probe;
  return probe.runCopy("probe", "menuon ?7\nmenuon ?8\nquit\n").scriptDone();
}

// The results as kalvo-data exports them, one line per attempt.
std::vector<std::string> resultLines(DataFolder& data) {
  const auto r = data.tool({"export-results"});
  EXPECT_TRUE(r.exitedWith(0)) << r.err;
  std::vector<std::string> lines;
  size_t start = r.out.find('\n');  // the header line
  while (start != std::string::npos && start + 1 < r.out.size()) {
    const size_t end = r.out.find('\n', start + 1);
    lines.push_back(r.out.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
    start = end;
  }
  return lines;
}

// Two pupils on two copies finish their tests and press "Ввод" at the same
// moment: both attempts are stored, and each results list shows both once
// it re-reads.
TEST(TwoCopies, TwoPupilsSavingAtTheSameMomentBothHaveTheirResults) {
  if (!testingBuilt()) GTEST_SKIP() << "the testing windows are not built yet";
  DataFolder data;
  data.loadCourse();
  auto pupil = [&](const std::string& name, const std::string& surname) {
    return data.startCopy(name, takeTestScript(1, "ПМ-101", surname) + "signal " + name + "-ready\nawait go\n"
                                    "press TestUp ?OK\ngone TestUp\nsignal " + name + "-saved\n"
                                    "await a-saved\nawait b-saved\n"
                                    "press Test ?INSERT:3\nwindow TestUp\npress TestUp ?CANCEL\ngone TestUp\n"
                                    "rows Test ?BROWSE:1 2\nquit\n");
  };
  auto a = pupil("a", "Иванова А.С.");
  auto b = pupil("b", "Петров Б.В.");
  ASSERT_TRUE(data.awaitSignal("a-ready", 120000));
  ASSERT_TRUE(data.awaitSignal("b-ready", 120000));
  data.signal("go");
  expectDone(DataFolder::finish(*a), "a");
  expectDone(DataFolder::finish(*b), "b");
  std::string report;
  EXPECT_TRUE(data.filesSound(&report)) << report;
  EXPECT_NE(report.find("UCHENIK.TPS: sound, 2 record(s)"), std::string::npos) << report;
  const auto lines = resultLines(data);
  ASSERT_EQ(lines.size(), 2u);
  std::string both = lines[0] + "\n" + lines[1];
  EXPECT_NE(both.find("21.12.2026,ПМ-101,Иванова А.С.,15,"), std::string::npos) << both;
  EXPECT_NE(both.find("21.12.2026,ПМ-101,Петров Б.В.,15,"), std::string::npos) << both;
}

// A teacher changes and adds gap-fill questions on one copy while a pupil
// takes a test on the other: the test runs to its end and is stored, and
// the bank holds the teacher's changes.
TEST(TwoCopies, ATeacherEditsTheBankWhileAPupilTakesATest) {
  if (!testingBuilt()) GTEST_SKIP() << "the testing windows are not built yet";
  DataFolder data;
  data.loadCourse();
  // The pupil draws the first turn, waits for the teacher's change, then goes on.
  std::string pupilScript = takeTestScript(1, "ПМ-102", "Сидоров В.Г.");
  const std::string firstTurn = "text TestUp ?NN 3\n";
  pupilScript.replace(pupilScript.find(firstTurn), firstTurn.size(),
                      firstTurn + "signal pupil-started\nawait teacher-done\n");
  auto pupil = data.startCopy("pupil", pupilScript + "press TestUp ?OK\ngone TestUp\nrows Test ?BROWSE:1 1\nquit\n");
  auto teacher = data.startCopy("teacher", R"(
menu ?3
window Probel
text Probel ?KK 50
await pupil-started
select Probel ?BROWSE:1 1
press Probel ?CHANGE:3
window ProbelUp
focus ProbelUp ?PRO:NUMGR
text ProbelUp ?PRO:OTVET1 пустым
type ProbelUp ?PRO:OTVET4 "не имеющим элементов"
tick ProbelUp ?PRO:OTV4 1
press ProbelUp ?OK
gone ProbelUp
press Probel ?INSERT:3
window ProbelUp
focus ProbelUp ?PRO:NUMGR
type ProbelUp ?PRO:NUMGR 6
type ProbelUp ?PRO:NUMP 1
type ProbelUp ?PRO:VOPROS "Граф без циклов называется ___."
type ProbelUp ?PRO:OTVET1 лесом
tick ProbelUp ?PRO:OTV1 1
type ProbelUp ?PRO:OTVET2 деревом
press ProbelUp ?OK
gone ProbelUp
text Probel ?KK 51
signal teacher-done
quit
)");
  expectDone(DataFolder::finish(*teacher), "teacher");
  expectDone(DataFolder::finish(*pupil), "pupil");
  std::string report;
  EXPECT_TRUE(data.filesSound(&report)) << report;
  EXPECT_NE(report.find("PROBEL.TPS: sound, 51 record(s)"), std::string::npos) << report;
  EXPECT_NE(report.find("UCHENIK.TPS: sound, 1 record(s)"), std::string::npos) << report;
  const auto lines = resultLines(data);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("21.12.2026,ПМ-102,Сидоров В.Г.,15,", 0), 0u) << lines[0];
  EXPECT_NE(data.tool({"dump", "probel"}).out.find("не имеющим элементов"), std::string::npos);
}

}  // namespace
}  // namespace kalvo::e2e
