// Several processes share one table file in shared mode: writers insert
// groups of records in single operations while readers scan; every read and
// every write succeeds, and no scan sees half a group. Readers that may
// answer from their cache without the reader slot see, in every operation,
// one whole committed state, never one older than a commit already done.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "tablefile/engine_test_util.h"
#include "tablefile/open_table_test_util.h"
#include "tablefile/table_file.h"
#include "tablefile/table_file_list.h"

namespace kalvo::tablefile {
namespace {

constexpr int kWriters = 4;
constexpr int kReaders = 2;
constexpr int kGroupsPerWriter = 15;
constexpr int kMaxAttempts = 3000;

std::string groupPrefix(int writer, int attempt) {
  char p[32];
  std::snprintf(p, sizeof p, "w%d-a%04d-", writer, attempt);
  return p;
}

// One writer: each attempt inserts 2..5 records and a count record in one
// operation; the outcome of every attempt goes to its log, one line each.
int runWriter(const std::string& path, const std::string& log, int writer) {
  std::mt19937 rng(static_cast<uint32_t>(writer * 7919 + 1));
  std::ofstream out(log);
  std::unique_ptr<TableFile> t;
  if (!ok(TableFile::open(path, {}, &t))) return 2;
  int done = 0;
  for (int attempt = 0; attempt < kMaxAttempts && done < kGroupsPerWriter; ++attempt) {
    const std::string prefix = groupPrefix(writer, attempt);
    const int n = 2 + static_cast<int>(rng() % 4);
    Error e = Error::kOk;
    {
      std::lock_guard<std::mutex> guard(t->mutex());
      e = t->enterWriterMode();
      for (int i = 0; i < n && ok(e); ++i) {
        e = t->insert(Record(prefix + "r" + std::to_string(i), std::string(rng() % 2000, 'a' + writer)));
      }
      if (ok(e)) e = t->insert(Record(prefix + "sum", std::to_string(n)));
      const Error end = t->endOperation();
      if (ok(e)) e = end;
    }
    out << attempt << ' ' << (ok(e) ? "ok" : "failed") << '\n' << std::flush;
    if (ok(e)) ++done;
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
  }
  (void)t->close();
  return done > 0 ? 0 : 3;
}

// One reader: every scan must show whole groups only.
int runReader(const std::string& path, int reader) {
  std::mt19937 rng(static_cast<uint32_t>(reader + 100));
  TableFileOptions options;
  options.readOnly = true;
  std::unique_ptr<TableFile> t;
  if (!ok(TableFile::open(path, options, &t))) return 2;
  int scans = 0;
  for (int i = 0; i < 300; ++i) {
    Error e = Error::kOk;
    const auto seen = testing::allRecords(*t, &e);
    if (!ok(e)) return 7;  // a lock conflict is waited out, never a failed read
    ++scans;
    std::map<std::string, int> members;
    std::map<std::string, int> sums;
    for (const auto& [key, bytes] : seen) {
      if (key.size() < 10 || key[0] != 'w') continue;
      const std::string prefix = key.substr(0, 9);
      if (key.substr(9) == "sum") {
        sums[prefix] = std::stoi(bytes.substr(key.size()));
      } else {
        ++members[prefix];
      }
    }
    for (const auto& [prefix, count] : members) {
      if (!sums.count(prefix) || sums[prefix] != count) return 4;  // a half-committed group
    }
    for (const auto& [prefix, sum] : sums) {
      if (members[prefix] != sum) return 4;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 1500));
  }
  (void)t->close();
  return scans > 0 ? 0 : 5;
}

// A child process never returns into the test framework.
template <typename F>
int inChild(F body) {
  try {
    return body();
  } catch (...) {
    return 6;
  }
}

// Waits for every child; the first `writers` of them are named writers in a
// failure, the rest readers.
void expectCleanExits(const std::vector<pid_t>& children, size_t writers) {
  for (size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << (i < writers ? "writer " : "reader ") << i;
  }
}

TEST(TableFileProcessTest, WritersAndReadersShareOneFile) {
  testing::TempDir dir;
  const std::string path = dir.path("SHARED.TPS");
  {
    auto t = testing::createTable(path);
    ASSERT_EQ(testing::putRecord(*t, Record("start", "")), Error::kOk);
    ASSERT_EQ(t->close(), Error::kOk);
  }
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(inChild([&] { return runWriter(path, dir.path("w" + std::to_string(w) + ".log"), w); }));
    children.push_back(pid);
  }
  for (int r = 0; r < kReaders; ++r) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(inChild([&] { return runReader(path, r); }));
    children.push_back(pid);
  }
  expectCleanExits(children, kWriters);

  auto t = testing::openTable(path);
  const auto records = testing::allRecords(*t);
  int succeeded = 0, failed = 0;
  for (int w = 0; w < kWriters; ++w) {
    std::ifstream in(dir.path("w" + std::to_string(w) + ".log"));
    int attempt = 0;
    std::string outcome;
    while (in >> attempt >> outcome) {
      const std::string prefix = groupPrefix(w, attempt);
      auto it = records.find(prefix + "sum");
      if (outcome == "ok") {
        ++succeeded;
        ASSERT_NE(it, records.end()) << prefix << " reported success";
        const int n = std::stoi(it->second.substr(it->first.size()));
        for (int i = 0; i < n; ++i) EXPECT_TRUE(records.count(prefix + "r" + std::to_string(i))) << prefix;
      } else {
        ++failed;
        EXPECT_EQ(it, records.end()) << prefix << " reported failure";
        EXPECT_FALSE(records.count(prefix + "r0")) << prefix;
      }
    }
  }
  EXPECT_EQ(succeeded, kWriters * kGroupsPerWriter);
  EXPECT_EQ(failed, 0) << "a lock conflict is waited out, never a lost change";
  ASSERT_EQ(t->close(), Error::kOk);
  EXPECT_EQ(testing::joinProblems(verifyTableFile(path)), "");
}

