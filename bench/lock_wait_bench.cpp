// What waiting out lock conflicts costs as readers grow: one writer process
// adds statements to a bank of 900, one operation (and commit) each, while
// 0, 1, 3 or 8 reader processes read single statements by record number as
// fast as they can. Prints, per number of readers, the median and worst
// time of the writer's adds (its commit waits for the readers in their
// operations) and of the readers' reads (a read waits while a commit runs).
//
//   build/bench/lock_wait_bench [--adds N] [--dir DIR]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/record_layouts.h"
#include "tablefile/open_table.h"
#include "tablefile/table_file_list.h"

namespace {

using Clock = std::chrono::steady_clock;
using kalvo::tablefile::Error;
using kalvo::tablefile::OpenTable;

// The readers' record numbers and the writer's first new statement both follow from this count, so
// the bank must hold exactly this many records before any reader starts.
constexpr int kBank = 900;

// One process's handle on the table. The OpenTable gets pointers to record and memos, so a Table
// must stay where it was built and record must not be resized. decl stands before record, whose
// size comes from it, and table stands last so that it is destroyed before the buffers.
struct Table {
  explicit Table(const std::string& dir)
      : decl(kalvo::dictionary::tableDecl(kalvo::dictionary::FileId::kVerno)), record(decl.recordLength) {
    decl.fileName = dir + "/" + decl.fileName;
    kalvo::dictionary::clearRecord(kalvo::dictionary::FileId::kVerno, record.data());
    table = std::make_unique<OpenTable>(decl, record.data(), &memos);
  }
  kalvo::tablefile::TableDecl decl;
  std::vector<char> record;
  std::vector<std::string> memos;
  std::unique_ptr<OpenTable> table;
};

// Statement i becomes a numgr from 1 to 9 and a nump from 0 to 99: 250 gives 3 and 50. The pairs
// repeat after 900, so the writer's first add, i = 900, has the pair of i = 0 (1 and 0) and
// differs in its memo text.
void fill(Table& t, int i) {
  auto* r = reinterpret_cast<kalvo::dictionary::VernoRecord*>(t.record.data());
  r->numgr = static_cast<uint8_t>(1 + i / 100 % 9);
  r->nump = static_cast<uint8_t>(i % 100);
  std::memcpy(r->otvet, "\xE4\xE0 ", 3);
  t.memos.assign(1, "statement number " + std::to_string(i) + " of the bank, long enough to be a real one");
}

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
  double median = 0, worst = 0;
  size_t count = 0;
};

// Sorts its own copy. With an even count the median is the upper of the two middle values, v[150]
// of 300; no samples give zeros.
Figures figures(std::vector<double> v) {
  Figures f;
  f.count = v.size();
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  f.median = v[v.size() / 2];
  f.worst = v.back();
  return f;
}

// The result is false in every case, so that makeBank can report and return in one statement.
bool fail(const char* what, Error e) {
  std::fprintf(stderr, "lock_wait_bench: %s: error %d\n", what, kalvo::tablefile::code(e));
  return false;
}

// The table is closed again before main forks, so no reader inherits an open handle.
bool makeBank(const std::string& dir) {
  Table t(dir);
  if (Error e = t.table->create(); e != Error::kOk) return fail("create", e);
  if (Error e = t.table->open(0x42); e != Error::kOk) return fail("open", e);
  if (Error e = t.table->stream(); e != Error::kOk) return fail("stream", e);
  for (int i = 0; i < kBank; ++i) {
    fill(t, i);
    if (Error e = t.table->add(); e != Error::kOk) return fail("add", e);
  }
  if (Error e = t.table->flush(); e != Error::kOk) return fail("flush", e);
  return t.table->close() == Error::kOk;
}

