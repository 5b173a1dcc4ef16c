// Crash and corruption tests: every write and flush of a sequence of commits
// is made the point where the machine stops; damaged files are opened.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "platform/fault_file.h"
#include "platform/fileio.h"
#include "tablefile/byte_order.h"
#include "tablefile/engine_test_util.h"
#include "tablefile/table_file.h"

namespace kalvo::tablefile {
namespace {

using State = std::map<std::string, std::string>;

// The first difference of two states, for failure messages.
std::string diff(const State& a, const State& b) {
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end()) return "only left has " + k;
    if (it->second != v) return "values of " + k + " differ (" + std::to_string(v.size()) + " / " +
                                std::to_string(it->second.size()) + " bytes)";
  }
  for (const auto& [k, v] : b) {
    if (!a.count(k)) return "only right has " + k;
  }
  return "same";
}

std::string data(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>('a' + rng() % 3);
  return s;
}

std::string key(int i) {
  char k[16];
  std::snprintf(k, sizeof k, "key%05d", i);
  return k;
}

bool pendingOnDisk(const std::string& path) {
  const std::string bytes = testing::readBytes(path);
  return bytes.size() >= kHeaderSize && testing::headerOf(bytes).pendingLog();
}

// One commit of the sequence: the changes of one operation, applied to the
// file and to the expected state.
using Change = std::function<Error(TableFile&, State&)>;

Error apply(TableFile& t, State& s, const std::vector<Record>& inserts, const std::vector<std::string>& removes) {
  std::lock_guard<std::mutex> guard(t.mutex());
  Error e = t.enterWriterMode();
  for (const Record& r : inserts) {
    if (ok(e)) e = t.replace(r);
    s[std::string(r.key())] = r.bytes;
  }
  for (const std::string& k : removes) {
    if (ok(e)) e = t.remove(k);
    s.erase(k);
  }
  const Error end = t.endOperation();
  return ok(e) ? end : e;
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(99);
    path_ = dir_.path("CRASH.TPS");
    auto t = testing::createTable(path_);
    std::vector<Record> base;
    for (int i = 0; i < 120; ++i) base.push_back(Record(key(i), data(rng, rng() % 900)));
    ASSERT_EQ(apply(*t, base_, base, {}), Error::kOk);
    ASSERT_EQ(t->close(), Error::kOk);
    baseBytes_ = testing::readBytes(path_);

    // Splits, freed pages, pages changing size class, the number counter.
    std::vector<Record> grow;
    for (int i = 120; i < 160; ++i) grow.push_back(Record(key(i), data(rng, 300 + rng() % 3000)));
    changes_.push_back([grow](TableFile& t, State& s) { return apply(t, s, grow, {}); });
    std::vector<std::string> cut;
    for (int i = 0; i < 100; i += 2) cut.push_back(key(i));
    changes_.push_back([cut](TableFile& t, State& s) { return apply(t, s, {}, cut); });
    std::vector<Record> resize;
    for (int i = 1; i < 60; i += 4) resize.push_back(Record(key(i), data(rng, 5000 + rng() % 9000)));
    changes_.push_back([resize](TableFile& t, State& s) { return apply(t, s, resize, {}); });
    changes_.push_back([](TableFile& t, State& s) {
      uint32_t n = 0;
      std::lock_guard<std::mutex> guard(t.mutex());
      Error e = t.enterWriterMode();
      if (ok(e)) e = t.nextRecordNumber(&n);
      if (ok(e)) e = t.insert(Record("number", std::to_string(n)));
      s["number"] = "number" + std::to_string(n);
      const Error end = t.endOperation();
      return ok(e) ? end : e;
    });
  }

  void TearDown() override { platform::clearFaultPlan(); }
  // Runs stopAt for each way a machine can stop: it stops (the system's
  // cache reaches the disk), it loses power (only flushed writes stay), a
  // write is torn.
  void stopAtEveryPoint(const std::string& baseBytes, const State& base, const std::vector<Change>& changes) {
    for (const auto fault : {platform::FaultAction::kStop, platform::FaultAction::kPowerLoss,
                             platform::FaultAction::kTear}) {
      SCOPED_TRACE(fault == platform::FaultAction::kStop ? "stop" : fault == platform::FaultAction::kTear ? "torn write" : "power loss");
      stopAt(fault, baseBytes, base, changes);
    }
  }
  void stopAt(platform::FaultAction fault, const std::string& baseBytes, const State& base,
              const std::vector<Change>& changes);

  testing::TempDir dir_;
  std::string path_;
  State base_;
  std::string baseBytes_;
  std::vector<Change> changes_;
};

