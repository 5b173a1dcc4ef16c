// Tests of the table operations over real table files: changes seen across
// processes (watch and hold), and commits that fail at every write and flush.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <filesystem>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/fault_file.h"
#include "platform/fileio.h"
#include "tablefile/open_table.h"
#include "tablefile/open_table_test_util.h"
#include "tablefile/records_test_util.h"
#include "tablefile/table_file.h"
#include "tablefile/verifier.h"

namespace kalvo::tablefile {
namespace {

using testing_util::Person;
using testing_util::peopleDecl;
using testing_util::TestTable;

class OpenTableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "kalvo_ops_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    decl_ = peopleDecl(dir_ + "/people");
    list_ = std::make_unique<TableFileList>(makeTableFileProvider());
  }
  void TearDown() override {
    platform::clearFaultPlan();
    list_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::unique_ptr<TestTable> opened(TableFileList* list) {
    auto t = std::make_unique<TestTable>(decl_, list);
    Error e = t->t.open(0x42);
    if (e == Error::kFileNotFound) {
      EXPECT_EQ(t->t.create(), Error::kOk);
      e = t->t.open(0x42);
    }
    EXPECT_EQ(e, Error::kOk);
    return t;
  }

  // Runs body in a child process with its own file list (so its own file
  // description and locks); returns the child's exit status.
  template <class Body>
  int inChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int status = 0;
      {
        TableFileList list(makeTableFileProvider());
        status = body(&list);
      }
      ::_exit(status);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  }

  // Everything a reader sees of the table: records in record order (with
  // memos) and the ids in both key orders.
  struct Content {
    std::vector<std::string> records;
    std::vector<int> byId, byName;
    bool operator==(const Content&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Content& c) {
      os << c.records.size() << " records, ids";
      for (int id : c.byId) os << ' ' << id;
      return os << "; " << c.byName.size() << " by name";
    }
  };
  Content content() {
    TableFileList list(makeTableFileProvider());
    TestTable t(decl_, &list);
    if (t.t.open(0x40) != Error::kOk) return Content{};
    return contentOf(&t);
  }
  static Content contentOf(TestTable* t) {
    Content c;
    EXPECT_EQ(t->t.setRecordOrder(), Error::kOk);
    while (t->t.next() == Error::kOk) c.records.push_back(t->record + "|" + t->memoText());
    c.byId = t->idsInKeyOrder(0);
    c.byName = t->idsInKeyOrder(1);
    return c;
  }

  std::string dir_;
  TableDecl decl_;
  std::unique_ptr<TableFileList> list_;
};

// The true-or-false table created in a new file through the operations, one
// record added with its memo, and the file read back record by record through
// the container: exactly the records of the file layout, and a sound file.
TEST_F(OpenTableFileTest, VernoExampleOnDiskHoldsExactlyTheListedRecords) {
  TableDecl decl = testing::vernoDecl();
  decl.fileName = dir_ + "/VERNO";
  std::string record(decl.recordLength, ' ');
  std::vector<std::string> memos;
  {
    OpenTable t(decl, record.data(), &memos, list_.get());
    ASSERT_EQ(t.create(), Error::kOk);
    ASSERT_EQ(t.open(0x42), Error::kOk);
    record = "\x03\x07" + platform::utf8ToAnsi("Да") + " \x01";
    std::string memo = platform::utf8ToAnsi("Да, ");
    while (memo.size() < 300) memo.push_back(static_cast<char>('a' + memo.size() % 26));
    memo.resize(1000, ' ');
    memos = {memo};
    ASSERT_EQ(t.add(), Error::kOk);
    EXPECT_EQ(t.pointer().value, 2u);
    ASSERT_EQ(t.close(), Error::kOk);
  }
  const auto expected = testing::vernoExampleRecords(memos[0]);

  std::unique_ptr<TableFile> file;
  TableFileOptions readOnly;
  readOnly.readOnly = true;
  ASSERT_EQ(TableFile::open(decl.fileName + ".TPS", readOnly, &file), Error::kOk);
  std::vector<Record> all;
  {
    std::lock_guard<std::mutex> guard(file->mutex());
    std::string from;
    Record r;
    bool found = false;
    while (ok(file->findNext(from, &r, &found)) && found) {
      all.push_back(r);
      from = std::string(r.key());
    }
    EXPECT_EQ(file->endOperation(), Error::kOk);
  }
  ASSERT_EQ(all.size(), expected.size());
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(testing::toHex(expected[i].first));
    EXPECT_EQ(testing::toHex(all[i].key()), testing::toHex(expected[i].first));
    EXPECT_EQ(testing::toHex(all[i].data()), testing::toHex(expected[i].second));
  }
  EXPECT_EQ(file->close(), Error::kOk);
  EXPECT_EQ(verifyTableFile(decl.fileName + ".TPS"), std::vector<std::string>{});
}

