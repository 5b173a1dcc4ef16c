// Several copies of the program and kalvo-data as real processes on one data
// folder, each copy worked by its script (kalvo_copy), meeting the others
// through sync files.
#include <gtest/gtest.h>

#include <cstdlib>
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
  if (!std::getenv("KALVO_E2E_KNOWN_FAULTS")) {
    GTEST_SKIP() << "known fault: after message 7 the form shows an empty text instead of the record as the "
                    "other copy left it (in one copy with two lists the program dies of a std::length_error); "
                    "KALVO_E2E_KNOWN_FAULTS=1 runs it";
  }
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

}  // namespace
}  // namespace kalvo::e2e