// Runs changes from baseBytes once for every write and flush they make,
// stopping the machine there, and checks what the file shows afterwards.
void CrashTest::stopAt(platform::FaultAction fault, const std::string& baseBytes, const State& base,
                       const std::vector<Change>& changes) {
  int pendingSeen = 0;
  for (long at = 1;; ++at) {
    SCOPED_TRACE("stop at write or flush " + std::to_string(at));
    testing::writeBytes(path_, baseBytes);
    std::vector<State> states{base};
    size_t committed = 0;
    // The stop fell in the second phase of a commit reported as done: its
    // log was durable, so its state is the one the file must show.
    bool stoppedAfterLog = false;
    {
      auto t = testing::openTable(path_);
      ASSERT_TRUE(t);
      platform::setFaultPlan({fault, at});
      for (const Change& change : changes) {
        State next = states.back();
        const Error e = change(*t, next);
        states.push_back(next);
        if (!ok(e)) break;
        committed = states.size() - 1;
        if (platform::faultStopped()) {
          stoppedAfterLog = true;
          break;
        }
      }
      // The machine stops: the file keeps what reached it, the handle goes
      // away without writing.
    }
    const bool stopped = platform::faultStopped();
    platform::clearFaultPlan();
    if (!stopped) {
      EXPECT_EQ(committed, changes.size());
      break;
    }
    const std::string crashed = testing::readBytes(path_);
    const bool pending = crashed.size() >= kHeaderSize && testing::headerOf(crashed).pendingLog();
    ASSERT_EQ(testing::joinProblems(verifyTableFile(path_)), "");
    EXPECT_EQ(testing::readBytes(path_), crashed) << "the verifier writes nothing";

    // A reader first: it sees a committed state and writes nothing.
    TableFileOptions readOnly;
    readOnly.readOnly = true;
    State seen;
    {
      auto reader = testing::openTable(path_, readOnly);
      ASSERT_TRUE(reader);
      Error e = Error::kOk;
      seen = testing::allRecords(*reader, &e);
      ASSERT_EQ(e, Error::kOk);
      ASSERT_EQ(reader->close(), Error::kOk);
    }
    EXPECT_EQ(testing::readBytes(path_), crashed) << "a reader never writes";
    const bool isOld = seen == states[committed];
    const bool isNew = committed + 1 < states.size() && seen == states[committed + 1];
    ASSERT_TRUE(isOld || isNew) << "after " << committed << " commits; old: " << diff(seen, states[committed])
                                << "; new: " << diff(seen, states.back());
    if (stoppedAfterLog) {
      EXPECT_TRUE(isOld) << "a commit reported as done stands";
    }
    if (pending) {
      ++pendingSeen;
      // Either the stop hit the second phase (the commit was reported done),
      // or the last flush of the first phase (reported failed, yet its log
      // and the header naming it had reached the file).
      EXPECT_TRUE(stoppedAfterLog ? isOld : isNew) << "a pending log holds the committed state";
    }

    // Then a writer: in shared mode its first access in writer mode replays
    // the log; in the other modes the open does.
    TableFileOptions mode;
    mode.share = at % 3 == 0 ? ShareMode::kDenyNone : at % 3 == 1 ? ShareMode::kDenyWrite : ShareMode::kExclusive;
    auto writer = testing::openTable(path_, mode);
    ASSERT_TRUE(writer);
    if (mode.share != ShareMode::kDenyNone) {
      EXPECT_FALSE(pendingOnDisk(path_));
    }
    {
      std::lock_guard<std::mutex> guard(writer->mutex());
      ASSERT_EQ(writer->enterWriterMode(), Error::kOk);
      Record r;
      bool found = false;
      ASSERT_EQ(writer->findExact(key(1), &r, &found), Error::kOk);
      ASSERT_EQ(writer->endOperation(), Error::kOk);
    }
    EXPECT_FALSE(pendingOnDisk(path_));
    EXPECT_EQ(diff(testing::allRecords(*writer), seen), "same");
    ASSERT_EQ(testing::putRecord(*writer, Record("after", "crash")), Error::kOk);
    ASSERT_EQ(writer->close(), Error::kOk);
    ASSERT_EQ(testing::joinProblems(verifyTableFile(path_)), "");
  }
  EXPECT_GT(pendingSeen, 0) << "some stops fall between the phases";
}