// Generations: one commit rewrites every record of the table with the next
// generation; record lengths change with it, so pages change size, move
// between areas and are rewritten at their homes.
constexpr int kGenerationRecords = 40;
constexpr int kGenerations = 300;
constexpr int kCacheReaders = 3;

std::string generationKey(int i) {
  char k[8];
  std::snprintf(k, sizeof k, "k%02d", i);
  return k;
}

std::string generationData(int generation, int i) {
  char g[16];
  std::snprintf(g, sizeof g, "%08d", generation);
  return g + std::string(600 + (generation * 37 + i * 11) % 400, static_cast<char>('a' + (generation + i) % 26));
}

// The generation a record shows, or -1 when its bytes are not those its
// generation writes (a page of another state, a torn page).
int generationOf(const Record& r, int i) {
  if (r.key() != generationKey(i) || r.data().size() < 8) return -1;
  const int g = std::stoi(std::string(r.data().substr(0, 8)));
  return r.data() == generationData(g, i) ? g : -1;
}

int runGenerationWriter(const std::string& path, std::atomic<int>* committed) {
  std::mt19937 rng(5);
  std::unique_ptr<TableFile> t;
  if (!ok(TableFile::open(path, {}, &t))) return 2;
  for (int g = 1; g <= kGenerations; ++g) {
    Error e = Error::kOk;
    {
      std::lock_guard<std::mutex> guard(t->mutex());
      e = t->enterWriterMode();
      for (int i = 0; i < kGenerationRecords && ok(e); ++i) {
        e = t->replace(Record(generationKey(i), generationData(g, i)));
      }
      const Error end = t->endOperation();
      if (ok(e)) e = end;
    }
    if (!ok(e)) return 3;
    committed->store(g);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
  }
  return ok(t->close()) ? 0 : 4;
}

