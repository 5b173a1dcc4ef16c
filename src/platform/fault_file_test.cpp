// The fault-injecting file wrapper of the tests: each fault acts at the
// operation it names and leaves the file as that fault would.
#include "platform/fault_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/fileio.h"

namespace kalvo::platform {
namespace {

// Forks, runs body in the child and hands its return value back as the exit status, so a kExit
// fault ends the child and not the test program. The child leaves by _exit, which skips the exit
// handlers and static destructors inherited from the parent. An expectation failing in the child
// would not reach the parent's results, so body reports by its number. The result is -1 when the
// fork or wait fails or a signal ended the child.
int runInChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FaultFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kalvo-fault-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real directory name only after this
    // call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/data.bin";
  }
  void TearDown() override {
    // The plan belongs to the process, not to a File: a stop left in force would make the writes
    // of the next test fail too.
    clearFaultPlan();
    std::filesystem::remove_all(dir_);
  }
  // Goes through openFile(), so the File returned is the wrapped one that counts operations and
  // obeys the plan.
  std::unique_ptr<File> open() {
    std::unique_ptr<File> file;
    EXPECT_EQ(openFile(path_, OpenOptions{OpenAccess::kReadWrite, true}, &file), 0);
    return file;
  }
  // Reads the file through openSystemFile(), past the wrapper: the check still works after a stop
  // and does not use up a read that a kFailRead plan counts.
  std::string contents() {
    std::unique_ptr<File> file;
    EXPECT_EQ(openSystemFile(path_, OpenOptions{OpenAccess::kReadOnly, false}, &file), 0);
    uint64_t size = 0;
    EXPECT_EQ(file->size(&size), 0);
    std::string bytes(size, '\0');
    size_t got = 0;
    EXPECT_EQ(file->read(0, bytes.data(), bytes.size(), &got), 0);
    bytes.resize(got);
    return bytes;
  }
  std::string dir_, path_;
};