TEST_F(CrashTest, EveryStopLeavesTheOldOrTheNewState) { stopAtEveryPoint(baseBytes_, base_, changes_); }

TEST_F(CrashTest, TheFirstCommitOfANewFileIsSafeToo) {
  std::vector<Record> first;
  for (int i = 0; i < 30; ++i) first.push_back(Record(key(i), std::string(200 + 50 * i, 'f')));
  const std::vector<Change> changes{[first](TableFile& t, State& s) { return apply(t, s, first, {}); }, changes_[0]};
  stopAtEveryPoint("", State{}, changes);
}

// A commit of some hundred pages, whose writes go out joined in file order
// (pages placed anew, moved, and logged over the old ones), then a small one.
TEST_F(CrashTest, EveryStopInACommitOfManyPagesLeavesTheOldOrTheNewState) {
  std::mt19937 rng(7);
  std::vector<Record> many;
  for (int i = 0; i < 400; ++i) many.push_back(Record(key(200 + i), data(rng, 800 + rng() % 2400)));
  for (int i = 1; i < 120; i += 3) many.push_back(Record(key(i), data(rng, 1000 + rng() % 5000)));
  const std::vector<Change> changes{[many](TableFile& t, State& s) { return apply(t, s, many, {}); }, changes_[1]};
  stopAtEveryPoint(baseBytes_, base_, changes);
}

TEST_F(CrashTest, AFailedWriteIsReportedAndCommitsNothing) {
  for (long at = 1; at < 12; ++at) {
    SCOPED_TRACE(at);
    testing::writeBytes(path_, baseBytes_);
    auto t = testing::openTable(path_);
    State s = base_;
    platform::setFaultPlan({platform::FaultAction::kFail, at});
    const Error e = changes_[0](*t, s);
    platform::clearFaultPlan();
    EXPECT_EQ(e, fromSystemError(EIO));
    {
      std::lock_guard<std::mutex> guard(t->mutex());
      EXPECT_EQ(t->dirtyPageCount(), 0);
    }
    const State after = testing::allRecords(*t);
    EXPECT_TRUE(after == base_ || after == s) << diff(after, base_);
    ASSERT_EQ(t->close(), Error::kOk);
    EXPECT_EQ(testing::joinProblems(verifyTableFile(path_)), "");
  }
}

