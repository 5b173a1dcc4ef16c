// bank_list_bench: a list window's work on a bank of 10,000 statements,
// without the window: the file opened, the first page read, the recount
// (every entry of the key, fast reading), a page down; each timed over
// several runs on a fresh process-wide file list, median and range printed.
//
//   build/bench/bank_list_bench [RECORDS] [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dictionary/data_access.h"
#include "shell/error_reporter.h"
#include "shell/globals.h"
#include "windows/list_pager.h"

namespace {

using kalvo::dictionary::FileId;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The cells, key and locator are copied out of the shared vernoRecord() buffer, so the record of
// the row must be in that buffer when read is called. The two setters do nothing because no window
// is there to receive a locator or a key.
kalvo::windows::RowFormat rows() {
  kalvo::windows::RowFormat f;
  f.read = [](kalvo::windows::ListRow& row) {
    const auto& r = kalvo::dictionary::vernoRecord();
    row.cells = {int64_t{r.numgr}, int64_t{r.nump}, std::string(r.otvet, 3), int64_t{r.kod}};
    // Packs both numbers into one value that sorts by numgr first and nump second: numgr 2 and
    // nump 5 give 517. This holds while nump stays below 256; the bench writes at most 99.
    row.key = r.numgr * 256.0 + r.nump;
    row.locator = std::to_string(r.numgr);
  };
  f.setLocator = [](const std::string&) {};
  f.setKey = [](double) {};
  return f;
}

struct Figures {
  std::vector<double> open, firstPage, recount, pageDown;
};

// Sorts its own copy, so the caller's figures stay in run order, which the total in main needs. v
// must hold at least one figure. The median is the middle element, the fifth smallest of 9; with
// an even number of runs it is the upper of the two middle ones.
void print(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-28s median %8.2f ms   range %8.2f .. %8.2f ms\n", what, v[v.size() / 2], v.front(), v.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  const auto dir = std::filesystem::temp_directory_path() / "kalvo_bank_list_bench";
  // A run that ended early with status 1 leaves its folder behind, and its records must not mix
  // with the new ones.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  kalvo::shell::errorReporter().init();
  namespace d = kalvo::dictionary;

  d::initialiseManagers(d::DataOptions{dir.string(), nullptr});
  {
    auto& fm = d::fileManager(FileId::kVerno);
    if (fm.open() != kalvo::tablefile::Error::kOk || fm.beginTransaction() != kalvo::tablefile::Error::kOk) return 1;
    for (int k = 0; k < records; ++k) {
      // The buffer is shared by all records, so it is cleared first; otherwise a field not set
      // below would carry over from the previous record.
      d::clearRecordBuffer(FileId::kVerno);
      auto& r = d::vernoRecord();
      // nump runs through 1 to 99 before numgr moves on: k = 98 gives (1, 99), k = 99 gives (2,
      // 1), and k = 891 is back at (1, 1). With 10,000 records each pair therefore occurs 11 or 12
      // times, so the key has many duplicates.
      r.numgr = static_cast<uint8_t>(1 + k / 99 % 9);
      r.nump = static_cast<uint8_t>(1 + k % 99);
      r.otvet[0] = '\xE4';
      r.otvet[1] = '\xE0';
      d::setMemoText(FileId::kVerno, "statement " + std::to_string(k));
      if (fm.table()->add() != kalvo::tablefile::Error::kOk) return 1;
    }
    if (fm.commitTransaction() != kalvo::tablefile::Error::kOk) return 1;
    (void)fm.close();
  }
  // The managers that filled the bank go away here, so the timed runs start with their own.
  d::disposeManagers();

  Figures f;
  int64_t pageReads = 0;
  uint32_t counted = 0;
  for (int run = 0; run < runs; ++run) {
    // New managers for each run, set up before t0 so that their cost stays out of the open time.
    d::initialiseManagers(d::DataOptions{dir.string(), nullptr});
    auto& fm = d::fileManager(FileId::kVerno);
    const auto t0 = Clock::now();
    if (fm.open() != kalvo::tablefile::Error::kOk) return 1;
    const auto t1 = Clock::now();
    kalvo::windows::FileKeyCursor cursor(FileId::kVerno, d::kNumgrKey);
    kalvo::windows::ListPager pager(cursor, rows());
    pager.setPageSize(12);
    if (!pager.fillFromStart()) return 1;
    const auto t2 = Clock::now();
    if (!pager.recount(&counted)) return 1;
    const auto t3 = Clock::now();
    // Single steps first, then the page; both fall into the pageDown figure. Only a failed
    // pageDown ends the bench.
    for (int i = 0; i < 12; ++i) (void)pager.down();
    if (!pager.pageDown()) return 1;
    const auto t4 = Clock::now();
    pageReads = pager.rowsRead();
    f.open.push_back(ms(t1 - t0));
    f.firstPage.push_back(ms(t2 - t1));
    f.recount.push_back(ms(t3 - t2));
    f.pageDown.push_back(ms(t4 - t3));
    (void)fm.close();
    // Closing and disposing come after t4 and count in no figure.
    d::disposeManagers();
  }
  std::printf("%d records, %d runs; recount counted %u; rows read by paging %lld\n", records, runs, counted,
              static_cast<long long>(pageReads));
  print("file open", f.open);
  print("first page (12 rows)", f.firstPage);
  print("recount (whole key)", f.recount);
  print("13 rows down, a page down", f.pageDown);
  std::vector<double> total;
  // Adds the three figures of the same run, so the median and range are those of whole list
  // openings, not sums of separate medians. Paging is left out.
  for (size_t i = 0; i < f.open.size(); ++i) total.push_back(f.open[i] + f.firstPage[i] + f.recount[i]);
  print("list opened (all three)", total);
  std::filesystem::remove_all(dir);
  return 0;
}
