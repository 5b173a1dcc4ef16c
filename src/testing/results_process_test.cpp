// Two processes taking a test at once and saving their results into one
// results file at the same moment: both are stored and both are listed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/globals.h"
#include "testing/sheet_logic.h"
#include "testing/testing_test_util.h"

namespace kalvo::testing {
namespace {

using dictionary::FileId;
using tablefile::Error;
using testutil::DataDirTest;

class ResultsProcessTest : public DataDirTest {};

// Each child completes an attempt, reports through the ready pipe and waits on the go pipe, so the
// two add() calls start as close together as the parent can arrange.
TEST_F(ResultsProcessTest, TwoProcessesSaveAtTheSameMomentAndBothAreListed) {
  openAll();
  fillBanks();
  // Closed before fork(), because a child would otherwise inherit the parent's open files.
  closeAll();
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  // Written in the expected key order, since the list is compared with this vector whichever child
  // saves first: after "Kozlov" a blank sorts before "a".
  const std::vector<std::string> pupils = {"Kozlov K.K.", "Kozlova A.A."};
  std::vector<pid_t> children;
  for (size_t p = 0; p < pupils.size(); ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A copy of the program: its own managers over the same directory.
      dictionary::disposeManagers();
      dictionary::initialiseManagers(dictionary::DataOptions{dir_, nullptr});
      // A child leaves through _Exit, so it never returns into the test runner it was copied from.
      // The status names the step that failed: 2 open, 3 draw, 4 pipe, 5 add.
      for (FileId f : {FileId::kProbel, FileId::kVerno, FileId::kOtvet, FileId::kUchenik})
        if (fm(f).open() != Error::kOk) std::_Exit(2);
      testutil::SeededSheet s(static_cast<uint32_t>(100 + p));
      s.logic.open(1);
      bool ended = false;
      // Every turn is answered correctly, which is why nn and o are expected to be equal below.
      while (!ended) {
        if (!s.logic.drawTurn()) std::_Exit(3);
        s.logic.loadTurn();
        ended = s.logic.acceptTurn(testutil::rightAnswers(s.logic));
      }
      dictionary::clearRecordBuffer(FileId::kUchenik);
      auto& r = dictionary::uchenikRecord();
      r.data.day = 1;
      r.data.month = 2;
      r.data.setYear(2027);
      dictionary::setText(r.gruppa, 20, "G-2");
      dictionary::setText(r.fam, 60, pupils[p]);
      s.logic.fillRecordForSave(shell::kInsertRecord, r);
      // Both attempts are complete; both press "Ввод" once the parent says.
      char c = 'r';
      if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) std::_Exit(4);
      const bool saved = fm(FileId::kUchenik).add() == dictionary::Answer::kDone;
      if (!saved)
        for (const std::string& t : presenter_.log.texts()) std::fprintf(stderr, "child: %s\n", t.c_str());
      for (FileId f : {FileId::kProbel, FileId::kVerno, FileId::kOtvet, FileId::kUchenik})
        (void)fm(f).close();
      std::_Exit(saved ? 0 : 5);
    }
    children.push_back(pid);
  }
  char c;
  // One byte from each child, in whichever order they come, means both are ready to save.
  for (size_t i = 0; i < children.size(); ++i) ASSERT_EQ(read(ready[0], &c, 1), 1);
  // Two bytes, because each child reads one.
  const char go2[2] = {'g', 'g'};
  ASSERT_EQ(write(go[1], go2, 2), 2);
  for (pid_t pid : children) {
    int status = 0;
    // Both children must have ended before the file is opened for listing, or a record might not
    // be there yet.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);

  // The results list's order: UCH:FAM_KEY.
  auto& um = fm(FileId::kUchenik);
  ASSERT_EQ(um.open(), Error::kOk);
  ASSERT_EQ(um.setKeyOrder(dictionary::kFamKey), Error::kOk);
  std::vector<std::string> listed;
  while (um.next() == Error::kOk) {
    const auto& r = dictionary::uchenikRecord();
    listed.push_back(dictionary::trimmedText(r.fam, 60));
    EXPECT_EQ(r.nn, 15);
    EXPECT_EQ(r.o, 15);
  }
  EXPECT_EQ(listed, pupils);
  ASSERT_EQ(um.close(), Error::kOk);
}

}  // namespace
}  // namespace kalvo::testing
