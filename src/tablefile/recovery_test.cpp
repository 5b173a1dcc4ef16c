/*
 * Checks what becomes of a table file with a pending commit log: which control file a marker
 * names, when the log is discarded or replayed, and what a reader and a writer then see. The
 * fixture gets its unfinished file by stopping a real commit; the last test assembles one from the
 * file's bytes before and after a finished commit. Both open the file read-only first and check
 * that its bytes stay the same, so the writer that follows recovers from the same state.
 */
#include "tablefile/recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "platform/fault_file.h"
#include "platform/fileio.h"
#include "tablefile/engine_test_util.h"
#include "tablefile/table_file.h"

namespace kalvo::tablefile {
namespace {

std::string le32(uint32_t n) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(n >> (8 * i));
  return s;
}

TEST(RecoveryTest, ControlFilePathComesFromTheMarker) {
  struct Case {
    std::string data;
    const char* expected;
  };
  // The name starts after the four bytes of the number and ends at a zero, so the lengths 14 and
  // 17 include that zero (13 and 16 characters plus one). The last three rows name no file: one
  // lacks the zero, two are shorter than five bytes.
  const Case cases[] = {
      {le32(9) + std::string("C:\\TaBlEs.TCF", 14), "/data/dir/tables.tcf"},
      {le32(9) + std::string("/elsewhere/x.tcf\0", 17), "/elsewhere/x.tcf"},
      {le32(9) + "no terminating zero", ""},
      {le32(9), ""},
      {"ab", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(controlFilePath("/data/dir/FILE.TPS", c.data), c.expected) << c.data;
}

// A file whose last commit stopped right after its log was named in the
// header; that commit inserted "b" and the transaction marker.
class MarkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path("DATA.TPS");
    {
      auto t = testing::createTable(path_);
      ASSERT_EQ(testing::putRecord(*t, Record("a", "1")), Error::kOk);
      ASSERT_EQ(t->close(), Error::kOk);
    }
    const std::string base = testing::readBytes(path_);
    // Each round starts from the same base file and raises the stop by one, until the file left
    // behind has a header that names a log.
    for (long at = 1; at < 200; ++at) {
      testing::writeBytes(path_, base);
      {
        auto t = testing::openTable(path_);
        // Set only after the table is open, so the stop cannot hit the opening. The plan is
        // cleared after t is destroyed, so it also covers whatever the destructor writes.
        platform::setFaultPlan({platform::FaultAction::kStop, at});
        std::lock_guard<std::mutex> guard(t->mutex());
        (void)t->enterWriterMode();
        (void)t->insert(Record("b", "2"));
        (void)t->insert(Record("\xFF", le32(4711) + std::string("C:\\TaBlEs.TCF", 14)));
        (void)t->endOperation();
      }
      platform::clearFaultPlan();
      crashed_ = testing::readBytes(path_);
      if (testing::headerOf(crashed_).pendingLog()) return;
    }
    FAIL() << "no stop leaves a pending log";
  }
  void TearDown() override { platform::clearFaultPlan(); }

  testing::TempDir dir_;
  std::string path_;
  std::string crashed_;
};

TEST_F(MarkerTest, AnOpenTransactionIsDiscardedAndACommittedOneReplayed) {
  struct Case {
    const char* name;
    std::function<void(const std::string& controlPath)> setUp;
    bool replayed;
  };
  // An open transaction is a record whose key is its number, byte for byte the first four bytes of
  // the marker's data. The marker carries 4711, so a control file with only 4712 shows it as done.
  auto control = [](const std::string& p, uint32_t number) {
    auto t = testing::createTable(p);
    ASSERT_EQ(testing::putRecord(*t, Record(le32(number), "")), Error::kOk);
    ASSERT_EQ(t->close(), Error::kOk);
  };
  const Case cases[] = {
      {"no control file", [](const std::string&) {}, false},
      {"the control file still holds the transaction", [&](const std::string& p) { control(p, 4711); }, false},
      {"the control file no longer holds it", [&](const std::string& p) { control(p, 4712); }, true},
      {"the control file is not a table file", [](const std::string& p) { testing::writeBytes(p, "text"); }, false},
      // Opening a FIFO for reading would wait for a writer that never comes.
      {"the control file is a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker's default name resolves to this path beside the data file. A file left by the
    // previous case would decide this one.
    const std::string controlPath = dir_.path("tables.tcf");
    (void)platform::removeFile(controlPath);
    c.setUp(controlPath);
    testing::writeBytes(path_, crashed_);
    // Replay gives "a", "b" and the marker; discard leaves only "a" from the base file.
    const size_t expected = c.replayed ? 3 : 1;

    TableFileOptions readOnly;
    readOnly.readOnly = true;
    auto reader = testing::openTable(path_, readOnly);
    EXPECT_EQ(testing::allRecords(*reader).size(), expected);
    ASSERT_EQ(reader->close(), Error::kOk);
    EXPECT_EQ(testing::readBytes(path_), crashed_) << "a reader writes nothing";

    auto writer = testing::openTable(path_);
    ASSERT_EQ(testing::putRecord(*writer, Record("c", "3")), Error::kOk);
    const auto after = testing::allRecords(*writer);
    EXPECT_EQ(after.size(), expected + 1);
    EXPECT_EQ(after.count("b"), c.replayed ? 1u : 0u);
    ASSERT_EQ(writer->close(), Error::kOk);
    EXPECT_EQ(testing::joinProblems(verifyTableFile(path_)), "");
  }
}


// A pending log as another writer may lay it down: the changed pages in an
// order of its own, the log starting some units past both logical ends.
// Read through, it shows the new state; replayed, the file becomes byte for
// byte what the finished commit makes of it.
TEST(RecoveryTest, ALogOfAnotherWriterIsReadAndReplayed) {
  testing::TempDir dir;
  const std::string path = dir.path("OTHER.TPS");
  auto key = [](int i) {
    char k[16];
    std::snprintf(k, sizeof k, "key%05d", i);
    return std::string(k);
  };
  {
    auto t = testing::createTable(path);
    for (int i = 0; i < 150; i += 2) {
      ASSERT_EQ(testing::putRecord(*t, Record(key(i), std::string(i * 37 % 2500, 'o'))), Error::kOk);
    }
    ASSERT_EQ(t->close(), Error::kOk);
  }
  const std::string before = testing::readBytes(path);
  {
    auto t = testing::openTable(path);
    std::lock_guard<std::mutex> guard(t->mutex());
    ASSERT_EQ(t->enterWriterMode(), Error::kOk);
    // Even multiples of 3 replace a record, odd ones such as 3 insert a new one. The multiples of
    // 10 removed next are all even, so each key exists, as remove() requires.
    for (int i = 0; i < 150; i += 3) ASSERT_EQ(t->replace(Record(key(i), std::string(i * 53 % 5000, 'n'))), Error::kOk);
    for (int i = 0; i < 150; i += 10) ASSERT_EQ(t->remove(key(i)), Error::kOk);
    ASSERT_EQ(t->endOperation(), Error::kOk);
    ASSERT_EQ(t->close(), Error::kOk);
  }
  const std::string after = testing::readBytes(path);
  std::map<std::string, std::string> expected;
  {
    auto t = testing::openTable(path);
    expected = testing::allRecords(*t);
  }
  const FileHeader oldHeader = testing::headerOf(before);
  const FileHeader newHeader = testing::headerOf(after);
  const uint64_t oldEnd = oldHeader.areas.logicalEnd();
  ASSERT_NE(oldHeader.areas, newHeader.areas);

  for (const uint64_t slack : {uint64_t{0}, uint64_t{3 * kUnit}}) {
    SCOPED_TRACE(slack);
    std::string crashed = before;
    const uint64_t logStart = std::max(oldEnd, newHeader.areas.logicalEnd()) + slack;
    crashed.resize(logStart, '\0');
    std::string log;
    size_t logged = 0;
    size_t atHome = 0;
    // Highest page first.
    for (uint32_t a = 59; a >= 1; --a) {
      // Area a holds pages of a units, taken from its end downwards: with a = 3, start 10 and end
      // 16, p becomes 13, then 10.
      for (uint32_t p = newHeader.areas.end[a]; p > newHeader.areas.start[a];) {
        p -= a;
        const uint64_t home = pageOffset(PageNumber{static_cast<int32_t>(p)}).value;
        const std::string image = after.substr(home, a * kUnit);
        // The old state uses nothing from oldEnd on, so a page there can be written home at once.
        // A changed page below it must go to the log, because the old state still needs the bytes
        // at its home; an unchanged page is skipped.
        if (home >= oldEnd) {
          crashed.replace(home, image.size(), image);
          ++atHome;
        } else if (before.compare(home, image.size(), image) != 0) {
          log += image;
          ++logged;
        }
      }
    }
    ASSERT_GT(logged, 0u);
    FileHeader copy = newHeader;
    copy.logStart = static_cast<uint32_t>(logStart);
    copy.logEnd = static_cast<uint32_t>(logStart + log.size() + kHeaderSize);
    // One above the old counter rather than taken from newHeader: closing the log after the replay
    // raises it again, and the final comparison covers the header too.
    copy.changeCounter = oldHeader.changeCounter + 1;
    crashed += log + copy.encode();
    // The header at 0 keeps the old areas and gains only the log pointers; the new areas stand
    // solely in the copy that ends the log.
    FileHeader pointer = oldHeader;
    pointer.logStart = copy.logStart;
    pointer.logEnd = copy.logEnd;
    crashed.replace(0, kHeaderSize, pointer.encode());
    testing::writeBytes(path, crashed);

    TableFileOptions readOnly;
    readOnly.readOnly = true;
    {
      auto reader = testing::openTable(path, readOnly);
      EXPECT_EQ(testing::allRecords(*reader), expected);
    }
    EXPECT_EQ(testing::readBytes(path), crashed) << "a reader writes nothing";
    TableFileOptions denyWrite;
    denyWrite.share = ShareMode::kDenyWrite;
    {
      // This writer changes no record, so the bytes compared below come from the recovery alone.
      auto writer = testing::openTable(path, denyWrite);
      EXPECT_EQ(testing::allRecords(*writer), expected);
      ASSERT_EQ(writer->close(), Error::kOk);
    }
    EXPECT_EQ(testing::readBytes(path), after) << atHome << " pages at home, " << logged << " logged";
  }
}

}  // namespace
}  // namespace kalvo::tablefile