// Two users whose opens both found the file missing: the one that creates
// second keeps the table (and the records) the first made meanwhile, where
// a plain create replaces them.
TEST_F(OpenTableFileTest, CreatingAMissingTableKeepsOneMadeMeanwhile) {
  TestTable first(decl_, list_.get());
  TestTable second(decl_, list_.get());
  ASSERT_EQ(second.t.open(0x42), Error::kFileNotFound);
  ASSERT_EQ(first.t.createIfMissing(), Error::kOk);
  ASSERT_EQ(first.t.open(0x42), Error::kOk);
  ASSERT_EQ(first.add(Person{1, "kept"}), Error::kOk);
  ASSERT_EQ(first.add(Person{2, "kept too"}), Error::kOk);
  ASSERT_EQ(first.t.close(), Error::kOk);

  ASSERT_EQ(second.t.createIfMissing(), Error::kOk);
  ASSERT_EQ(second.t.open(0x42), Error::kOk);
  uint32_t count = 0;
  ASSERT_EQ(second.t.recordCount(&count), Error::kOk);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(second.t.close(), Error::kOk);

  ASSERT_EQ(second.t.create(), Error::kOk);  // the operation itself replaces
  ASSERT_EQ(second.t.open(0x42), Error::kOk);
  ASSERT_EQ(second.t.recordCount(&count), Error::kOk);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(second.t.close(), Error::kOk);
  EXPECT_EQ(verifyTableFile(decl_.fileName + ".TPS"), std::vector<std::string>{});
}

// Threads of one process, each with its own open table on one shared file,
// adding and reading in key order at the same time: every add lands once,
// every scan sees the key order intact, and the file stays sound.
TEST_F(OpenTableFileTest, ThreadsAddingAndScanningOneFileAtOnce) {
  EXPECT_EQ(opened(list_.get())->t.close(), Error::kOk);  // create the file once
  constexpr int kThreads = 4;
  constexpr int kAdds = 150;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([&, n] {
      auto t = opened(list_.get());
      for (int i = 0; i < kAdds; ++i) {
        const int id = n * 1000 + i;
        if (t->add(Person(id, "n" + std::to_string(id % 97), i % 7, "memo " + std::to_string(id))) !=
            Error::kOk)
          ++failures;
        if (i % 25 == 0) {
          const std::vector<int> ids = t->idsInKeyOrder(0);
          if (!std::is_sorted(ids.begin(), ids.end())) ++failures;
        }
      }
      if (t->t.close() != Error::kOk) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);

  auto t = opened(list_.get());
  const std::vector<int> ids = t->idsInKeyOrder(0);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kThreads * kAdds));
  for (int n = 0; n < kThreads; ++n)
    for (int i = 0; i < kAdds; ++i)
      EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), n * 1000 + i)) << n * 1000 + i;
  uint32_t count = 0;
  EXPECT_EQ(t->t.recordCount(&count), Error::kOk);
  EXPECT_EQ(count, static_cast<uint32_t>(kThreads * kAdds));
  EXPECT_EQ(t->t.close(), Error::kOk);
  EXPECT_EQ(verifyTableFile(decl_.fileName + ".TPS"), std::vector<std::string>{});
}

TEST_F(OpenTableFileTest, WatchAndHoldAcrossProcesses) {
  auto a = opened(list_.get());
  ASSERT_EQ(a->add(Person{1, "old", 0, "memo"}), Error::kOk);
  std::string pos;
  ASSERT_EQ(a->t.position(&pos), Error::kOk);
  a->t.watch();
  ASSERT_EQ(a->t.reread(pos), Error::kOk);

  // Another process changes the record.
  const int changed = inChild([&](TableFileList* list) {
    auto b = opened(list);
    if (b->t.reread(pos) != Error::kOk) return 1;
    b->set(Person{1, "theirs", 0, "memo"});
    if (b->t.put() != Error::kOk) return 2;
    return b->t.close() == Error::kOk ? 0 : 3;
  });
  ASSERT_EQ(changed, 0);
  a->set(Person{1, "mine"});
  EXPECT_EQ(a->t.put(), Error::kRecordChanged);
  ASSERT_EQ(a->t.reread(pos), Error::kOk);
  EXPECT_EQ(a->person().name, "theirs");

  // A hold here keeps the other process from holding, changing or deleting.
  a->t.hold(0);
  ASSERT_EQ(a->t.reread(pos), Error::kOk);
  const int refused = inChild([&](TableFileList* list) {
    auto b = opened(list);
    b->t.hold(0);
    if (b->t.reread(pos) != Error::kRecordHeld) return 1;
    if (b->t.reread(pos) != Error::kOk) return 2;
    b->set(Person{1, "blocked"});
    if (b->t.put() != Error::kAccessDenied) return 3;
    if (b->t.deleteRecord() != Error::kRecordNotAvailable) return 4;
    return 0;
  });
  EXPECT_EQ(refused, 0);
  ASSERT_EQ(a->t.release(), Error::kOk);
  const int allowed = inChild([&](TableFileList* list) {
    auto b = opened(list);
    b->t.hold(0);
    return b->t.reread(pos) == Error::kOk ? 0 : 1;
  });
  EXPECT_EQ(allowed, 0);
}