// Each operation reads the records, by find-next or by exact keys, and runs
// again from the start when the store says the state moved. Two of every
// four read only the first few, so that the next one starts in the cache
// and then needs pages it lacks.
int runGenerationReader(const std::string& path, int reader, const std::atomic<int>* committed) {
  std::mt19937 rng(static_cast<uint32_t>(reader + 300));
  TableFileOptions options;
  options.readOnly = reader % 2 == 1;
  std::unique_ptr<TableFile> t;
  if (!ok(TableFile::open(path, options, &t))) return 2;
  int last = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int op = 0; last < kGenerations; ++op) {
    if (std::chrono::steady_clock::now() > deadline) return 10;
    const int floor = committed->load();
    std::lock_guard<std::mutex> guard(t->mutex());
    t->mayRestartReads();
    std::vector<int> seen;
    Error e = Error::kStateMoved;
    for (int run = 0; run < 2 && e == Error::kStateMoved; ++run) {
      seen.clear();
      e = Error::kOk;
      const bool byKey = (op + run) % 3 == 2;
      Record r;
      bool found = true;
      const int count = op % 4 < 2 ? 5 : kGenerationRecords;
      for (int i = 0; ok(e) && i < count; ++i) {
        e = byKey ? t->findExact(generationKey(i), &r, &found)
                  : t->findNext(i == 0 ? std::string("") : generationKey(i - 1), &r, &found);
        if (ok(e)) seen.push_back(found ? generationOf(r, i) : -1);
      }
    }
    const Error end = t->endOperation();
    if (!ok(e) || !ok(end)) return 5;
    for (int g : seen) {
      if (g != seen[0]) return 6;  // two states, or a record of none
    }
    if (seen[0] < floor) return 7;  // older than a commit that had returned
    if (seen[0] < last) return 8;   // an older state after a newer one
    last = seen[0];
    if (op % 4 == 1 || rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1000));
  }
  return ok(t->close()) ? 0 : 9;
}

TEST(TableFileProcessTest, ReadersAnsweringFromTheirCacheSeeOneWholeCommittedState) {
  testing::TempDir dir;
  const std::string path = dir.path("GENERATIONS.TPS");
  {
    auto t = testing::createTable(path);
    std::lock_guard<std::mutex> guard(t->mutex());
    ASSERT_EQ(t->enterWriterMode(), Error::kOk);
    for (int i = 0; i < kGenerationRecords; ++i)
      ASSERT_EQ(t->insert(Record(generationKey(i), generationData(0, i))), Error::kOk);
    ASSERT_EQ(t->endOperation(), Error::kOk);
    ASSERT_EQ(t->close(), Error::kOk);
  }
  void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* committed = new (shared) std::atomic<int>(0);
  std::vector<pid_t> children;
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) ::_exit(inChild([&] { return runGenerationWriter(path, committed); }));
  children.push_back(writer);
  for (int r = 0; r < kCacheReaders; ++r) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(inChild([&] { return runGenerationReader(path, r, committed); }));
    children.push_back(pid);
  }
  expectCleanExits(children, 1);
  ::munmap(shared, sizeof(std::atomic<int>));
  EXPECT_EQ(testing::joinProblems(verifyTableFile(path)), "");
}

// A reader that answers from its cache, when the file is cut to nothing
// under it (by anything but a commit): its next read neither crashes nor
// answers from the cache; the file reads as a new, empty one.
TEST(TableFileProcessTest, AReaderOfAFileCutToNothingReadsItAsNew) {
  testing::TempDir dir;
  const std::string path = dir.path("CUT.TPS");
  {
    auto t = testing::createTable(path);
    ASSERT_EQ(testing::putRecord(*t, Record("k", "v")), Error::kOk);
    ASSERT_EQ(t->close(), Error::kOk);
  }
  std::unique_ptr<TableFile> t;
  ASSERT_EQ(TableFile::open(path, {}, &t), Error::kOk);
  auto read = [&](bool* found) {
    std::lock_guard<std::mutex> guard(t->mutex());
    t->mayRestartReads();
    Record r;
    Error e = t->findNext("", &r, found);
    const Error end = t->endOperation();
    return ok(e) ? end : e;
  };
  bool found = false;
  for (int i = 0; i < 3; ++i) {  // the later ones from the cache alone
    ASSERT_EQ(read(&found), Error::kOk);
    ASSERT_TRUE(found);
  }
  std::filesystem::resize_file(path, 0);
  EXPECT_EQ(read(&found), Error::kOk);
  EXPECT_FALSE(found);
  EXPECT_EQ(t->close(), Error::kOk);
}