// A read that fails (EIO) ends its operation with check 2277 and changes
// nothing; the next operations read and write as before.
TEST_F(CrashTest, AFailedReadIsReportedAndChangesNothing) {
  bool anyFailed = false;
  for (long at = 1; at < 40; ++at) {
    SCOPED_TRACE(at);
    testing::writeBytes(path_, baseBytes_);
    auto t = testing::openTable(path_);
    State s = base_;
    platform::setFaultPlan({platform::FaultAction::kFailRead, at});
    Error seen = Error::kOk;
    const State first = testing::allRecords(*t, &seen);
    const Error e = changes_[0](*t, s);
    platform::clearFaultPlan();
    if (!ok(seen) || !ok(e)) {
      anyFailed = true;
      // A failed page read is check 2277; a failed header read the disk's EIO.
      for (const Error x : {seen, e}) {
        EXPECT_TRUE(ok(x) || x == Error::kFileSystemError || systemErrno(x) == EIO) << describeError(x);
      }
    }
    if (ok(seen)) {
      EXPECT_EQ(diff(first, base_), "same");
    }
    const State after = testing::allRecords(*t);
    EXPECT_TRUE(after == base_ || (ok(e) && after == s)) << diff(after, base_);
    ASSERT_EQ(t->close(), Error::kOk);
    EXPECT_EQ(testing::joinProblems(verifyTableFile(path_)), "");
  }
  EXPECT_TRUE(anyFailed);
}

// The disk stops making anything durable (every flush from the Nth
// operation on fails): a commit is reported done, failed with nothing
// stored, or as of unknown outcome, and each report is true of the file.
TEST_F(CrashTest, FlushesFailingForGoodGiveAnHonestOutcome) {
  int unknown = 0, failed = 0;
  for (long at = 1;; ++at) {
    SCOPED_TRACE(at);
    ASSERT_LT(at, 100);
    testing::writeBytes(path_, baseBytes_);
    State s = base_;
    Error e = Error::kOk;
    {
      auto t = testing::openTable(path_);
      platform::setFaultPlan({platform::FaultAction::kFailFlushes, at});
      e = changes_[0](*t, s);
      const bool fired = platform::faultOperationCount() >= at;
      const State now = testing::allRecords(*t);
      if (ok(e)) {
        EXPECT_EQ(diff(now, s), "same") << "a commit reported done stands";
      } else if (e == Error::kCommitOutcomeUnknown) {
        ++unknown;
        EXPECT_TRUE(now == base_ || now == s);
      } else {
        ++failed;
        EXPECT_EQ(diff(now, base_), "same") << describeError(e) << " yet the change stands";
      }
      platform::clearFaultPlan();
      if (!fired) break;
    }
    // What a later open finds agrees with the report.
    auto t = testing::openTable(path_);
    const State later = testing::allRecords(*t);
    if (ok(e)) {
      EXPECT_EQ(diff(later, s), "same");
    }
    if (!ok(e) && e != Error::kCommitOutcomeUnknown) {
      EXPECT_EQ(diff(later, base_), "same");
    }
    ASSERT_EQ(t->close(), Error::kOk);
  }
  EXPECT_GT(unknown, 0) << "the flush that makes the commit durable never failed";
  EXPECT_GT(failed, 0);
}

// Offsets inside the file of the base state.
struct Damage {
  const char* name;
  std::function<void(std::string*)> apply;
  Error openResult;  // of TableFile::open
  Check check;       // of the first read, when the open succeeds
};

