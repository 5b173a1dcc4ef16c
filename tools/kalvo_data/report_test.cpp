// kalvo-data report end to end: the hand-worked attempts of the report's
// fixture stored through the data layer, the tool run on them as a
// subprocess. What is checked here is the tool's own part: the walk over the
// date key (from --from on, stopping past --to), the undated attempts taken
// in record order, the bank texts, the files written, and the empty cases.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dictionary/data_access.h"
#include "platform/codepage.h"
#include "platform/fileio.h"
#include "results_report/report_test_fixture.h"

namespace {

using namespace kalvo::dictionary;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ReportCommand : public ::testing::Test {
 protected:
  ReportCommand() {
    char pattern[] = "/tmp/kalvo-report-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~ReportCommand() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Stores the example's attempts and one statement of the true/false bank.
  void storeExample() {
    initialiseManagers(DataOptions{dir_, nullptr});
    FileManager& results = fileManager(FileId::kUchenik);
    ASSERT_EQ(results.open(), Error::kOk);
    for (const auto& stored : kalvo::report::fixture::handExample()) {
      uchenikRecord() = stored.attempt;
      ASSERT_EQ(results.add(), Answer::kDone);
    }
    ASSERT_EQ(results.close(), Error::kOk);
    FileManager& verno = fileManager(FileId::kVerno);
    ASSERT_EQ(verno.open(), Error::kOk);
    clearRecordBuffer(FileId::kVerno);
    vernoRecord().numgr = 1;
    vernoRecord().nump = 1;
    setText(vernoRecord().otvet, 3, kalvo::platform::utf8ToAnsi("да"));
    setMemoText(FileId::kVerno, kalvo::platform::utf8ToAnsi("Москва -\nстолица России"));
    ASSERT_EQ(verno.add(), Answer::kDone);
    ASSERT_EQ(verno.close(), Error::kOk);
    disposeManagers();
  }

  // Runs kalvo-data -C dir report args; returns the exit status.
  int report(const std::string& args) {
    const std::string command = std::string(KALVO_DATA_BINARY) + " -C '" + dir_ + "' report " + args + " >'" +
                                dir_ + "/.out' 2>'" + dir_ + "/.err'";
    const int status = std::system(command.c_str());
    out_ = slurp(dir_ + "/.out");
    err_ = slurp(dir_ + "/.err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  std::string dir_, out_, err_;
};

TEST_F(ReportCommand, WalksTheResultsInDateOrderWithTheUndatedOnes) {
  storeExample();
  ASSERT_EQ(report(""), 0) << err_;
  // Five counted attempts: A..D by date and E (no date) in record order; F apart.
  EXPECT_TRUE(has(out_, "attempts: 5, 05.03.2024 to 01.04.2024; left out as inconsistent: 1")) << out_;
  EXPECT_TRUE(has(out_, "true/false       101   4      2      50.0%   Москва - столица России")) << out_;

  ASSERT_EQ(report("--group 'ПИ-21'"), 0) << err_;
  EXPECT_TRUE(has(out_, "attempts: 2, 05.03.2024 to 06.03.2024; left out as inconsistent: 1")) << out_;

  // From a date between stored ones to one before the last: B and C.
  const std::string html = dir_ + "/report.html", csv = dir_ + "/report.csv";
  ASSERT_EQ(report("--from 06.03.2024 --to 2024-03-31 --html '" + html + "' --csv '" + csv + "'"), 0) << err_;
  EXPECT_EQ(out_, "wrote " + html + "\nwrote " + csv + "\n");
  EXPECT_TRUE(has(slurp(html), "Попыток: 2 (с 06.03.2024 по 07.03.2024).")) << slurp(html);
  const std::string rows = slurp(csv);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 8) << rows;  // header + 7 questions
  EXPECT_TRUE(has(rows, "Верно или неверно,101,1,1,2,1,50.0,Москва - столица России\r\n")) << rows;

  ASSERT_EQ(report("--from 02.04.2024"), 0) << err_;
  EXPECT_TRUE(has(out_, "no attempts yet")) << out_;
}

TEST_F(ReportCommand, NoResultsFileAndBadDates) {
  ASSERT_EQ(report(""), 0) << err_;
  EXPECT_TRUE(has(out_, "no attempts yet")) << out_;
  const std::string html = dir_ + "/r.html";
  ASSERT_EQ(report("--html '" + html + "'"), 0) << err_;
  EXPECT_TRUE(has(slurp(html), "Попыток пока нет.")) << slurp(html);
  // Read only: no data file was created.
  for (const char* name : {"UCHENIK.TPS", "PROBEL.TPS", "VERNO.TPS", "OTVET.TPS"}) {
    EXPECT_FALSE(kalvo::platform::fileExists(dir_ + "/" + name)) << name;
  }

  // An empty results file says the same.
  initialiseManagers(DataOptions{dir_, nullptr});
  ASSERT_EQ(fileManager(FileId::kUchenik).open(), Error::kOk);
  ASSERT_EQ(fileManager(FileId::kUchenik).close(), Error::kOk);
  disposeManagers();
  ASSERT_EQ(report(""), 0) << err_;
  EXPECT_TRUE(has(out_, "no attempts yet")) << out_;

  for (const char* args : {"--from 31.02.2024", "--to yesterday", "--from 02.03.2024 --to 01.03.2024"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(report(args), 2);
    EXPECT_TRUE(has(err_, "kalvo-data: ")) << err_;
  }
}

TEST_F(ReportCommand, AFileThatIsNoTableFile) {
  storeExample();
  // A bank that cannot be read leaves its texts out with a warning; the report goes on.
  std::ofstream(dir_ + "/VERNO.TPS", std::ios::binary | std::ios::trunc) << std::string(3000, '\x5A');
  ASSERT_EQ(report(""), 0) << err_;
  EXPECT_TRUE(has(err_, "warning: the question texts of verno are left out")) << err_;
  EXPECT_TRUE(has(out_, "true/false       101   4      2      50.0%   (not in the bank)")) << out_;
  // Results that cannot be read fail the command, saying why.
  std::ofstream(dir_ + "/UCHENIK.TPS", std::ios::binary | std::ios::trunc) << std::string(3000, '\x5A');
  EXPECT_EQ(report("--html '" + dir_ + "/r.html'"), 1);
  EXPECT_TRUE(has(err_, "kalvo-data: ")) << err_;
  EXPECT_EQ(out_, "");
  EXPECT_FALSE(kalvo::platform::fileExists(dir_ + "/r.html"));
}

}  // namespace
