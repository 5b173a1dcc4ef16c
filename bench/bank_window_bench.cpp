// bank_window_bench: the statements list of the real program (offscreen,
// through the test driver) on a bank of 10,000 statements: the time from the
// menu command to the list showing its first page and its count, and from
// Ctrl+End to the last row highlighted; several runs, median and range.
//
//   build/bench/bank_window_bench [RECORDS] [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dictionary/data_access.h"
#include "frame/program.h"
#include "platform/gui/application.h"
#include "platform/gui/test_driver.h"

namespace {

using kalvo::dictionary::FileId;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Writes the bank into the folder the program will work in. It opens and disposes its own
// managers, so it has to finish before the program under test starts and sets up its own.
bool fill(const std::string& dir, int records) {
  namespace d = kalvo::dictionary;
  d::initialiseManagers(d::DataOptions{dir, nullptr});
  auto& fm = d::fileManager(FileId::kVerno);
  if (fm.open() != kalvo::tablefile::Error::kOk || fm.beginTransaction() != kalvo::tablefile::Error::kOk) return false;
  for (int k = 0; k < records; ++k) {
    d::clearRecordBuffer(FileId::kVerno);
    auto& r = d::vernoRecord();
    // Numbers go up to 99 inside each of nine groups, then start over: k = 99 gives (2, 1) and k =
    // 792 is the first record of group 9. The Ctrl+End check in main looks for that "9", so a bank
    // needs at least 793 records.
    r.numgr = static_cast<uint8_t>(1 + k / 99 % 9);
    r.nump = static_cast<uint8_t>(1 + k % 99);
    r.otvet[0] = '\xE4';
    r.otvet[1] = '\xE0';
    d::setMemoText(FileId::kVerno, "statement " + std::to_string(k));
    if (fm.table()->add() != kalvo::tablefile::Error::kOk) return false;
  }
  const bool ok = fm.commitTransaction() == kalvo::tablefile::Error::kOk && fm.close() == kalvo::tablefile::Error::kOk;
  d::disposeManagers();
  return ok;
}

// v must not be empty; main makes sure of it by testing open before it prints.
void print(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-34s median %8.2f ms   range %8.2f .. %8.2f ms\n", what, v[v.size() / 2], v.front(), v.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  int one = 1;
  char name[] = "bank_window_bench";
  char* args[] = {name, nullptr};
  // The application gets a made-up argument list, so RECORDS and RUNS never reach it.
  kalvo::gui::GuiApplication app(one, args, kalvo::gui::GuiApplication::kOffscreen);
  kalvo::gui::TestDriver driver;
  if (!fill(driver.workDir(), records)) return 1;
  // The count field is expected to show the count modulo 256: for 10,000 records the script waits
  // for "16".
  const std::string count = std::to_string(records % 256);
  std::vector<double> open, toEnd;
  bool ok = true;
  driver.run(kalvo::frame::runProgram, [&](kalvo::gui::TestDriver& d) {
    for (int run = 0; run < runs && ok; ++run) {
      const auto t0 = Clock::now();
      // The steps are chained with &&, so the first that fails skips the rest and ends the loop.
      // The clock stops only when both the count and at least one row are there, whichever comes
      // first.
      ok = d.chooseMenu("?4") && d.waitForWindow("Verno") &&
           d.waitFor([&] { return d.text("Verno", "?KK") == count && d.rowCount("Verno", "?BROWSE:1") > 0; });
      const auto t1 = Clock::now();
      // Taken while the first page is still shown; the highlight must land on this same row after
      // Ctrl+End.
      const int last = d.rowCount("Verno", "?BROWSE:1");
      ok = ok && d.key("Verno", "?BROWSE:1", "Ctrl+End") &&
           d.waitFor([&] {
             // The row number alone would prove little, since the first page has a row of that
             // number too. The "9" in the first column shows that the end of the bank was really
             // reached.
             return d.selectedRow("Verno", "?BROWSE:1") == last && d.cell("Verno", "?BROWSE:1", last, 1) == "9";
           });
      const auto t2 = Clock::now();
      open.push_back(ms(t1 - t0));
      toEnd.push_back(ms(t2 - t1));
      // The window must be gone before the next run, or waitForWindow could be satisfied by the
      // old one.
      ok = ok && d.press("Verno", "?CLOSE") && d.waitForNoWindow("Verno");
    }
  });
  // Covers a failed step as well as zero runs, which would leave nothing to take a median of.
  if (!ok || open.empty()) {
    std::fprintf(stderr, "bank_window_bench: the list did not behave\n");
    return 1;
  }
  std::printf("%d records, %zu runs (offscreen)\n", records, open.size());
  print("menu to first page and count", open);
  print("Ctrl+End to the last row", toEnd);
  return 0;
}