TEST_F(CrashTest, DamagedFilesGiveAnErrorAndTheirCheck) {
  const FileHeader h = testing::headerOf(baseBytes_);
  const uint64_t root = pageOffset(PageNumber{h.root}).value;
  const Damage cases[] = {
      {"cut inside the header", [](std::string* b) { b->resize(300); }, Error::kInvalidDataFile, Check::kNone},
      {"cut inside the pages", [](std::string* b) { b->resize(b->size() / 2); }, Error::kOk, Check::kReadShort},
      {"flipped magic", [](std::string* b) { (*b)[0x0F] ^= 0x20; }, Error::kInvalidDataFile, Check::kNone},
      {"broken area map",
       [](std::string* b) { (*b)[0x20 + 4 * 3] = 0x7F; },  // start[3] far beyond end[3]
       Error::kOk, Check::kPageInNoArea},
      {"root outside the areas", [](std::string* b) { (*b)[0x1C + 2] = 0x70; }, Error::kOk, Check::kPageInNoArea},
      {"flipped stored size of the root", [root](std::string* b) { (*b)[root + 5] ^= 0x40; }, Error::kOk,
       Check::kPageSizeMismatch},
      {"flipped record count of the root", [root](std::string* b) { (*b)[root + 10] ^= 0x01; }, Error::kOk,
       Check::kEntriesOverrun},
      {"flipped level of the root", [root](std::string* b) { (*b)[root + 12] ^= 0x04; }, Error::kOk,
       Check::kEntriesOverrun},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = baseBytes_;
    c.apply(&bytes);
    testing::writeBytes(path_, bytes);
    EXPECT_FALSE(verifyTableFile(path_).empty());
    std::unique_ptr<TableFile> t;
    ASSERT_EQ(TableFile::open(path_, {}, &t), c.openResult);
    if (!t) continue;
    Error e = Error::kOk;
    testing::allRecords(*t, &e);
    EXPECT_EQ(e, Error::kFileSystemError);
    {
      std::lock_guard<std::mutex> guard(t->mutex());
      EXPECT_EQ(t->lastCheck(), c.check);
    }
    EXPECT_EQ(testing::putRecord(*t, Record("new", "")), Error::kFileSystemError);
    (void)t->close();  // cutting a damaged file fails too (check 1143)
  }
}

TEST_F(CrashTest, APendingLogRunningPastTheEndIsDiscarded) {
  // Stop right after the log is named in the header: the first commit's
  // pages and header copy are in the log, the header at 0 points at them.
  long at = 1;
  std::string crashed;
  for (;; ++at) {
    testing::writeBytes(path_, baseBytes_);
    {
      auto t = testing::openTable(path_);
      State s = base_;
      platform::setFaultPlan({platform::FaultAction::kStop, at});
      (void)changes_[0](*t, s);
    }
    platform::clearFaultPlan();
    crashed = testing::readBytes(path_);
    if (testing::headerOf(crashed).pendingLog()) break;
    ASSERT_LT(at, 1000);
  }
  const FileHeader h = testing::headerOf(crashed);
  crashed.resize(h.logEnd - 256);  // the log's last unit is gone
  testing::writeBytes(path_, crashed);
  EXPECT_NE(testing::joinProblems(verifyTableFile(path_)).find("unusable"), std::string::npos);

  TableFileOptions readOnly;
  readOnly.readOnly = true;
  auto reader = testing::openTable(path_, readOnly);
  EXPECT_EQ(diff(testing::allRecords(*reader), base_), "same") << "the old state stands";
  ASSERT_EQ(reader->close(), Error::kOk);
  EXPECT_EQ(testing::readBytes(path_), crashed);

  auto writer = testing::openTable(path_);
  ASSERT_EQ(testing::putRecord(*writer, Record("x", "y")), Error::kOk);
  State expected = base_;
  expected["x"] = "xy";
  EXPECT_EQ(diff(testing::allRecords(*writer), expected), "same");
  ASSERT_EQ(writer->close(), Error::kOk);
  EXPECT_EQ(testing::joinProblems(verifyTableFile(path_)), "");
}


