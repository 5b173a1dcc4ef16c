// The read path alone, for a profiler: a table shaped like the results file
// (1089-byte records, three keys with duplicates) is loaded once in one
// transaction, then read in each key's order and by key, opened shared
// (0x42), every page cached after the first pass. Prints microseconds per
// row for each pass.
//
// Usage: read_path_bench [--count N]... [--passes P] [--dir DIR] [--gets-only | --scans-only]
// (several --count: the tables are open side by side and each pass takes
// them in turn; the last lines give each against the first, medians and
// fastest of the passes after the first)
//   perf record -g build/bench/read_path_bench --count 10000 --passes 5 --dir /tmp/x
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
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

// One table of count records, created and loaded the first time.
struct Table {
  int count = 0;
  TableDecl decl;
  std::vector<char> record = std::vector<char>(kRecordLength);
  std::vector<std::string> memos;
  std::unique_ptr<OpenTable> t;
};

void openTable(const std::string& dir, Table* table) {
  const std::string name = dir + "/reads" + std::to_string(table->count);
  table->decl = kalvo::bench::resultsShapedDecl(name);
  table->t = std::make_unique<OpenTable>(table->decl, table->record.data(), &table->memos);
  OpenTable& t = *table->t;
  if (!std::filesystem::exists(name + ".TPS")) {
    if (Error e = t.create(); e != Error::kOk) die("create", e);
    if (Error e = t.open(0x42); e != Error::kOk) die("open", e);
    if (Error e = t.beginTransaction(); e != Error::kOk) die("begin", e);
    for (int n = 0; n < table->count; ++n) {
      fill(table->record.data(), n);
      if (Error e = t.add(); e != Error::kOk) die("add", e);
    }
    if (Error e = t.commitTransaction(); e != Error::kOk) die("commit", e);
    (void)t.close();
  }
  if (Error e = t.open(0x42); e != Error::kOk) die("open", e);
}

// Microseconds per row of one pass in each key's order.
double scanPass(Table* table) {
  OpenTable& t = *table->t;
  long rows = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int key = 0; key < 3; ++key) {
    if (Error e = t.setKeyOrder(key); e != Error::kOk) die("set", e);
    while (t.next() == Error::kOk) ++rows;
  }
  const double s = since(start);
  if (rows != 3L * table->count) die("row count", Error::kOk);
  return s * 1e6 / static_cast<double>(rows);
}

// Microseconds per get of count gets by key in no order.
double getPass(Table* table) {
  std::mt19937 rng(7);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < table->count; ++i) {
    fill(table->record.data(), static_cast<int>(rng() % table->count));
    if (Error e = table->t->get(2); e != Error::kOk) die("get", e);
  }
  return since(start) * 1e6 / table->count;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  int passes = 3;
  bool gets = true, scans = true;
  std::string dir = "/tmp/read_path_bench";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gets-only") == 0) scans = false;
    if (std::strcmp(argv[i], "--scans-only") == 0) gets = false;
    if (i + 1 < argc && std::strcmp(argv[i], "--count") == 0) counts.push_back(std::atoi(argv[++i]));
    if (i + 1 < argc && std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[++i]);
    if (i + 1 < argc && std::strcmp(argv[i], "--dir") == 0) dir = argv[++i];
  }
  if (counts.empty()) counts.push_back(10000);
  std::filesystem::create_directories(dir);
  std::vector<Table> tables(counts.size());
  for (size_t i = 0; i < counts.size(); ++i) {
    tables[i].count = counts[i];
    openTable(dir, &tables[i]);
  }
  // Passes take turns between the tables, so that a change of the
  // machine's speed during the run falls on every table alike; the first
  // pass of each (pages read from the file) is left out of the medians.
  std::vector<std::vector<double>> scanUs(tables.size()), getUs(tables.size());
  for (int pass = 0; pass < passes; ++pass) {
    for (size_t i = 0; i < tables.size(); ++i) {
      const char* of = tables.size() > 1 ? " of " : "";
      const std::string n = tables.size() > 1 ? std::to_string(tables[i].count) : "";
      // With several tables, an untimed pass first brings this one back
      // into the processor's caches, as a run of its own would have it.
      if (scans) {
        if (tables.size() > 1) (void)scanPass(&tables[i]);
        const double us = scanPass(&tables[i]);
        if (pass > 0) scanUs[i].push_back(us);
        std::printf("pass %d%s%s: key order %.3f us/row\n", pass, of, n.c_str(), us);
      }
      if (gets) {
        if (tables.size() > 1) (void)getPass(&tables[i]);
        const double us = getPass(&tables[i]);
        if (pass > 0) getUs[i].push_back(us);
        std::printf("pass %d%s%s: get by key %.3f us/get\n", pass, of, n.c_str(), us);
      }
    }
  }
  // Medians, then the fastest pass of each: a neighbour's load on the
  // shared caches slows the larger table's passes most.
  auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  for (size_t i = 1; i < tables.size() && passes > 1; ++i) {
    for (const bool best : {false, true}) {
      auto of = [&](const std::vector<double>& v) { return best ? fastest(v) : median(v); };
      std::printf("%s of passes 1..%d, %d against %d records:", best ? "fastest" : "median", passes - 1,
                  tables[i].count, tables[0].count);
      if (scans) {
        std::printf(" key order %.3f / %.3f us = %.2f", of(scanUs[i]), of(scanUs[0]),
                    of(scanUs[i]) / of(scanUs[0]));
      }
      if (gets) {
        std::printf("%s get %.3f / %.3f us = %.2f", scans ? "," : "", of(getUs[i]), of(getUs[0]),
                    of(getUs[i]) / of(getUs[0]));
      }
      std::printf("\n");
    }
  }
  for (Table& table : tables) (void)table.t->close();
  return 0;
}
