// Time of `kalvo-data report` over many stored attempts: fills uchenik of a
// fresh directory with N simulated attempts through the data layer (in
// transactions of 1000 adds), then runs the built tool on it, as text and as
// HTML plus CSV, a few times each, and prints the median wall time and the
// tool's peak resident memory.
//
// The attempts are those of a test with two questions per topic and kind
// (10 turns, 30 questions): four groups, dates over three months, per
// question a difficulty and per pupil an ability; one attempt in 2000 has
// its right-answer count changed, as a hand edit would, so the report has
// inconsistent attempts to list.
//
// Usage: report_bench [--attempts N]... [--runs R] [--dir DIR] [--fill-only]
//   default: --attempts 10000 --attempts 100000 --runs 3 in a temporary
//   directory that is removed afterwards. --fill-only with --dir DIR stores
//   the attempts in DIR (whose banks may already be loaded) and stops: the
//   report screenshot script uses it for its example data.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dictionary/data_access.h"
#include "platform/codepage.h"
#include "shell/error_reporter.h"
#include "shell/globals.h"

namespace {

using namespace kalvo::dictionary;

constexpr int kPerTopic = 2;  // questions per topic and kind

bool fill(const std::string& dir, int attempts) {
  initialiseManagers(DataOptions{dir, nullptr});
  FileManager& m = fileManager(FileId::kUchenik);
  if (m.open() != Error::kOk) return false;
  std::mt19937 random(20240301);
  std::uniform_real_distribution<double> unit(0, 1);
  // Difficulty per kind, topic and item: the chance a middling pupil answers right.
  double chance[3][6][11];
  for (auto& kind : chance) {
    for (auto& topic : kind) {
      for (double& item : topic) item = 0.25 + 0.7 * unit(random);
    }
  }
  const char* groups[] = {"ПИ-21", "ПИ-22", "ИВТ-21", "МО-21"};
  const char* surnames[] = {"Иванов", "Петрова", "Сидоров", "Кузнецова", "Смирнов", "Попова", "Волков", "Лебедева"};
  bool ok = true;
  for (int n = 0; n < attempts && ok; ++n) {
    if (n % 1000 == 0) ok = m.beginTransaction(30) == Error::kOk;
    clearRecordBuffer(FileId::kUchenik);
    UchenikRecord& u = uchenikRecord();
    const int day = static_cast<int>(random() % 91);  // 1 March 2024 + day
    static constexpr int kMonthDays[] = {31, 30, 31};
    int month = 0, d = day;
    while (d >= kMonthDays[month]) d -= kMonthDays[month++];
    u.data.day = static_cast<uint8_t>(d + 1);
    u.data.month = static_cast<uint8_t>(3 + month);
    u.data.setYear(2024);
    const int g = static_cast<int>(random() % 4);
    setText(u.gruppa, sizeof u.gruppa, kalvo::platform::utf8ToAnsi(groups[g]));
    const std::string surname = std::string(surnames[random() % 8]) + " " + std::to_string(n % 97) + ".";
    setText(u.fam, sizeof u.fam, kalvo::platform::utf8ToAnsi(surname));
    const double ability = (unit(random) - 0.5) * 0.5 + (g == 0 ? 0.08 : g == 3 ? -0.08 : 0.0);
    uint8_t* topics[3] = {u.probelNumgr, u.vernoNumgr, u.otvetNumgr};
    uint8_t* items[3] = {u.probelNump, u.vernoNump, u.otvetNump};
    uint8_t* verdicts[3] = {u.o1, u.o2, u.o3};
    for (int k = 0; k < 3; ++k) {
      for (int topic = 1; topic <= 5; ++topic) {
        int drawn[kPerTopic] = {};
        for (int i = 0; i < kPerTopic; ++i) {
          int item;
          do {
            item = 1 + static_cast<int>(random() % 10);
          } while (std::find(drawn, drawn + i, item) != drawn + i);
          drawn[i] = item;
          const int slot = (topic - 1) * kPerTopic + i;
          topics[k][slot] = static_cast<uint8_t>(topic);
          items[k][slot] = static_cast<uint8_t>(item);
          verdicts[k][slot] = unit(random) < std::clamp(chance[k][topic][item] + ability, 0.02, 0.98) ? 1 : 0;
          u.o = static_cast<uint8_t>(u.o + verdicts[k][slot]);
          if (k == 1) std::memcpy(u.vernoOtvet1[slot], verdicts[k][slot] ? "\xE4\xE0 " : "\xED\xE5\xF2", 3);
        }
      }
    }
    u.nn1 = u.nn2 = u.nn3 = 5 * kPerTopic;
    u.nn = static_cast<uint8_t>(u.nn1 + u.nn2 + u.nn3);
    if (n % 2000 == 150) u.o = static_cast<uint8_t>(u.o + 1);  // a hand edit
    ok = m.add() == Answer::kDone;
    if (ok && (n % 1000 == 999 || n == attempts - 1)) ok = m.commitTransaction() == Error::kOk;
  }
  ok = m.close() == Error::kOk && ok;
  disposeManagers();
  return ok;
}

struct Run {
  double seconds = 0;
  long peakKib = 0;
  int status = -1;
};

Run runTool(const std::string& dir, const std::vector<std::string>& args) {
  std::fflush(stdout);  // else the child would print the buffer again
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> all = {KALVO_DATA_BINARY, "-C", dir, "report"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(126);
    execv(argv[0], argv.data());
    std::_Exit(127);
  }
  Run r;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peakKib = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

Run median(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  int runs = 3;
  std::string dir;
  bool fillOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--attempts" && i + 1 < argc) {
      counts.push_back(std::atoi(argv[++i]));
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--fill-only") {
      fillOnly = true;
    } else {
      std::fprintf(stderr, "usage: report_bench [--attempts N]... [--runs R] [--dir DIR] [--fill-only]\n");
      return 2;
    }
  }
  if (counts.empty()) counts = fillOnly ? std::vector<int>{300} : std::vector<int>{10000, 100000};
  kalvo::shell::errorReporter().init();
  if (fillOnly) {
    if (dir.empty()) {
      std::fprintf(stderr, "report_bench: --fill-only needs --dir\n");
      return 2;
    }
    return fill(dir, counts.front()) ? 0 : 1;
  }
  const bool temporary = dir.empty();
  if (temporary) {
    char pattern[] = "/tmp/kalvo-report-bench-XXXXXX";
    dir = mkdtemp(pattern);
  }
  std::printf("| attempts | fill (s) | UCHENIK.TPS (MB) | report, text (s) | report, HTML + CSV (s) | peak memory (MB) |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (int count : counts) {
    const std::string sub = dir + "/" + std::to_string(count);
    std::filesystem::create_directories(sub);
    const auto start = std::chrono::steady_clock::now();
    if (!fill(sub, count)) {
      std::fprintf(stderr, "report_bench: filling %d attempts failed\n", count);
      return 1;
    }
    const double fillSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<Run> text, html;
    for (int r = 0; r < runs; ++r) {
      text.push_back(runTool(sub, {}));
      html.push_back(runTool(sub, {"--html", sub + "/report.html", "--csv", sub + "/report.csv"}));
      if (text.back().status != 0 || html.back().status != 0) {
        std::fprintf(stderr, "report_bench: the report failed\n");
        return 1;
      }
    }
    const Run t = median(text), h = median(html);
    const double megabytes = std::filesystem::file_size(sub + "/UCHENIK.TPS") / 1e6;
    std::printf("| %d | %.1f | %.1f | %.2f | %.2f | %.1f |\n", count, fillSeconds, megabytes, t.seconds, h.seconds,
                std::max(t.peakKib, h.peakKib) / 1024.0);
    std::fflush(stdout);
  }
  if (temporary) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return 0;
}
