// Several processes share one table file in shared mode: writers insert
// groups of records in single operations while readers scan; every read and
// every write succeeds, and no scan sees half a group.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "tablefile/engine_test_util.h"
#include "tablefile/table_file.h"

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
      std::lock_guard<std::recursive_mutex> guard(t->mutex());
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
  for (size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << (i < kWriters ? "writer " : "reader ") << i;
  }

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

}  // namespace
}  // namespace kalvo::tablefile