// What another reader of the file finds on disk between the two phases of
// each commit: the old header at 0 naming the log, the changed pages that
// lie below the old end in the log, the others at home, and the new header
// as the log's last block.
TEST_F(CrashTest, TheFirstPhaseLeavesTheLogOnDiskAsLaidDown) {
  std::string bytes = baseBytes_;
  for (size_t i = 0; i < changes_.size(); ++i) {
    SCOPED_TRACE("change " + std::to_string(i));
    const FileHeader old = testing::headerOf(bytes);
    const uint64_t oldEnd = old.areas.logicalEnd();
    testing::writeBytes(path_, bytes);
    {
      auto t = testing::openTable(path_);
      State s;
      ASSERT_EQ(changes_[i](*t, s), Error::kOk);
    }
    const std::string done = testing::readBytes(path_);
    const FileHeader next = testing::headerOf(done);
    // The first stop that leaves a log named at 0 falls on the last flush.
    std::string pending;
    for (long at = 1; pending.empty(); ++at) {
      ASSERT_LT(at, 10000);
      testing::writeBytes(path_, bytes);
      {
        auto t = testing::openTable(path_);
        State s;
        platform::setFaultPlan({platform::FaultAction::kStop, at});
        (void)changes_[i](*t, s);
      }
      platform::clearFaultPlan();
      const std::string crashed = testing::readBytes(path_);
      if (testing::headerOf(crashed).pendingLog()) pending = crashed;
    }
    const FileHeader at0 = testing::headerOf(pending);
    std::string oldBlock = bytes.substr(0, kHeaderSize);
    std::string pendingBlock = pending.substr(0, kHeaderSize);
    oldBlock.replace(0x06, 8, 8, '\0');
    pendingBlock.replace(0x06, 8, 8, '\0');
    // The header at 0 is the one in memory when the commit began: the
    // number counter an operation advanced is in it already.
    EXPECT_EQ(at0.lastNumber, next.lastNumber);
    oldBlock.replace(0x14, 4, 4, '\0');
    pendingBlock.replace(0x14, 4, 4, '\0');
    EXPECT_EQ(pendingBlock, oldBlock) << "only log start and log end change at 0";
    EXPECT_EQ(at0.logStart, std::max(oldEnd, next.areas.logicalEnd()));

    std::map<uint64_t, std::string> logged;
    std::string copy;
    for (uint64_t pos = at0.logStart; pos < at0.logEnd;) {
      ASSERT_LE(pos + kUnit, pending.size());
      const uint32_t home = load32(pending.data() + pos);
      const uint32_t size = (load16(pending.data() + pos + 4) + kUnit - 1) / kUnit * kUnit;
      ASSERT_GT(size, 0u);
      if (home == 0) {
        EXPECT_EQ(pos + kHeaderSize, at0.logEnd) << "the header copy is the last block";
        copy = pending.substr(pos, kHeaderSize);
      } else {
        EXPECT_LT(home, oldEnd) << "only pages below the old end are logged";
        logged[home] = pending.substr(pos, size);
      }
      pos += size;
    }
    ASSERT_EQ(copy.size(), kHeaderSize);
    EXPECT_EQ(load16(copy.data() + 4), 0x200);
    const FileHeader c = testing::headerOf(copy);
    EXPECT_EQ(c.logStart, at0.logStart);
    EXPECT_EQ(c.logEnd, at0.logEnd) << "log end already past the copy itself";
    EXPECT_EQ(c.changeCounter, old.changeCounter + 1);
    EXPECT_EQ(c.root, next.root);
    EXPECT_EQ(c.areas, next.areas);
    EXPECT_EQ(next.changeCounter, old.changeCounter + 2);
    EXPECT_EQ(next.logStart, next.areas.logicalEnd());
    EXPECT_EQ(next.logEnd, next.logStart);

    // Every page of the new state, byte for byte: from the log, unchanged
    // below the old end, or already at its home beyond it.
    for (uint32_t a = 1; a < 60; ++a) {
      for (uint32_t p = next.areas.start[a]; p < next.areas.end[a]; p += a) {
        const uint64_t home = pageOffset(PageNumber{static_cast<int32_t>(p)}).value;
        const std::string want = done.substr(home, a * kUnit);
        if (home >= oldEnd) {
          EXPECT_EQ(pending.substr(home, a * kUnit), want) << "page " << p << " at home";
        } else if (auto it = logged.find(home); it != logged.end()) {
          EXPECT_EQ(it->second, want) << "page " << p << " in the log";
        } else {
          EXPECT_EQ(bytes.substr(home, a * kUnit), want) << "page " << p << " unchanged";
        }
      }
    }
    bytes = done;
  }
}

}  // namespace
}  // namespace kalvo::tablefile