TEST_F(OpenTableFileTest, TransactionFailingAtAnyWriteLeavesTheFileAsBefore) {
  const std::string file = dir_ + "/people.TPS";
  const std::string snapshot = dir_ + "/snapshot";
  {
    auto t = opened(list_.get());
    for (int id = 1; id <= 30; ++id)
      ASSERT_EQ(t->add(Person{id, "n" + std::to_string(id % 7), id % 5, std::string(300, 'm')}),
                Error::kOk);
  }
  list_ = std::make_unique<TableFileList>(makeTableFileProvider());
  std::filesystem::copy_file(file, snapshot);
  const Content before = content();
  ASSERT_EQ(before.records.size(), 30u);

  // One transaction: a delete, a put and forty adds. at = 0: without a fault.
  // *seen: what the same open table reads right after the commit.
  auto run = [&](long at, bool* fired, Content* seen) {
    auto t = opened(list_.get());
    EXPECT_EQ(t->t.beginTransaction(), Error::kOk);
    t->set(Person{5, ""});
    EXPECT_EQ(t->t.get(0), Error::kOk);
    EXPECT_EQ(t->t.deleteRecord(), Error::kOk);
    t->set(Person{6, ""});
    EXPECT_EQ(t->t.get(0), Error::kOk);
    t->set(Person{6, "changed", 1, std::string(700, 'c')});
    EXPECT_EQ(t->t.put(), Error::kOk);
    for (int id = 100; id < 140; ++id) EXPECT_EQ(t->add(Person{id, "added"}), Error::kOk);
    if (at > 0) platform::setFaultPlan({platform::FaultAction::kFail, at});
    const Error e = t->t.commitTransaction();
    *fired = at > 0 && platform::faultOperationCount() >= at;
    platform::clearFaultPlan();
    *seen = contentOf(t.get());
    (void)t->t.close();
    t.reset();
    list_ = std::make_unique<TableFileList>(makeTableFileProvider());
    return e;
  };
  auto restore = [&] {
    list_ = std::make_unique<TableFileList>(makeTableFileProvider());
    std::filesystem::copy_file(snapshot, file, std::filesystem::copy_options::overwrite_existing);
  };

  bool fired = false;
  Content seen;
  ASSERT_EQ(run(0, &fired, &seen), Error::kOk);
  const Content changed = content();
  ASSERT_NE(changed, before);
  EXPECT_EQ(seen, changed);
  // The fault points of the first phase come first and must fail, leaving
  // the old state. Once the first phase has made the log durable the change
  // is committed (the next access replays the log), so a fault in the
  // second phase must report success, and the open table that committed
  // must already read the new state, not what it believed it wrote.
  long failedPoints = 0, committedPoints = 0;
  for (long at = 1; at < 10000; ++at) {
    SCOPED_TRACE(at);
    restore();
    const Error e = run(at, &fired, &seen);
    if (!fired) break;  // the commit ran through before the fault point
    const Content after = content();
    if (e != Error::kOk) {
      EXPECT_EQ(committedPoints, 0) << "a fault after the log was durable failed the commit";
      EXPECT_EQ(after, before) << "commit failing at " << at << " with " << code(e) << " changed the file";
      EXPECT_EQ(seen, before);
      ++failedPoints;
    } else {
      EXPECT_EQ(after, changed);
      EXPECT_EQ(seen, changed);
      ++committedPoints;
    }
  }
  EXPECT_GT(failedPoints, 0);
  EXPECT_GT(committedPoints, 0);
}

}  // namespace
}  // namespace kalvo::tablefile