// A reader until the stop file appears; writes its read times (us) to out.
int reader(const std::string& dir, const std::string& stop, int fd, unsigned seed) {
  Table t(dir);
  if (t.table->open(0x42) != Error::kOk) return 2;
  std::vector<double> times;
  unsigned n = seed;
  while (!std::filesystem::exists(stop)) {
    // Unsigned arithmetic wraps, which this generator relies on. Its low bits repeat after short
    // cycles, hence the shift by 8 below.
    n = n * 1103515245u + 12345u;
    const auto start = Clock::now();
    // Picks records 2 to 901, the bank alone and none of the writer's adds. Seed 1 gives n =
    // 1103527590, then 4310654 % 900 = 554, so record 556. A number without a record would end the
    // reader with 3.
    const Error e = t.table->get(kalvo::tablefile::RecordNumber{2 + (n >> 8) % kBank});
    times.push_back(us(Clock::now() - start));
    if (e != Error::kOk) return 3;
  }
  (void)t.table->close();
  // The times go out in one piece at the end, so writing them never falls between two reads.
  const size_t bytes = times.size() * sizeof(double);
  return write(fd, times.data(), bytes) == static_cast<ssize_t>(bytes) ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  int adds = 300;
  std::string base = "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--adds") == 0) adds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) base = argv[i + 1];
  }
  std::printf("| readers | adds | add median | add worst | reads | read median | read worst |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (int readers : {0, 1, 3, 8}) {
    // A fresh directory per row gives each number of readers a bank of 900 and no stop file left
    // from the row before.
    std::string dir = base + "/kalvo-lockbench-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return 1;
    if (!makeBank(dir)) return 1;
    const std::string stop = dir + "/stop";
    std::vector<std::pair<pid_t, int>> children;
    for (int r = 0; r < readers; ++r) {
      char name[] = "/tmp/kalvo-lockbench-times-XXXXXX";
      const int fd = mkstemp(name);
      // The file lives on through the descriptor, which the child inherits, and vanishes once both
      // processes have closed it.
      unlink(name);
      const pid_t pid = fork();
      // _Exit runs none of the parent's exit handlers and flushes none of its copied stdio
      // buffers.
      if (pid == 0) std::_Exit(reader(dir, stop, fd, static_cast<unsigned>(r * 7919 + 1)));
      children.emplace_back(pid, fd);
    }
    std::vector<double> addTimes;
    {
      Table t(dir);
      if (t.table->open(0x42) != Error::kOk) return 1;
      // Let the readers get going.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (int i = 0; i < adds; ++i) {
        fill(t, kBank + i);
        const auto start = Clock::now();
        const Error e = t.table->add();
        addTimes.push_back(us(Clock::now() - start));
        if (e != Error::kOk) return fail("add during reads", e) ? 0 : 1;
      }
      (void)t.table->close();
    }
    // Must come before the waitpid calls: the readers loop until this file exists.
    FILE* s = std::fopen(stop.c_str(), "w");
    if (s) std::fclose(s);
    std::vector<double> readTimes;
    bool childFailed = false;
    for (auto [pid, fd] : children) {
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) childFailed = true;
      const off_t size = lseek(fd, 0, SEEK_END);
      std::vector<double> v(static_cast<size_t>(size) / sizeof(double));
      // Parent and child share one file offset, which the child's write and the lseek have moved;
      // pread at 0 does not depend on it.
      if (pread(fd, v.data(), static_cast<size_t>(size), 0) == size) readTimes.insert(readTimes.end(), v.begin(), v.end());
      close(fd);
    }
    const Figures a = figures(addTimes), r = figures(readTimes);
    if (readers == 0) {
      std::printf("| 0 | %zu | %.0f us | %.0f us | - | - | - |\n", a.count, a.median, a.worst);
    } else {
      std::printf("| %d | %zu | %.0f us | %.0f us | %zu | %.0f us | %.0f us |%s\n", readers, a.count, a.median,
                  a.worst, r.count, r.median, r.worst, childFailed ? " (a reader failed)" : "");
    }
    std::fflush(stdout);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return 0;
}
