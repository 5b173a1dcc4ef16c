// The read path alone, for a profiler: a table shaped like the results file
// (1089-byte records, three keys with duplicates) is loaded once in one
// transaction, then read in each key's order and by key, opened shared
// (0x42), every page cached after the first pass. Prints microseconds per
// row for each pass.
//
// Usage: read_path_bench [--count N] [--passes P] [--dir DIR] [--gets-only | --scans-only]
//   perf record -g build/bench/read_path_bench --count 10000 --passes 5 --dir /tmp/x
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "results_shaped_table.h"
#include "tablefile/open_table.h"
#include "tablefile/table_decl.h"

namespace {

using kalvo::tablefile::Error;
using kalvo::tablefile::FieldType;
using kalvo::tablefile::OpenTable;
using kalvo::tablefile::TableDecl;

constexpr int kRecordLength = kalvo::bench::kResultsRecordLength;

[[noreturn]] void die(const char* what, Error e) {
  std::fprintf(stderr, "read_path_bench: %s failed (%d)\n", what, static_cast<int>(e));
  std::exit(2);
}

void fill(char* record, int n) {
  static const char* groups[] = {"\xC8\xC2\xD2-101", "\xCC\xCE-201", "\xD4\xC8\xC7-301"};
  const int date = (1 + n % 28) | (1 + n % 12) << 8 | (2000 + n % 20) << 16;
  std::string group = groups[n % 3];
  group.resize(20, ' ');
  const unsigned k = (static_cast<unsigned>(n) * 2654435761u) % 1000003u;
  std::string surname = "\xC8\xE2\xE0\xED\xEE\xE2 " + std::to_string(k) + " \xC8.\xC8.";
  surname.resize(60, ' ');
  std::memcpy(record, &date, 4);
  std::memcpy(record + 4, group.data(), 20);
  std::memcpy(record + 24, surname.data(), 60);
  std::memset(record + 84, n % 3, kRecordLength - 84);
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int count = 10000;
  int passes = 3;
  bool gets = true, scans = true;
  std::string dir = "/tmp/read_path_bench";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gets-only") == 0) scans = false;
    if (std::strcmp(argv[i], "--scans-only") == 0) gets = false;
    if (i + 1 < argc && std::strcmp(argv[i], "--count") == 0) count = std::atoi(argv[++i]);
    if (i + 1 < argc && std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[++i]);
    if (i + 1 < argc && std::strcmp(argv[i], "--dir") == 0) dir = argv[++i];
  }
  std::filesystem::create_directories(dir);
  const std::string name = dir + "/reads" + std::to_string(count);
  std::vector<char> record(kRecordLength);
  std::vector<std::string> memos;
  TableDecl d = kalvo::bench::resultsShapedDecl(name);
  OpenTable t(d, record.data(), &memos);
  if (!std::filesystem::exists(name + ".TPS")) {
    if (Error e = t.create(); e != Error::kOk) die("create", e);
    if (Error e = t.open(0x42); e != Error::kOk) die("open", e);
    if (Error e = t.beginTransaction(); e != Error::kOk) die("begin", e);
    for (int n = 0; n < count; ++n) {
      fill(record.data(), n);
      if (Error e = t.add(); e != Error::kOk) die("add", e);
    }
    if (Error e = t.commitTransaction(); e != Error::kOk) die("commit", e);
    (void)t.close();
  }
  if (Error e = t.open(0x42); e != Error::kOk) die("open", e);
  for (int pass = 0; pass < passes; ++pass) {
    if (scans) {
      long rows = 0;
      const auto start = std::chrono::steady_clock::now();
      for (int key = 0; key < 3; ++key) {
        if (Error e = t.setKeyOrder(key); e != Error::kOk) die("set", e);
        while (t.next() == Error::kOk) ++rows;
      }
      const double s = since(start);
      if (rows != 3L * count) die("row count", Error::kOk);
      std::printf("pass %d: key order %.3f us/row\n", pass, s * 1e6 / static_cast<double>(rows));
    }
    if (gets) {
      std::mt19937 rng(7);
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < count; ++i) {
        fill(record.data(), static_cast<int>(rng() % count));
        if (Error e = t.get(2); e != Error::kOk) die("get", e);
      }
      std::printf("pass %d: get by key %.3f us/get\n", pass, since(start) * 1e6 / count);
    }
  }
  (void)t.close();
  return 0;
}
