// Several processes on one data folder through the data access layer, as
// several copies of the program would be: readers scan a bank of 900
// statements in key order and read single records again by position, while
// writers add statements one at a time and in transactions and change them
// in transactions. Every read and every write succeeds, no message is shown,
// every write that answered success is in the file afterwards, and the file
// is sound. A second run kills a writer in the middle of a commit.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "dictionary/data_access.h"
#include "dictionary/data_access_test_util.h"
#include "platform/fault_file.h"
#include "platform/fileio.h"
#include "tablefile/file_header.h"
#include "tablefile/verifier.h"

namespace kalvo::dictionary {
namespace {

using tablefile::Error;
using testutil::RecordingPresenter;

constexpr const char* kDa = "\xE4\xE0";  // "да"
constexpr int kBankSize = 900;
// Exit status of a child that found every step sound.
constexpr int kChildOk = 0;

// Topic and item of the bank's statement i (0-based): topics 1 to 9.
int topicOf(int i) { return 1 + i / 100; }
int itemOf(int i) { return i % 100; }

std::string memoFor(int topic, int item, int version) {
  return version == 0 ? "statement " + std::to_string(topic) + "-" + std::to_string(item)
                      : "changed " + std::to_string(topic) + "-" + std::to_string(item) + " #" +
                            std::to_string(version);
}

// Whether the memo belongs to the statement with this topic and item (a read
// that mixed two records or two states fails this).
bool memoMatches(const std::string& memo, int topic, int item) {
  const std::string tail = " " + std::to_string(topic) + "-" + std::to_string(item);
  if (memo == "statement" + tail) return true;
  const std::string changed = "changed" + tail + " #";
  return memo.compare(0, changed.size(), changed) == 0 && memo.size() > changed.size();
}

std::string memoNow() {
  const std::string m = memoText(FileId::kVerno);
  return trimmedText(m.data(), m.size());
}

class SharingTest : public ::testing::Test {
 protected:
  SharingTest() {
    char pattern[] = "/tmp/kalvo-share-XXXXXX";
    dir_ = mkdtemp(pattern);
    presenter_.install();
  }
  ~SharingTest() override {
    disposeManagers();
    presenter_.uninstall();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  FileManager& verno() { return fileManager(FileId::kVerno); }
  std::string log(const std::string& name) const { return dir_ + "/" + name + ".log"; }

  Answer addVerno(int topic, int item, const std::string& memo) {
    clearRecordBuffer(FileId::kVerno);
    vernoRecord().numgr = static_cast<uint8_t>(topic);
    vernoRecord().nump = static_cast<uint8_t>(item);
    setText(vernoRecord().otvet, 3, kDa);
    setMemoText(FileId::kVerno, memo);
    return verno().add();
  }

  // The bank of kBankSize statements, added in one transaction, closed.
  void makeBank() {
    initialiseManagers(DataOptions{dir_, nullptr});
    ASSERT_EQ(verno().open(), Error::kOk);
    ASSERT_EQ(verno().beginTransaction(), Error::kOk);
    for (int i = 0; i < kBankSize; ++i) {
      ASSERT_EQ(addVerno(topicOf(i), itemOf(i), memoFor(topicOf(i), itemOf(i), 0)), Answer::kDone);
    }
    ASSERT_EQ(verno().commitTransaction(), Error::kOk);
    ASSERT_EQ(verno().close(), Error::kOk);
    disposeManagers();  // no child shares this process's open file
  }

  // Starts body in a child process with managers of its own; the child's
  // status is body's result, or 90 when a message was shown.
  pid_t start(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    initialiseManagers(DataOptions{dir_, nullptr});
    presenter_.log.clear();
    int status = verno().open() == Error::kOk ? body() : 80;
    if (verno().close() != Error::kOk && status == kChildOk) status = 81;
    if (status == kChildOk && !presenter_.log.captions().empty()) status = 90;
    if (status == 90) {
      for (const std::string& t : presenter_.log.texts()) std::fprintf(stderr, "message: %s\n", t.c_str());
    }
    disposeManagers();
    std::_Exit(status);
  }

  // A reader: rounds of one scan of the whole bank in key order and single
  // reads again, by position, of records seen in the scan.
  int reader(int rounds, int seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    size_t lastCount = 0;
    for (int round = 0; round < rounds; ++round) {
      if (verno().setKeyOrder(kNumgrKey) != Error::kOk) return 10;
      std::vector<std::string> positions;
      std::vector<std::pair<int, int>> items;
      int lastTopic = -1, lastItem = -1;
      size_t count = 0;
      for (Error e = verno().next(); e != Error::kRecordNotAvailable; e = verno().next()) {
        if (e != Error::kOk) {
          std::fprintf(stderr, "reader: next gave %d after %zu records\n", tablefile::code(e), count);
          return 11;
        }
        const int topic = vernoRecord().numgr, item = vernoRecord().nump;
        if (topic < lastTopic || (topic == lastTopic && item < lastItem)) return 12;
        if (!memoMatches(memoNow(), topic, item)) return 13;
        lastTopic = topic;
        lastItem = item;
        ++count;
        if (rng() % 97 == 0) {
          std::string position;
          if (verno().position(&position) != Error::kOk) return 14;
          positions.push_back(position);
          items.emplace_back(topic, item);
        }
      }
      if (count < kBankSize || count < lastCount) return 15;  // records only come
      lastCount = count;
      for (size_t i = 0; i < positions.size(); ++i) {
        const Error e = verno().reread(positions[i]);
        if (e != Error::kOk) {
          std::fprintf(stderr, "reader: reread gave %d\n", tablefile::code(e));
          return 16;
        }
        if (vernoRecord().numgr != items[i].first || vernoRecord().nump != items[i].second) return 17;
        if (!memoMatches(memoNow(), items[i].first, items[i].second)) return 18;
      }
    }
    return kChildOk;
  }

  // A writer adding statements of its topic one at a time; each success is
  // logged before the next add.
  int adder(const std::string& logName, int topic, int from, int to) {
    std::ofstream out(log(logName), std::ios::app);
    for (int item = from; item < to; ++item) {
      if (addVerno(topic, item, memoFor(topic, item, 0)) != Answer::kDone) return 20;
      out << "add " << topic << ' ' << item << ' ' << 0 << std::endl;
    }
    return kChildOk;
  }

  // A writer in transactions: batches of adds of its topic, and changes of
  // the statements of topic 1, each read under watch and changed through
  // the relation manager.
  int transactor(const std::string& logName, int topic, int batches) {
    std::ofstream out(log(logName), std::ios::app);
    int version = 0;
    for (int b = 0; b < batches; ++b) {
      if (verno().beginTransaction() != Error::kOk) return 30;
      for (int j = 0; j < 8; ++j) {
        if (addVerno(topic, b * 8 + j, memoFor(topic, b * 8 + j, 0)) != Answer::kDone) return 31;
      }
      if (verno().commitTransaction() != Error::kOk) return 32;
      for (int j = 0; j < 8; ++j) out << "add " << topic << ' ' << b * 8 + j << ' ' << 0 << '\n';
      out << std::flush;

      // Change two statements of topic 1: find them in key order.
      for (int c = 0; c < 2; ++c) {
        const int item = (b * 2 + c) % 100;
        clearRecordBuffer(FileId::kVerno);
        vernoRecord().numgr = 1;
        vernoRecord().nump = static_cast<uint8_t>(item);
        if (verno().setKeyOrderFromValue(kNumgrKey) != Error::kOk) return 33;
        if (verno().next() != Error::kOk) return 34;
        if (vernoRecord().numgr != 1 || vernoRecord().nump != item) return 35;
        std::string position;
        if (verno().position(&position) != Error::kOk) return 36;
        verno().watch();
        if (verno().reread(position) != Error::kOk) return 37;
        ++version;
        setMemoText(FileId::kVerno, memoFor(1, item, version));
        if (relationManager(FileId::kVerno).update() != Answer::kDone) return 38;
        out << "change 1 " << item << ' ' << version << std::endl;
      }
    }
    return kChildOk;
  }

  // Every statement in record order: (topic, item) -> memo; fails the test
  // on a duplicate.
  std::map<std::pair<int, int>, std::string> contents() {
    std::map<std::pair<int, int>, std::string> seen;
    EXPECT_EQ(verno().setRecordOrder(), Error::kOk);
    Error e;
    while ((e = verno().next()) == Error::kOk) {
      const bool fresh = seen.emplace(std::pair{vernoRecord().numgr, vernoRecord().nump}, memoNow()).second;
      EXPECT_TRUE(fresh) << "twice: " << int(vernoRecord().numgr) << "-" << int(vernoRecord().nump);
    }
    EXPECT_EQ(e, Error::kRecordNotAvailable);
    return seen;
  }

  // Checks the file against the writers' logs.
  void expectLogged(const std::vector<std::string>& logs, size_t extraAllowed) {
    initialiseManagers(DataOptions{dir_, nullptr});
    ASSERT_EQ(verno().open(), Error::kOk);
    const auto seen = contents();
    std::map<std::pair<int, int>, std::string> expected;
    for (int i = 0; i < kBankSize; ++i) expected[{topicOf(i), itemOf(i)}] = memoFor(topicOf(i), itemOf(i), 0);
    for (const std::string& name : logs) {
      std::ifstream in(log(name));
      std::string what;
      int topic, item, version;
      while (in >> what >> topic >> item >> version) expected[{topic, item}] = memoFor(topic, item, version);
    }
    for (const auto& [key, memo] : expected) {
      auto it = seen.find(key);
      ASSERT_NE(it, seen.end()) << "lost: " << key.first << "-" << key.second;
      EXPECT_EQ(it->second, memo) << key.first << "-" << key.second;
    }
    EXPECT_LE(seen.size(), expected.size() + extraAllowed);
    uint32_t count = 0;
    EXPECT_EQ(verno().recordCount(&count), Error::kOk);
    EXPECT_EQ(count, seen.size()) << "the statistics count every record";
    ASSERT_EQ(verno().close(), Error::kOk);
    disposeManagers();
    std::vector<std::string> problems = tablefile::verifyTableFile(dir_ + "/VERNO.TPS");
    std::string joined;
    for (const std::string& p : problems) joined += p + "\n";
    EXPECT_EQ(joined, "");
  }

  tablefile::FileHeader headerOnDisk() const {
    std::ifstream in(dir_ + "/VERNO.TPS", std::ios::binary);
    std::string bytes(tablefile::kHeaderSize, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    tablefile::FileHeader h;
    EXPECT_EQ(tablefile::FileHeader::decode(bytes, &h), Error::kOk);
    return h;
  }

  static int wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_;
  RecordingPresenter presenter_;
};

TEST_F(SharingTest, ReadersAndWritersOnOneBankAllSucceed) {
  makeBank();
  struct Child {
    const char* what;
    pid_t pid;
  };
  std::vector<Child> children;
  for (int r = 0; r < 3; ++r) children.push_back({"reader", start([&, r] { return reader(12, r); })});
  children.push_back({"adder 20", start([&] { return adder("a20", 20, 0, 40); })});
  children.push_back({"adder 21", start([&] { return adder("a21", 21, 0, 40); })});
  children.push_back({"transactions", start([&] { return transactor("t30", 30, 6); })});
  for (const Child& c : children) EXPECT_EQ(wait(c.pid), kChildOk) << c.what;
  expectLogged({"a20", "a21", "t30"}, 0);
}

TEST_F(SharingTest, AWriterKilledInItsCommitHoldsNobodyUp) {
  makeBank();
  struct Gate {
    Gate() { EXPECT_EQ(pipe(fds), 0); }
    ~Gate() {
      close(fds[0]);
      close(fds[1]);
    }
    int fds[2];
  } victimGone;
  std::vector<pid_t> readers;
  for (int r = 0; r < 2; ++r) readers.push_back(start([&, r] { return reader(10, 10 + r); }));
  const pid_t adder = start([&] {
    int status = this->adder("a20", 20, 0, 20);
    char c;
    if (status == kChildOk && read(victimGone.fds[0], &c, 1) != 1) status = 21;
    // Now the victim's commit is cut off: this writer replays its log.
    if (status == kChildOk) status = this->adder("a20", 20, 20, 40);
    return status;
  });
  const pid_t victim = start([&] {
    // Two adds tell how many writes and flushes an add takes; the third ends
    // the process at the first write after the log is durable and named.
    if (this->adder("v40", 40, 0, 2) != kChildOk) return 40;
    const long before = platform::faultOperationCount();
    if (this->adder("v40", 40, 2, 3) != kChildOk) return 41;
    const long perAdd = platform::faultOperationCount() - before;
    platform::setFaultPlan({platform::FaultAction::kExit, perAdd / 2 + 1});
    (void)this->adder("v40", 40, 3, 4);
    return 42;  // not reached: the fault plan ends the process
  });
  EXPECT_EQ(wait(victim), platform::kFaultExitStatus) << "the victim died in its commit";
  // Nobody has written since: the readers only read (through the log), the
  // adder waits at its gate. A log left pending holds a committed change.
  const bool pending = headerOnDisk().pendingLog();
  RecordProperty("log_left_pending", pending ? 1 : 0);
  EXPECT_EQ(write(victimGone.fds[1], "x", 1), 1);
  EXPECT_EQ(wait(adder), kChildOk) << "adder";
  for (pid_t r : readers) EXPECT_EQ(wait(r), kChildOk) << "reader";
  EXPECT_FALSE(headerOnDisk().pendingLog()) << "the next writer finished the cut commit";
  if (pending) {
    // Committed before the cut: it must be there, once.
    std::ofstream(log("v40"), std::ios::app) << "add 40 3 0" << std::endl;
    expectLogged({"a20", "v40"}, 0);
  } else {
    // Cut before its log was named, or after its second phase ended: there
    // once or not at all.
    expectLogged({"a20", "v40"}, 1);
  }
}

}  // namespace
}  // namespace kalvo::dictionary