TEST(FaultPlanText, ParsesEveryAction) {
  struct Case {
    const char* text;
    bool ok;
    FaultAction action;
    long at;
    int errnum;
  };
  const Case cases[] = {
      {"fail:1", true, FaultAction::kFail, 1, EIO},
      {"fail:4:enospc", true, FaultAction::kFail, 4, ENOSPC},
      {"failflushes:2", true, FaultAction::kFailFlushes, 2, EIO},
      {"stop:12", true, FaultAction::kStop, 12, EIO},
      {"powerloss:5", true, FaultAction::kPowerLoss, 5, EIO},
      {"tear:6", true, FaultAction::kTear, 6, EIO},
      {"failread:7", true, FaultAction::kFailRead, 7, EIO},
      {"exit:3", true, FaultAction::kExit, 3, EIO},
      {"stop:3:enospc", false, FaultAction::kNone, 0, EIO},
      {"fail:0", false, FaultAction::kNone, 0, EIO},
      {"fail:", false, FaultAction::kNone, 0, EIO},
      {"fail:-2", false, FaultAction::kNone, 0, EIO},
      {"fail:2x", false, FaultAction::kNone, 0, EIO},
      {"crash:2", false, FaultAction::kNone, 0, EIO},
      {"", false, FaultAction::kNone, 0, EIO},
      {"stop:99999999999999999999", false, FaultAction::kNone, 0, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh plan for each case, so a refused text must leave the defaults (kNone, 0, EIO) in
    // place.
    FaultPlan plan;
    EXPECT_EQ(parseFaultPlan(c.text, &plan), c.ok);
    EXPECT_EQ(plan.action, c.action);
    EXPECT_EQ(plan.at, c.at);
    EXPECT_EQ(plan.errnum, c.errnum);
  }
}

TEST_F(FaultFileTest, FailActsOnceAtTheNthWriteOrFlush) {
  auto file = open();
  setFaultPlan({FaultAction::kFail, 3, ENOSPC});
  EXPECT_EQ(file->write(0, "a", 1), 0);       // 1
  EXPECT_EQ(file->flush(), 0);                // 2
  EXPECT_EQ(file->write(1, "b", 1), ENOSPC);  // 3: fails, writes nothing
  EXPECT_EQ(file->write(2, "c", 1), 0);       // 4
  EXPECT_EQ(file->flush(), 0);                // 5
  // The failed write counts as well; otherwise the total would be 4.
  EXPECT_EQ(faultOperationCount(), 5);
  EXPECT_FALSE(faultStopped());
  // Byte 1 was never written, so the write at offset 2 leaves a gap that reads as zero. The length
  // 3 is needed because a plain literal would end at that zero.
  EXPECT_EQ(contents(), std::string("a\0c", 3));
}

TEST_F(FaultFileTest, FailFlushesKeepsFailingEveryFlushButWrites) {
  auto file = open();
  setFaultPlan({FaultAction::kFailFlushes, 2});
  EXPECT_EQ(file->write(0, "a", 1), 0);  // 1
  EXPECT_EQ(file->flush(), EIO);         // 2
  EXPECT_EQ(file->write(1, "b", 1), 0);
  EXPECT_EQ(file->flush(), EIO);
  EXPECT_EQ(file->flush(), EIO);
  EXPECT_EQ(contents(), "ab");
}

TEST_F(FaultFileTest, StopEndsEveryLaterWriteFlushAndTruncate) {
  auto file = open();
  setFaultPlan({FaultAction::kStop, 2});
  EXPECT_EQ(file->write(0, "keep", 4), 0);
  EXPECT_FALSE(faultStopped());
  EXPECT_EQ(file->flush(), EIO);
  EXPECT_TRUE(faultStopped());
  EXPECT_EQ(file->write(0, "lost", 4), EIO);
  EXPECT_EQ(file->truncate(0), EIO);
  auto other = open();  // another File is stopped as well
  EXPECT_EQ(other->write(4, "lost", 4), EIO);
  EXPECT_EQ(contents(), "keep");
  // Operations refused after the stop still count: write, flush, write, and the write through
  // other. The truncate does not.
  EXPECT_EQ(faultOperationCount(), 4);

  clearFaultPlan();
  EXPECT_FALSE(faultStopped());
  EXPECT_EQ(faultOperationCount(), 0);
  // The same File writes again once the plan is cleared, so the stop is not remembered in the
  // File.
  EXPECT_EQ(file->write(4, "more", 4), 0);
  EXPECT_EQ(contents(), "keepmore");
}

// A power loss keeps what the last flush made durable: overwrites, growth
// and cuts since then are undone, also those of a File already closed.
TEST_F(FaultFileTest, PowerLossDropsEveryWriteNotYetFlushed) {
  {
    auto file = open();
    ASSERT_EQ(file->write(0, "durable!", 8), 0);
    ASSERT_EQ(file->flush(), 0);
  }
  // Setting the plan restarts the count, so the write and flush above are not among the 6 and
  // "durable!" is the state to return to.
  setFaultPlan({FaultAction::kPowerLoss, 6});
  {
    auto closed = open();
    EXPECT_EQ(closed->write(0, "XX", 2), 0);  // 1
  }
  auto file = open();
  EXPECT_EQ(file->write(6, "--and more", 10), 0);  // 2
  // Not counted as an operation, yet it must be undone: it cuts the 16 bytes "XXrabl--and more" to
  // "XXra", and the write at 8 then leaves zeros in bytes 4 to 7.
  EXPECT_EQ(file->truncate(4), 0);
  EXPECT_EQ(file->write(8, "gap", 3), 0);  // 3
  EXPECT_EQ(file->write(2, "ra", 2), 0);   // 4
  EXPECT_EQ(contents(), std::string("XXra\0\0\0\0gap", 11));
  EXPECT_EQ(file->write(0, "z", 1), 0);  // 5
  EXPECT_EQ(file->flush(), EIO);         // 6: the power goes
  EXPECT_TRUE(faultStopped());
  EXPECT_EQ(contents(), "durable!");
}

TEST_F(FaultFileTest, TearWritesTheWholeSectorsOfHalfTheNthWriteThenStops) {
  auto file = open();
  setFaultPlan({FaultAction::kTear, 2});
  EXPECT_EQ(file->write(0, "1234", 4), 0);
  const std::string big = std::string(1024, 'a') + std::string(1024, 'b') + std::string(512, 'c');
  // Of 2560 bytes half is 1280, which holds two whole sectors, 1024 bytes: exactly the run of 'a'.
  // Sectors are counted from the start of the write, here offset 4, not from the start of the
  // file.
  EXPECT_EQ(file->write(4, big.data(), big.size()), EIO);  // half is 1280: two sectors stay
  EXPECT_TRUE(faultStopped());
  EXPECT_EQ(file->write(5000, "x", 1), EIO);
  EXPECT_EQ(contents(), "1234" + big.substr(0, 1024));

  // A new plan also lifts the stop of the one before; half of 512 is 256, less than a sector, so
  // the old bytes stay.
  setFaultPlan({FaultAction::kTear, 1});
  EXPECT_EQ(file->write(0, std::string(512, 'z').data(), 512), EIO);  // one sector: nothing
  EXPECT_EQ(contents(), "1234" + big.substr(0, 1024));
}

TEST_F(FaultFileTest, FailReadFailsOnlyTheNthRead) {
  auto file = open();
  ASSERT_EQ(file->write(0, "abc", 3), 0);
  setFaultPlan({FaultAction::kFailRead, 2});
  char c = 0;
  size_t got = 0;
  EXPECT_EQ(file->read(0, &c, 1, &got), 0);
  EXPECT_EQ(file->read(1, &c, 1, &got), EIO);
  // The read before left 1 in got, so this shows that the failing read sets it to 0.
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(file->read(2, &c, 1, &got), 0);
  EXPECT_EQ(c, 'c');
}

TEST_F(FaultFileTest, ExitEndsTheProcessBeforeTheNthOperation) {
  auto file = open();
  int status = runInChild([&] {
    // Set after the fork, so the plan exists only in the child and the parent's File stays usable.
    setFaultPlan({FaultAction::kExit, 3});
    if (file->write(0, "one", 3) != 0 || file->write(3, "two", 3) != 0) return 1;
    (void)file->write(6, "three", 5);  // the process ends here
    return 2;
  });
  // A 1 here would mean that an early write failed, a 2 that the third write returned.
  EXPECT_EQ(status, kFaultExitStatus);
  // Nothing was flushed, but bytes already handed to the system outlive the process.
  EXPECT_EQ(contents(), "onetwo");
}

TEST_F(FaultFileTest, EnvironmentSetsThePlanOnlyWhenAsked) {
  int status = runInChild([&] {
    // Changes only the child's environment; the parent sets its own value below.
    setenv("KALVO_FAULT", "exit:2", 1);
    if (!setFaultPlanFromEnvironment()) return 1;
    auto file = open();
    (void)file->write(0, "a", 1);
    (void)file->write(1, "b", 1);  // ends here
    return 2;
  });
  EXPECT_EQ(status, kFaultExitStatus);
  setenv("KALVO_FAULT", "nonsense", 1);
  EXPECT_FALSE(setFaultPlanFromEnvironment());
  // Serves as the case of a missing variable and also keeps the value from later tests.
  unsetenv("KALVO_FAULT");
  EXPECT_FALSE(setFaultPlanFromEnvironment());
}

}  // namespace
}  // namespace kalvo::platform