// The same through the table operations: a writer process rewrites every
// person's name and memo with the next generation in one transaction, and
// reader processes read in record order and in both key orders, one record
// per operation; each record read and its memo are of one generation, never
// older than a transaction already committed.
constexpr int kPeople = 30;
constexpr int kPeopleGenerations = 300;

std::string generationName(int g) {
  char n[8];
  std::snprintf(n, sizeof n, "g%04d", g);
  return n;
}

TEST(TableFileProcessTest, TableReadsSeeOneCommittedStatePerOperation) {
  testing::TempDir dir;
  const TableDecl decl = testing_util::peopleDecl(dir.path("people"));
  auto memoOf = [](int g, int id) { return generationName(g) + "-" + std::to_string(id) + std::string(200, 'm'); };
  {
    TableFileList list(makeTableFileProvider());
    testing_util::TestTable t(decl, &list);
    ASSERT_EQ(t.t.create(), Error::kOk);
    ASSERT_EQ(t.t.open(0x42), Error::kOk);
    for (int id = 1; id <= kPeople; ++id)
      ASSERT_EQ(t.add(testing_util::Person{id, generationName(0), 0, memoOf(0, id)}), Error::kOk);
    ASSERT_EQ(t.t.close(), Error::kOk);
  }
  void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* committed = new (shared) std::atomic<int>(0);
  auto writer = [&] {
    TableFileList list(makeTableFileProvider());
    testing_util::TestTable t(decl, &list);
    if (t.t.open(0x42) != Error::kOk) return 2;
    for (int g = 1; g <= kPeopleGenerations; ++g) {
      if (t.t.beginTransaction() != Error::kOk) return 3;
      for (int id = 1; id <= kPeople; ++id) {
        t.set(testing_util::Person{id, "", 0, ""});
        if (t.t.get(0) != Error::kOk) return 4;
        t.set(testing_util::Person{id, generationName(g), 0, memoOf(g, id)});
        if (t.t.put() != Error::kOk) return 5;
      }
      if (t.t.commitTransaction() != Error::kOk) return 6;
      committed->store(g);
    }
    return t.t.close() == Error::kOk ? 0 : 7;
  };
  auto reader = [&](int r) {
    TableFileList list(makeTableFileProvider());
    testing_util::TestTable t(decl, &list);
    if (t.t.open(0x40) != Error::kOk) return 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int last = 0;
    for (int scan = r; last < kPeopleGenerations; ++scan) {
      if (std::chrono::steady_clock::now() > deadline) return 10;
      const int order = scan % 3 - 1;  // record order, then each key's
      if ((order < 0 ? t.t.setRecordOrder() : t.t.setKeyOrder(order)) != Error::kOk) return 3;
      for (;;) {
        const int floor = committed->load();
        const Error e = t.t.next();
        if (e == Error::kRecordNotAvailable) break;
        if (e != Error::kOk) return 4;
        const testing_util::Person p = t.person();
        if (p.name.size() != 5 || p.name[0] != 'g') return 5;
        const int g = std::stoi(p.name.substr(1));
        if (t.memoText() != memoOf(g, p.id)) return 6;  // record and memo of two states
        if (g < floor) return 7;                        // older than a committed transaction
        if (g < last && order < 0) return 8;            // an older state after a newer one
        last = std::max(last, g);
      }
    }
    return t.t.close() == Error::kOk ? 0 : 9;
  };
  std::vector<pid_t> children;
  const pid_t w = ::fork();
  ASSERT_GE(w, 0);
  if (w == 0) ::_exit(inChild(writer));
  children.push_back(w);
  for (int r = 0; r < 3; ++r) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(inChild([&] { return reader(r); }));
    children.push_back(pid);
  }
  expectCleanExits(children, 1);
  ::munmap(shared, sizeof(std::atomic<int>));
  EXPECT_EQ(testing::joinProblems(verifyTableFile(decl.fileName + ".TPS")), "");
}

}  // namespace
}  // namespace kalvo::tablefile
