// End-to-end tests of kalvo-data: the built tool run as a subprocess on data
// files in a temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data_formats/csv.h"
#include "dictionary/data_access.h"
#include "platform/codepage.h"
#include "platform/fileio.h"
#include "tablefile/damaged_file_test_util.h"
#include "tablefile/file_format.h"
#include "tablefile/record_kinds.h"
#include "tablefile/statistics.h"
#include "tablefile/table_catalog.h"
#include "tablefile/table_file.h"

namespace {

using kalvo::tablefile::Error;
// Together with 0 this is the one status ImportKilledAtAnyWriteLeavesNoneOrAll accepts from a run
// under an exit plan, so a crash, a kill by the alarm or an ordinary failure 1 cannot pass for a
// planned stop.
constexpr int kFaultExitStatus = 77;  // the test build's exit at a planned fault

// What one finished run left behind. status stays -1 when the tool did not end by exiting, for
// instance when a signal killed it, so comparing with 0, 1 or 2 then fails by itself; 127 means
// the program could not be started at all.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads in binary so that the \r\n of the CSV output and the bytes of table files compare exactly.
// A file that cannot be opened reads as an empty string, so tests check the tool's status before
// they compare two files read this way.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so the bytes are in the file before a tool started next opens it.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A temporary data directory and the tool run on it.
class Workspace {
 public:
  // mkdtemp() writes the chosen name over the XXXXXX in place, which is why the pattern is a local
  // array and not a pointer to a literal.
  Workspace() {
    char pattern[] = "/tmp/kalvo-data-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  // The error_code form does not throw for a directory that cannot be removed; an exception
  // leaving a destructor would end the whole test program.
  ~Workspace() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A copy would name the same directory, and whichever object died first would delete the files
  // under the other.
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // Runs kalvo-data -C dir args...; with a fault plan, the test build of the
  // tool runs instead, with the plan in KALVO_FAULT. Standard output goes to
  // output when given (ToolRun::out is then empty).
  ToolRun tool(const std::vector<std::string>& args, const std::string& fault = {},
               const std::string& output = {}) {
    // Both files are reused and truncated by the next run in this workspace. Their text is copied
    // into the ToolRun before tool() returns, so an earlier result stays valid after a later call.
    const std::string outPath = output.empty() ? dir_ + "/.out" : output, errPath = dir_ + "/.err";
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      // The pending alarm survives execv(). A tool it stops ends by SIGALRM and not by an exit, so
      // the parent leaves status at -1 and the test fails on it.
      alarm(20);  // a command that runs away is stopped, not waited for
      // A plan set in the environment of the test program itself would be inherited by the child,
      // so a run without a fault clears the variable explicitly.
      if (fault.empty()) {
        unsetenv("KALVO_FAULT");
      } else {
        setenv("KALVO_FAULT", fault.c_str(), 1);
      }
      std::vector<std::string> all = {fault.empty() ? KALVO_DATA_BINARY : KALVO_DATA_FAULT_BINARY, "-C", dir_};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      // The pointers refer into the strings of all, so all must not grow or change between here
      // and execv(), which also needs the closing null pointer.
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached when execv() fails. _Exit() leaves without the exit handlers and buffered output
      // that the child copied from the test program, which would otherwise run or be printed
      // twice.
      std::_Exit(127);
    }
    ToolRun r;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    // A caller's own output is not read back. With /dev/full that matters: it yields zero bytes
    // without end, so the read would never finish.
    if (output.empty()) r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
  }

  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  // The questions of a bank as the tool dumps them (JSON records).
  nlohmann::json dumpJson(const std::string& bank, const std::string& order = "record") {
    // Failures here are EXPECT and not ASSERT, because ASSERT can only be used in a function
    // returning void. The parse is told not to throw; text that is not JSON gives an empty array,
    // so the caller's check of the record count fails instead of an exception ending the test.
    ToolRun r = tool({"dump", bank, "--format", "json", "--order", order});
    EXPECT_EQ(r.status, 0) << r.err;
    auto j = nlohmann::json::parse(r.out, nullptr, false);
    return j.is_discarded() ? nlohmann::json::array() : j;
  }

  std::string dir_;
};

// GoogleTest builds a new fixture for each test, so each starts in an empty directory of its own.
// Tests that need a second, untouched data directory create another Workspace beside it.
class ToolTest : public ::testing::Test, public Workspace {};

// Three statements: items 1 and 2 of topic 1, and item 1 of topic 2 with code 4. The line break
// inside the second one must read back as a single space, and {T}, {F} and {TRUE} show the short
// and the long spelling of an answer.
const char* kVernoGift =
    "$CATEGORY: 1\n"
    "\n"
    "::1::Москва - столица России {T}\n"
    "\n"
    "::2::Волга впадает\nв Чёрное море\n{F}\n"
    "\n"
    "$CATEGORY: 2\n"
    "// code: 4\n"
    "::1::Вода кипит при 100 градусах {TRUE}\n";

// The first question has three variants, leaving the fourth field unused; the second has four, two
// of them right, and a code of its own.
const char* kOtvetJsonl =
    "{\"topic\":1,\"item\":1,\"question\":\"Сколько будет 2+2?\",\"variants\":[{\"text\":\"4\",\"right\":true},"
    "{\"text\":\"5\",\"right\":false},{\"text\":\"22\",\"right\":false}]}\n"
    "{\"topic\":1,\"item\":2,\"code\":3,\"question\":\"Чётные числа\",\"variants\":[{\"text\":\"2\",\"right\":true},"
    "{\"text\":\"3\",\"right\":false},{\"text\":\"4\",\"right\":true},{\"text\":\"7\",\"right\":false}]}\n";

// The answer block stands at the end of one sentence and at the start of the other. Its place in
// the text is where the stored question shows the gap "___".
const char* kProbelGift =
    "$CATEGORY: 3\n"
    "::1::Столица Франции - {=Париж ~Лион ~Марсель}.\n"
    "\n"
    "::2::{=Рим ~Милан} - столица Италии\n";

// Takes each bank through import, dump, export, import into an empty directory and export again,
// and then looks at single fields, since a round trip alone would not notice a value that is wrong
// in the same way in both directions.
TEST_F(ToolTest, ImportDumpExportAndImportAgain) {
  struct Case {
    const char* bank;
    const char* name;
    const char* text;
    size_t count;
  };
  // No --format is given, so the ending decides: the probel case shows that .txt is read as GIFT.
  // AikenIntoOtvetAndBack has to name its format for a .txt file for the same reason.
  const Case cases[] = {
      {"verno", "in.gift", kVernoGift, 3},
      {"otvet", "in.jsonl", kOtvetJsonl, 2},
      {"probel", "in.txt", kProbelGift, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bank);
    writeFile(file(c.name), c.text);
    ToolRun r = tool({"import", c.bank, file(c.name)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("imported " + std::to_string(c.count)), std::string::npos) << r.out;
    ASSERT_EQ(dumpJson(c.bank).size(), c.count);

    // Export in both forms; each imports into an empty directory as the
    // same bank, which exports to the same text again.
    for (const char* ext : {".gift", ".jsonl", ".xml"}) {
      SCOPED_TRACE(ext);
      const std::string exported = file(std::string("out") + ext);
      r = tool({"export", c.bank, exported});
      ASSERT_EQ(r.status, 0) << r.err;
      Workspace other;
      r = other.tool({"import", c.bank, exported});
      ASSERT_EQ(r.status, 0) << r.err << readFile(exported);
      const std::string again = other.file(std::string("again") + ext);
      r = other.tool({"export", c.bank, again});
      ASSERT_EQ(r.status, 0) << r.err;
      // The second export is compared with the first and not with the input, because the input may
      // be spelled differently from what export writes: a question broken over two lines, for one,
      // is stored with a space.
      EXPECT_EQ(readFile(again), readFile(exported));
      EXPECT_EQ(other.dumpJson(c.bank, "record").size(), c.count);
    }
    r = tool({"check", c.bank});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("sound, " + std::to_string(c.count) + " record(s)"), std::string::npos) << r.out;
  }

  // The dump decodes every field and the memo.
  nlohmann::json verno = dumpJson("verno", "VER:NUMGR_KEY");
  // In the order of the key the records stand by topic and then item, so index 1 is item 2 of
  // topic 1 and index 2 is item 1 of topic 2. The size is asserted first because the lines below
  // index into the array.
  ASSERT_EQ(verno.size(), 3u);
  EXPECT_EQ(verno[1]["VER:VOPROS"], "Волга впадает в Чёрное море");
  EXPECT_EQ(verno[1]["VER:OTVET"], "нет");
  EXPECT_EQ(verno[2]["VER:NUMGR"], 2);
  EXPECT_EQ(verno[2]["VER:KOD"], 4);
  nlohmann::json probel = dumpJson("probel");
  EXPECT_EQ(probel[0]["PRO:VOPROS"], "Столица Франции - ___.");
  EXPECT_EQ(probel[1]["PRO:VOPROS"], "___ - столица Италии");
  EXPECT_EQ(probel[0]["PRO:OTVET2"], "Лион");
  EXPECT_EQ(probel[0]["PRO:OTV1"], 1);
  ToolRun text = tool({"dump", "otvet"});
  EXPECT_NE(text.out.find("OTV:OTVET1 = \"4\""), std::string::npos) << text.out;
  ToolRun csv = tool({"dump", "otvet", "--format", "csv"});
  // Cuts the output at its first \r\n, leaving the header row. The memo field VOPROS comes after
  // the fixed fields in it.
  EXPECT_EQ(csv.out.substr(0, csv.out.find("\r\n")),
            "record,OTV:NUMGR,OTV:NUMP,OTV:OTVET1,OTV:OTVET2,OTV:OTVET3,OTV:OTVET4,OTV:KOD,OTV:OTV1,"
            "OTV:OTV2,OTV:OTV3,OTV:OTV4,OTV:VOPROS");
}

// Questions with and without item numbers taking turns in one file: a
// question without one takes the next number above every item of its topic,
// also above those of questions further down the file, and the bank gets
// the questions in the order of the file.
TEST_F(ToolTest, ImportNumbersQuestionsAboveEveryItemOfTheFile) {
  // Topic 3 names items 4 and 7 explicitly, so its first question without a number gets 8,
  // although 7 stands further down, and its last one gets 9. Topic 2 has no numbered question and
  // starts at 1.
  writeFile(file("mixed.gift"),
            "$CATEGORY: 3\n"
            "::Первый::Столица Франции - {=Париж ~Лион}.\n"
            "\n"
            "::4::Столица Италии - {=Рим ~Милан}.\n"
            "\n"
            "$CATEGORY: 2\n"
            "::Третий::Столица Испании - {=Мадрид ~Севилья}.\n"
            "\n"
            "$CATEGORY: 3\n"
            "::7::Столица Германии - {=Берлин ~Бонн}.\n"
            "\n"
            "::Пятый::Столица Польши - {=Варшава ~Краков}.\n");
  ToolRun r = tool({"import", "probel", file("mixed.gift")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string at = file("mixed.gift") + ":";
  EXPECT_NE(r.out.find(at + "2: the question \"Первый\" is item 8 of topic 3\n" + at +
                       "7: the question \"Третий\" is item 1 of topic 2\n" + at +
                       "12: the question \"Пятый\" is item 9 of topic 3\n"),
            std::string::npos)
      << r.out;
  const nlohmann::json records = dumpJson("probel", "record");
  ASSERT_EQ(records.size(), 5u);
  // Pairs of topic and item in the order of the file; the dump is in record order, so this also
  // shows that numbering does not rearrange the questions.
  const std::pair<int, int> expected[] = {{3, 8}, {3, 4}, {2, 1}, {3, 7}, {3, 9}};
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]["PRO:NUMGR"], expected[i].first) << i;
    EXPECT_EQ(records[i]["PRO:NUMP"], expected[i].second) << i;
  }
  EXPECT_EQ(records[2]["PRO:OTVET1"], "Мадрид");
}

// Output goes out in blocks as it is made: a write that fails (a full disk)
// still ends the command with a failure that says so.
TEST_F(ToolTest, OutputThatCannotBeWrittenIsAFailure) {
  writeFile(file("in.txt"), kProbelGift);
  ASSERT_EQ(tool({"import", "probel", file("in.txt")}).status, 0);
  // The bank must hold records, or a dump might have nothing to write and succeed. export-results
  // needs no such preparation: without a results file it still writes its header row.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dump", "probel"}, {"dump", "probel", "--format", "json"},
        {"dump", "probel", "--format", "csv", "--order", "PRO:NUMGR_KEY"}, {"export-results"}}) {
    // The label relies on each argument list here having one, two, or at least four entries. A new
    // case with exactly three would make args[3] read past the end.
    SCOPED_TRACE(args[0] + " " + (args.size() > 2 ? args[3] : ""));
    // /dev/full can be opened like a file but refuses each write with ENOSPC, which is the system
    // error 28 in the expected message.
    const ToolRun r = tool(args, {}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the output could not be written: No space left on device (system error 28)"),
              std::string::npos)
        << r.err;
  }
}

// A refused import is compared with the bank's bytes before it, not just with its record count, so
// that rewritten but equivalent content would count as a change as well.
TEST_F(ToolTest, ImportWithOneBadQuestionChangesNothing) {
  writeFile(file("base.gift"), kVernoGift);
  ASSERT_EQ(tool({"import", "verno", file("base.gift")}).status, 0);
  const std::string before = readFile(file("VERNO.TPS"));
  struct Case {
    const char* name;
    const char* file;
    std::string text;
    const char* where;
  };
  // A line the import accepts. Placed before or after the bad one, it shows that good questions of
  // a refused file are not stored and that the line number in the message is counted and not
  // fixed.
  const std::string good = "{\"topic\":1,\"item\":5,\"question\":\"q\",\"answer\":\"да\"}\n";
  // The last case is a numbering overflow: item 99 is taken, the question without a number would
  // need 100, and the import refuses instead of wrapping round. The capital in "Да" is refused
  // because the answer has to match the stored word exactly.
  const Case cases[] = {
      {"topic 10", "bad.jsonl", good + "{\"topic\":10,\"item\":5,\"question\":\"q\",\"answer\":\"да\"}\n" + good,
       "bad.jsonl:2:"},
      {"item 100", "bad.jsonl", good + good + "{\"topic\":1,\"item\":100,\"question\":\"q\",\"answer\":\"да\"}\n",
       "bad.jsonl:3:"},
      {"answer with capital", "bad.jsonl", "{\"topic\":1,\"item\":5,\"question\":\"q\",\"answer\":\"Да\"}\n" + good,
       "bad.jsonl:1:"},
      {"not JSON", "bad.jsonl", good + "{oops\n", "bad.jsonl:2:"},
      {"text too long", "bad.gift", "$CATEGORY: 1\n::1::ok {T}\n\n::2::" + std::string(1001, 'x') + " {T}\n",
       "bad.gift:4:"},
      {"a kind verno cannot hold", "bad.gift", "$CATEGORY: 1\n::1::ok {T}\n\n::2::выбор {=a ~b}\n",
       "bad.gift:4: a multiple-choice question (it belongs in otvet): verno cannot hold it"},
      {"item past 99", "bad.gift", "$CATEGORY: 1\n::99::ok {T}\n\n::Слово::без номера {F}\n",
       "bad.gift:4: the question \"Слово\" gets no item number: topic 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file(c.file), c.text);
    ToolRun r = tool({"import", "verno", file(c.file)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing imported"), std::string::npos) << r.err;
    // Comparing inside EXPECT_TRUE keeps a failure readable: EXPECT_EQ would print both binary
    // files.
    EXPECT_TRUE(readFile(file("VERNO.TPS")) == before) << "the refused import changed the file";
  }
  // Every bad question is reported, each with its line.
  writeFile(file("two.jsonl"), good + "{\"topic\":-1,\"item\":5,\"question\":\"q\",\"answer\":\"да\"}\n" +
                                   "{\"topic\":1,\"item\":5,\"question\":\"q\",\"answer\":\"нет \"}\n");
  ToolRun r = tool({"import", "verno", file("two.jsonl")});
  EXPECT_NE(r.err.find("two.jsonl:2:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("two.jsonl:3:"), std::string::npos) << r.err;
  EXPECT_EQ(dumpJson("verno").size(), 3u);
}

// A file as a learning platform exports it: names that are words, category
// paths, feedback, [html] texts, and kinds kalvo cannot hold mixed in.
const char* kPlatformGift =
    "// question: 0  name: Switch category to $course$/top/Информатика/Тема 3\n"
    "$CATEGORY: $course$/top/Информатика/Тема 3\n"
    "\n"
    "\n"
    "// question: 11  name: Столица России\n"
    "::Столица России::[html]<p>Москва - столица России</p>{TRUE#Верно#Подумайте}\n"
    "\n"
    "\n"
    "// question: 12  name: Компилятор\n"
    "::Компилятор::[html]<p>Какой язык <b>компилируемый</b>?</p>{\n"
    "\t=C++#Да\n"
    "\t~Python#Нет\n"
    "\t~Bash\n"
    "}\n"
    "\n"
    "\n"
    "// question: 13  name: Пропуск\n"
    "::Пропуск::[html]<p>Столица Франции - _____.</p>{\n"
    "\t=Париж\n"
    "\t~Лион\n"
    "\t~Марсель\n"
    "}\n"
    "\n"
    "::Короткий ответ::Столица Италии?{\n"
    "\t=%100%Рим#\n"
    "\t=%50%рим#\n"
    "}\n"
    "\n"
    "::Число::Сколько будет 2+2?{#\n"
    "\t=%100%4:0#\n"
    "}\n"
    "\n"
    "::Пары::Сопоставьте{\n"
    "\t=Москва -> Россия\n"
    "\t=Париж -> Франция\n"
    "}\n"
    "\n"
    "::Эссе::Опишите столицу{}\n"
    "\n"
    "::Пять вариантов::Выберите{=a ~b ~c ~d ~e}\n"
    "\n"
    "$CATEGORY: $course$/top/Информатика/Тема 4\n"
    "\n"
    "::4::Волга впадает в Каспийское море{T}\n"
    "\n"
    "::Несколько верных::Чётные числа{\n"
    "\t~%50%2\n"
    "\t~%50%4\n"
    "\t~%-100%3\n"
    "}\n"
    "\n"
    "$CATEGORY: $course$/top/Информатика\n"
    "\n"
    "Земля плоская{F}\n";

// The line of text on which needle first stands.
int lineOf(const std::string& text, const std::string& needle) {
  // The line breaks before the match plus one, so a match on the first line gives 1. The first
  // occurrence counts: callers pass "::Столица России" with its colons because a comment line
  // above the question already holds the bare name.
  const size_t at = text.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

// One file, three banks: each takes its own kind with --skip-unsupported,
// lists the others with their lines and kinds, and numbers the questions
// whose names are words after what the bank and the file already use.
TEST_F(ToolTest, PlatformGiftSplitsIntoTheBanks) {
  // The text holds eleven questions: three statements, two multiple-choice questions that fit in
  // four choices, one with a gap, and five that no bank takes. Adding a question to it changes the
  // skipped counts below and the number of problems.
  const std::string text = kPlatformGift;
  writeFile(file("course.gift"), text);
  const std::string in = file("course.gift") + ":";
  // Builds the "path:line: " prefix of a message from the text itself, so the test follows when
  // lines are added to the GIFT text.
  auto at = [&](const char* needle) { return in + std::to_string(lineOf(text, needle)) + ": "; };

  // Without --skip-unsupported every other kind is a bad line and nothing
  // is imported; without --topic the category without a number is one.
  ToolRun r = tool({"import", "otvet", file("course.gift")});
  EXPECT_EQ(r.status, 1);
  for (const std::string& line :
       {at("::Столица России") + "a true/false statement (it belongs in verno): otvet cannot hold it",
        at("::Пропуск") + "a missing-word question (it belongs in probel)", at("::Короткий") + "a short-answer question",
        at("::Число") + "a numerical question", at("::Пары") + "a matching question", at("::Эссе") + "an essay question",
        at("::Пять") + "a multiple-choice question with 5 choices (at most 4 fit)",
        at("::4::") + "a true/false statement", at("Земля") + "a true/false statement"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
  // Nine is the eleven questions less the two that otvet can hold. The category without a topic
  // number adds no problem here; the next run shows it reported for verno, which does take the
  // question below it.
  EXPECT_NE(r.err.find("nothing imported: 9 problem(s)"), std::string::npos) << r.err;
  // The bank did not exist before, and a refused import must not leave an empty one behind.
  EXPECT_FALSE(kalvo::platform::fileExists(file("OTVET.TPS")));
  r = tool({"import", "verno", file("course.gift"), "--skip-unsupported"});
  EXPECT_EQ(r.status, 1);
  // The line break at the end of the needle matters: two earlier category lines start with the
  // same path and go on with "/Тема 3" and "/Тема 4", and the search would otherwise stop at the
  // first of them.
  EXPECT_NE(r.err.find(at("$CATEGORY: $course$/top/Информатика\n") +
                       "the category \"$course$/top/Информатика\" does not end in a topic number; give the "
                       "topic with --topic N"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(kalvo::platform::fileExists(file("VERNO.TPS")));

  struct Case {
    const char* bank;
    size_t imported, skipped;
    std::vector<std::string> given;  // lines of stdout naming the items given
  };
  // In each row imported and skipped add up to eleven. The topic comes from the number that ends
  // the category path, 3 or 4; the last question's category has none, so it falls back to the 5
  // given with --topic. The statement named "4" keeps that item and therefore is not listed.
  const Case cases[] = {
      {"verno", 3, 8,
       {at("::Столица России") + "the question \"Столица России\" is item 1 of topic 3",
        at("Земля плоская") + "the question is item 1 of topic 5"}},
      {"otvet", 2, 9,
       {at("::Компилятор") + "the question \"Компилятор\" is item 1 of topic 3",
        at("::Несколько") + "the question \"Несколько верных\" is item 1 of topic 4"}},
      {"probel", 1, 10, {at("::Пропуск") + "the question \"Пропуск\" is item 1 of topic 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bank);
    r = tool({"import", c.bank, file("course.gift"), "--skip-unsupported", "--topic", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("imported " + std::to_string(c.imported) + " question(s) into " + c.bank + "; skipped " +
                         std::to_string(c.skipped)),
              std::string::npos)
        << r.out;
    for (const std::string& line : c.given) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_NE(r.out.find(at("::Эссе") + "skipped: an essay question"), std::string::npos) << r.out;
    EXPECT_EQ(dumpJson(c.bank).size(), c.imported);
  }
  nlohmann::json verno = dumpJson("verno", "VER:NUMGR_KEY");
  ASSERT_EQ(verno.size(), 3u);
  // The paragraph tags and the feedback after # are gone from what is stored, and the sentence
  // stands as plain text.
  EXPECT_EQ(verno[0]["VER:VOPROS"], "Москва - столица России");
  EXPECT_EQ(verno[0]["VER:OTVET"], "да");
  EXPECT_EQ(verno[1]["VER:NUMGR"], 4);
  EXPECT_EQ(verno[1]["VER:NUMP"], 4);
  EXPECT_EQ(verno[2]["VER:OTVET"], "нет");
  nlohmann::json otvet = dumpJson("otvet", "OTV:NUMGR_KEY");
  ASSERT_EQ(otvet.size(), 2u);
  EXPECT_EQ(otvet[0]["OTV:VOPROS"], "Какой язык компилируемый?");
  EXPECT_EQ(otvet[0]["OTV:OTVET1"], "C++");
  EXPECT_EQ((std::vector<int>{otvet[0]["OTV:OTV1"], otvet[0]["OTV:OTV2"], otvet[0]["OTV:OTV3"], otvet[0]["OTV:OTV4"]}),
            (std::vector<int>{1, 0, 0, 0}));
  // Each choice with a positive share of the points counts as right, here 50% and 50%, and the one
  // with -100% as wrong. The fourth flag stays 0 because there are three choices.
  EXPECT_EQ((std::vector<int>{otvet[1]["OTV:OTV1"], otvet[1]["OTV:OTV2"], otvet[1]["OTV:OTV3"], otvet[1]["OTV:OTV4"]}),
            (std::vector<int>{1, 1, 0, 0}));
  nlohmann::json probel = dumpJson("probel");
  ASSERT_EQ(probel.size(), 1u);
  // A multiple-choice question whose text already has a run of underscores is taken as a
  // missing-word question, and its own five underscores are kept; the "___" of the first test
  // appears where the answer block itself marked the gap.
  EXPECT_EQ(probel[0]["PRO:VOPROS"], "Столица Франции - _____.");

  // Again: the new numbers follow the ones the bank now uses.
  r = tool({"import", "verno", file("course.gift"), "--skip-unsupported", "--topic", "5"});
  // The second import of the same file still succeeds, although the bank already holds the
  // explicitly numbered item 4 of topic 4: a repeated number is no reason to refuse. Questions
  // without a number move on from 1 to 2.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(at("::Столица России") + "the question \"Столица России\" is item 2 of topic 3"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(at("Земля плоская") + "the question is item 2 of topic 5"), std::string::npos) << r.out;

  // What came from the platform goes out and back in unchanged.
  for (const char* bank : {"verno", "otvet", "probel"}) {
    SCOPED_TRACE(bank);
    const std::string exported = file(std::string(bank) + ".gift");
    ASSERT_EQ(tool({"export", bank, exported}).status, 0);
    Workspace other;
    r = other.tool({"import", bank, exported});
    ASSERT_EQ(r.status, 0) << r.err << readFile(exported);
    ASSERT_EQ(other.tool({"export", bank, other.file("again.gift")}).status, 0);
    EXPECT_EQ(readFile(other.file("again.gift")), readFile(exported));
  }
}

// The XML form of a platform's export: one bank each takes its kind, a
// refused import changes no byte of the bank, and what came in goes out and
// back again unchanged.
TEST_F(ToolTest, PlatformXmlSplitsIntoTheBanks) {
  // The question texts come in three spellings on purpose: HTML inside CDATA, HTML escaped with
  // entities, and plain text. The third question has type multichoice, but the underscores in its
  // text make it one for probel.
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<quiz>\n"
      "  <question type=\"category\">\n"
      "    <category><text>$course$/top/Дискретная математика/Тема 4</text></category>\n"
      "  </question>\n"
      "  <question type=\"truefalse\">\n"
      "    <name><text>Пустое множество</text></name>\n"
      "    <questiontext format=\"html\"><text><![CDATA[<p>Пустое множество -&nbsp;подмножество &quot;любого&quot;</p>]]></text>"
      "</questiontext>\n"
      "    <answer fraction=\"100\"><text>true</text><feedback><text>Да</text></feedback></answer>\n"
      "    <answer fraction=\"0\"><text>false</text></answer>\n"
      "  </question>\n"
      "  <question type=\"multichoice\">\n"
      "    <name><text>Мощность</text></name>\n"
      "    <questiontext format=\"html\"><text>&lt;p&gt;Сколько подмножеств у {a, b}?&lt;/p&gt;</text></questiontext>\n"
      "    <single>true</single>\n"
      "    <answer fraction=\"0\" format=\"html\"><text>2</text></answer>\n"
      "    <answer fraction=\"100\" format=\"html\"><text><![CDATA[<p>4</p>]]></text></answer>\n"
      "  </question>\n"
      "  <question type=\"multichoice\">\n"
      "    <name><text>3</text></name>\n"
      "    <questiontext format=\"html\"><text>Булеан множества из n элементов содержит _____ элементов</text>"
      "</questiontext>\n"
      "    <answer fraction=\"100\"><text>2^n</text></answer>\n"
      "    <answer fraction=\"0\"><text>n^2</text></answer>\n"
      "  </question>\n"
      "  <question type=\"essay\">\n"
      "    <name><text>Эссе</text></name>\n"
      "    <questiontext format=\"html\"><text>Расскажите о множествах</text></questiontext>\n"
      "  </question>\n"
      "</quiz>\n";
  writeFile(file("course.xml"), xml);
  const std::string in = file("course.xml") + ":";
  ASSERT_EQ(tool({"import", "otvet", file("in.gift")}).status, 1);  // no such file

  // One question already in topic 4 of otvet: the new numbers follow it.
  writeFile(file("base.gift"), "$CATEGORY: 4\n::5::Есть {=a ~b}\n");
  ASSERT_EQ(tool({"import", "otvet", file("base.gift")}).status, 0);
  // Taken after the base question is stored, so the comparison below covers a bank with content
  // and not just an absent file.
  const std::string before = readFile(file("OTVET.TPS"));
  ToolRun r = tool({"import", "otvet", file("course.xml")});
  EXPECT_EQ(r.status, 1);
  // Messages point at the line of the <question> element. "Булеан" stands in the question text two
  // lines below it, hence the minus 2; "Мощность" further down is in the name, one line below,
  // hence minus 1.
  for (const std::string& line : {in + std::to_string(lineOf(xml, "truefalse")) + ": a true/false statement",
                                  in + std::to_string(lineOf(xml, "Булеан") - 2) + ": a missing-word question",
                                  in + std::to_string(lineOf(xml, "essay")) + ": an essay question"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
  EXPECT_TRUE(readFile(file("OTVET.TPS")) == before) << "the refused import changed the file";

  struct Case {
    const char* bank;
    size_t imported, skipped;
    // Empty when no number has to be assigned; the search for an empty string then succeeds
    // anywhere. That holds for probel, whose question is named "3" and takes this as its item.
    std::string given;
  };
  const Case cases[] = {
      {"otvet", 1, 3, in + std::to_string(lineOf(xml, "Мощность") - 1) +
                          ": the question \"Мощность\" is item 6 of topic 4"},
      {"verno", 1, 3, in + std::to_string(lineOf(xml, "truefalse")) +
                          ": the question \"Пустое множество\" is item 1 of topic 4"},
      {"probel", 1, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bank);
    r = tool({"import", c.bank, file("course.xml"), "--skip-unsupported"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("imported " + std::to_string(c.imported) + " question(s) into " + c.bank + "; skipped " +
                         std::to_string(c.skipped)),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(c.given), std::string::npos) << r.out;
  }
  nlohmann::json otvet = dumpJson("otvet", "OTV:NUMGR_KEY");
  ASSERT_EQ(otvet.size(), 2u);
  EXPECT_EQ(otvet[1]["OTV:VOPROS"], "Сколько подмножеств у {a, b}?");
  // The right answer is the second one in the XML, so the flag must follow the position of the
  // answer and not always land on the first.
  EXPECT_EQ(otvet[1]["OTV:OTVET2"], "4");
  EXPECT_EQ(otvet[1]["OTV:OTV2"], 1);
  EXPECT_EQ(otvet[1]["OTV:OTV1"], 0);
  nlohmann::json probel = dumpJson("probel");
  ASSERT_EQ(probel.size(), 1u);
  EXPECT_EQ(probel[0]["PRO:NUMP"], 3);
  // The source has &nbsp; and &quot; inside CDATA, where the XML parser leaves them alone, so the
  // HTML step has to turn them into an ordinary space and quotation marks.
  EXPECT_EQ(dumpJson("verno")[0]["VER:VOPROS"], "Пустое множество - подмножество \"любого\"");

  for (const char* bank : {"verno", "otvet", "probel"}) {
    SCOPED_TRACE(bank);
    const std::string exported = file(std::string(bank) + ".xml");
    ASSERT_EQ(tool({"export", bank, exported}).status, 0);
    EXPECT_NE(readFile(exported).find("<question type=\"category\">"), std::string::npos);
    Workspace other;
    r = other.tool({"import", bank, exported});
    ASSERT_EQ(r.status, 0) << r.err << readFile(exported);
    ASSERT_EQ(other.tool({"export", bank, other.file("again.xml")}).status, 0);
    EXPECT_EQ(readFile(other.file("again.xml")), readFile(exported));
  }
}

// Aiken files carry no topics or names: the topic comes from --topic, the
// items are the next free ones; the format is for otvet alone.
TEST_F(ToolTest, AikenIntoOtvetAndBack) {
  const std::string aiken =
      "Какое из множеств пустое?\n"
      "A. {0}\n"
      "B) множество корней x^2 = -1\n"
      "C. {пустое множество}\n"
      "ANSWER: B\n"
      "\n"
      "Сколько подмножеств у {a, b}?\n"
      "A. 2\n"
      "B. 3\n"
      "C. 4\n"
      "D. 8\n"
      "ANSWER: C\n"
      "\n"
      "Пять вариантов\n"
      "A. 1\nB. 2\nC. 3\nD. 4\nE. 5\n"
      "ANSWER: E\n";
  writeFile(file("sets.txt"), aiken);
  // Item 3 of topic 2 exists beforehand, so the two imported questions must become items 4 and 5.
  writeFile(file("base.gift"), "$CATEGORY: 2\n::3::Есть {=a ~b}\n");
  ASSERT_EQ(tool({"import", "otvet", file("base.gift")}).status, 0);
  const std::string before = readFile(file("OTVET.TPS"));

  struct Refusal {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  // The first two are refusals of the content, status 1: no topic is known, or a question does not
  // fit. Aiken for verno is wrong whatever the file holds, so it is a usage error, status 2.
  const Refusal refusals[] = {
      {{"import", "otvet", file("sets.txt"), "--format", "aiken", "--skip-unsupported"}, 1, "--topic"},
      {{"import", "otvet", file("sets.txt"), "--format", "aiken", "--topic", "2"}, 1,
       "sets.txt:14: a multiple-choice question with 5 choices (at most 4 fit): otvet cannot hold it"},
      {{"import", "verno", file("sets.txt"), "--format", "aiken", "--topic", "2"}, 2, "for otvet"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    ToolRun r = tool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_TRUE(readFile(file("OTVET.TPS")) == before) << "the refused import changed the file";
  }
  EXPECT_FALSE(kalvo::platform::fileExists(file("VERNO.TPS")));

  ToolRun r = tool({"import", "otvet", file("sets.txt"), "--format", "aiken", "--topic", "2", "--skip-unsupported"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("sets.txt:1: the question is item 4 of topic 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sets.txt:7: the question is item 5 of topic 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sets.txt:14: skipped: a multiple-choice question with 5 choices"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("imported 2 question(s) into otvet; skipped 1"), std::string::npos) << r.out;
  nlohmann::json otvet = dumpJson("otvet", "OTV:NUMGR_KEY");
  ASSERT_EQ(otvet.size(), 3u);
  // Index 0 is the base question. ANSWER: B of the first imported question must set the second
  // flag, and ANSWER: C of the next one the third.
  EXPECT_EQ(otvet[1]["OTV:OTVET2"], "множество корней x^2 = -1");
  EXPECT_EQ(otvet[1]["OTV:OTV2"], 1);
  EXPECT_EQ(otvet[2]["OTV:OTV3"], 1);

  // The bank goes out as Aiken and back into an empty bank unchanged as a
  // file; a question with two right choices cannot go unless it is left out.
  ASSERT_EQ(tool({"export", "otvet", file("out.aiken")}).status, 0);
  Workspace other;
  // The topic given here differs from the original one and the files still match, because Aiken
  // text carries neither topic nor item. The ending .aiken chooses the format without --format.
  ASSERT_EQ(other.tool({"import", "otvet", file("out.aiken"), "--topic", "1"}).status, 0);
  ASSERT_EQ(other.tool({"export", "otvet", other.file("again.aiken")}).status, 0);
  EXPECT_EQ(readFile(other.file("again.aiken")), readFile(file("out.aiken")));
  // Fourteen bytes, not characters: the four Cyrillic letters take two bytes each in UTF-8, which
  // makes 8, the line break 1, and "A. a" with its line break 5.
  EXPECT_EQ(readFile(file("out.aiken")).substr(0, 14), "Есть\nA. a\n");

  writeFile(file("two.gift"), "$CATEGORY: 3\n::1::Два верных {~%50%a ~%50%b ~c}\n");
  ASSERT_EQ(tool({"import", "otvet", file("two.gift")}).status, 0);
  // The target exists with known content, so the refused export can be seen to leave it untouched;
  // the same command with --skip-unsupported then replaces it.
  writeFile(file("keep.aiken"), "untouched");
  r = tool({"export", "otvet", file("keep.aiken")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("exactly one right choice; this question has 2"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(file("keep.aiken")), "untouched");
  r = tool({"export", "otvet", file("keep.aiken"), "--skip-unsupported"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("exported 3 question(s) from otvet to " + file("keep.aiken") + "; skipped 1"),
            std::string::npos)
      << r.out;
  // The question left out is the one added since the first export, so the two files must be
  // identical.
  EXPECT_EQ(readFile(file("keep.aiken")), readFile(file("out.aiken")));
}

// Damage that only the key, statistics and memo checks see: the first
// record loses its entry in key 0, the last record loses its data record (its
// key entry and memo stay behind), and the record count is spoiled.
void damageFile(const std::string& path) {
  using namespace kalvo::tablefile;
  // A failed ASSERT returns from this function alone. The calling test is marked as failed but
  // goes on with whatever state the file is in.
  std::unique_ptr<TableFile> tf;
  ASSERT_EQ(TableFile::open(path, {}, &tf), Error::kOk);
  {
    // The lock is held over the whole change, from entering writer mode to endOperation(), and the
    // block releases it before close().
    std::lock_guard lock(tf->mutex());
    ASSERT_EQ(tf->enterWriterMode(), Error::kOk);
    TableNumber tn;
    bool found = false;
    ASSERT_EQ(findTable(*tf, "UNNAMED", &tn, &found), Error::kOk);
    ASSERT_TRUE(found);
    Record entry;
    // The search from the bare prefix of key 0 gives the first entry of that key. Removing the
    // entry directly leaves the data record and the statistics alone, which is the mismatch the
    // check has to find.
    ASSERT_EQ(tf->findNext(keyPrefix(tn, 0), &entry, &found), Error::kOk);
    ASSERT_TRUE(found);
    ASSERT_EQ(tf->remove(entry.key()), Error::kOk);
    Record last;
    // 0xFFFFFF lies above the record numbers in use, so stepping back from it reaches the data
    // record with the highest number.
    ASSERT_EQ(tf->findPrevious(dataKey(tn, RecordNumber{0xFFFFFF}), &last, &found), Error::kOk);
    ASSERT_TRUE(found);
    ASSERT_EQ(tf->remove(last.key()), Error::kOk);
    // Adds 5 to the stored count and does not set it: with two records the statistics then claim
    // 7, as the check's message says.
    ASSERT_EQ(adjustCount(*tf, tn, kDataStatisticsIndex, 5), Error::kOk);
    ASSERT_EQ(tf->endOperation(), Error::kOk);
  }
  ASSERT_EQ(tf->close(), Error::kOk);
}

TEST_F(ToolTest, CheckReportsDamageAndRepairMendsIt) {
  writeFile(file("in.jsonl"), kOtvetJsonl);
  ASSERT_EQ(tool({"import", "otvet", file("in.jsonl")}).status, 0);
  // Repairing a sound bank first shows that it finds nothing to do, so the work it reports later
  // comes from damageFile() and not from the import.
  ToolRun r = tool({"repair", "otvet"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("nothing to repair"), std::string::npos) << r.out;

  damageFile(file("OTVET.TPS"));
  const std::string damaged = readFile(file("OTVET.TPS"));
  r = tool({"check"});
  EXPECT_EQ(r.status, 1);
  // With two questions stored as records 2 and 3, record 2 has lost its key entry and record 3 its
  // data. The key therefore holds one entry, the stray one for record 3, while the statistics
  // still say 2.
  for (const char* line : {"OTVET.TPS: record 2 has no entry in OTV:NUMGR_KEY\n",
                           "OTVET.TPS: an entry of OTV:NUMGR_KEY names record 3, which does not exist\n",
                           "OTVET.TPS: a memo piece (memo 0 of record 3) belongs to no record\n",
                           "OTVET.TPS: the statistics of OTV:NUMGR_KEY count 2 entries; the key holds 1\n",
                           "OTVET.TPS: the statistics count 7 records; the file holds 1\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  }
  EXPECT_EQ(readFile(file("OTVET.TPS")), damaged) << "check wrote to the file";

  r = tool({"repair", "OTVET.TPS"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole output is compared, so the order of the steps is fixed as well. One entry is added
  // for record 2 and one removed for record 3; the key keeps one entry but now names the record
  // that exists.
  EXPECT_EQ(r.out,
            "OTVET.TPS: rebuilt OTV:NUMGR_KEY: 1 entry added, 1 removed\n"
            "OTVET.TPS: statistics of OTV:NUMGR_KEY: 2 -> 1 entries\n"
            "OTVET.TPS: statistics of the records: 7 -> 1\n"
            "OTVET.TPS: removed 1 memo piece(s) of records that do not exist\n");
  r = tool({"check", "otvet"});
  EXPECT_EQ(r.status, 0) << r.out;
  nlohmann::json left = dumpJson("otvet", "OTV:NUMGR_KEY");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["OTV:VOPROS"], "Сколько будет 2+2?");
}

TEST_F(ToolTest, RepairRefusesWhileAnotherProcessWrites) {
  // The damage gives the repair something to write; on a sound file it might finish without
  // needing the writer's place at all.
  writeFile(file("in.gift"), kVernoGift);
  ASSERT_EQ(tool({"import", "verno", file("in.gift")}).status, 0);
  damageFile(file("VERNO.TPS"));
  const std::string before = readFile(file("VERNO.TPS"));
  std::unique_ptr<kalvo::platform::File> writer;
  ASSERT_EQ(kalvo::platform::openFile(file("VERNO.TPS"), {}, &writer), 0);
  // Locking the writer byte through a plain file handle is what the tool takes for another process
  // writing. Nothing is written by this handle, so the bytes must compare equal afterwards.
  ASSERT_EQ(writer->lock(kalvo::tablefile::file_format::kWriterByte, 1), 0);
  ToolRun r = tool({"repair", "verno"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("being written by another process"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(file("VERNO.TPS")), before);
  ASSERT_EQ(writer->unlock(kalvo::tablefile::file_format::kWriterByte, 1), 0);
  writer.reset();
  // With the lock gone the same repair goes through, which shows that the refusal came from the
  // lock and not from the damage.
  EXPECT_EQ(tool({"repair", "verno"}).status, 0);
  EXPECT_EQ(tool({"check", "verno"}).status, 0);
}

// The program holds the file open read-write, sharing it (as it always
// does), or another copy holds it denying writes: the reading commands work
// beside either; the writing ones only beside the program.
TEST_F(ToolTest, CommandsBesideAnotherOpenOfTheFile) {
  using kalvo::tablefile::ShareMode;
  writeFile(file("in.gift"), kVernoGift);
  ASSERT_EQ(tool({"import", "verno", file("in.gift")}).status, 0);
  struct Case {
    const char* name;
    ShareMode holder;
    std::vector<std::string> args;
    int status;
    const char* err;  // part of the message on refusal
  };
  // The cases share one file and run in order, and the import beside the program adds to it.
  // Refusing the last import for want of write access is a failure, status 1, with the reason in
  // the message.
  const Case cases[] = {
      {"check beside the program", ShareMode::kDenyNone, {"check", "verno"}, 0, ""},
      {"dump beside the program", ShareMode::kDenyNone, {"dump", "verno"}, 0, ""},
      {"import beside the program", ShareMode::kDenyNone, {"import", "verno", file("in.gift")}, 0, ""},
      {"repair beside the program", ShareMode::kDenyNone, {"repair", "verno"}, 0, ""},
      {"check beside deny write", ShareMode::kDenyWrite, {"check", "verno"}, 0, ""},
      {"dump beside deny write", ShareMode::kDenyWrite, {"dump", "verno"}, 0, ""},
      {"repair beside deny write", ShareMode::kDenyWrite, {"repair", "verno"}, 1, "cannot be opened for writing"},
      {"import beside deny write", ShareMode::kDenyWrite, {"import", "verno", file("in.gift")}, 1,
       "can only be read; nothing imported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<kalvo::tablefile::TableFile> holder;
    ASSERT_EQ(kalvo::tablefile::TableFile::open(file("VERNO.TPS"), {false, c.holder, false}, &holder), Error::kOk);
    // Read anew for each case, since an earlier one may have changed the bank. The bytes are
    // compared only after a refusal; a command that succeeds may write.
    const std::string before = readFile(file("VERNO.TPS"));
    ToolRun r = tool(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // The rows that succeed carry an empty string here, which is found in any output, so this line
    // tests the message of the refusals alone.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(readFile(file("VERNO.TPS")), before);
    }
    ASSERT_EQ(holder->close(), Error::kOk);
  }
}

TEST_F(ToolTest, ExportResultsWritesOneRowPerAttempt) {
  using namespace kalvo::dictionary;
  // The results file is written through the program's own data layer, because the tool has no
  // command that creates attempts.
  initialiseManagers(DataOptions{dir_, nullptr});
  {
    FileManager& m = fileManager(FileId::kUchenik);
    ASSERT_EQ(m.open(), Error::kOk);
    struct Attempt {
      int day, month, year;
      const char* group;
      const char* surname;
      int nn1, nn2, nn3, right;
    };
    // The first attempt asks 5 + 5 + 4 = 14 questions with 11 right. The second has no date and no
    // group, which must become empty cells, and a surname with a comma and quotation marks, which
    // must be quoted in CSV.
    for (const Attempt& a : {Attempt{5, 3, 2024, "ПИ-21", "Иванов И.И.", 5, 5, 4, 11},
                             Attempt{0, 0, 0, "", "Петров, \"П.\"", 1, 0, 0, 0}}) {
      // The record buffer is shared between additions. Clearing it makes the fields that this loop
      // does not set blank in each record instead of leaving what was there before.
      clearRecordBuffer(FileId::kUchenik);
      UchenikRecord& u = uchenikRecord();
      u.data.day = static_cast<uint8_t>(a.day);
      u.data.month = static_cast<uint8_t>(a.month);
      u.data.setYear(static_cast<uint16_t>(a.year));
      setText(u.gruppa, sizeof u.gruppa, kalvo::platform::utf8ToAnsi(a.group));
      setText(u.fam, sizeof u.fam, kalvo::platform::utf8ToAnsi(a.surname));
      u.nn1 = static_cast<uint8_t>(a.nn1);
      u.nn2 = static_cast<uint8_t>(a.nn2);
      u.nn3 = static_cast<uint8_t>(a.nn3);
      u.nn = static_cast<uint8_t>(a.nn1 + a.nn2 + a.nn3);
      u.o = static_cast<uint8_t>(a.right);
      // Writes the second element and leaves the first empty, so the list in the dump must keep
      // its empty places: "" at index 0, "Да" at index 1.
      setText(u.vernoOtvet1[1], sizeof u.vernoOtvet1[1], kalvo::platform::utf8ToAnsi("Да"));
      ASSERT_EQ(m.add(), Answer::kDone);
    }
    ASSERT_EQ(m.close(), Error::kOk);
  }
  // The managers of this process are done with the files before the tool opens them as a process
  // of its own.
  disposeManagers();
  const std::string expected =
      "Дата,Группа,Фамилия И.О.,Вопросов,Правильных ответов,Заполнить пробелы,Верно или неверно,"
      "Выбрать правильный ответ\r\n"
      "05.03.2024,ПИ-21,Иванов И.И.,14,11,5,5,4\r\n"
      ",,\"Петров, \"\"П.\"\"\",1,0,1,0,0\r\n";
  ToolRun r = tool({"export-results"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  r = tool({"export-results", "--csv", file("results.csv")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(file("results.csv")), expected);
  // Arrays come out as lists, the date as day.month.year.
  nlohmann::json u = dumpJson("uchenik", "UCH:FAM_KEY");
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0]["UCH:DATA"], "05.03.2024");
  EXPECT_EQ(u[0]["UCH:O1"].size(), 50u);
  EXPECT_EQ(u[0]["UCH:VERNO_OTVET1"][0], "");
  // Text in every form of the dump, array elements included.
  EXPECT_EQ(u[0]["UCH:FAM"], "Иванов И.И.");
  EXPECT_EQ(u[1]["UCH:FAM"], "Петров, \"П.\"");
  EXPECT_EQ(u[0]["UCH:GRUPPA"], "ПИ-21");
  EXPECT_EQ(u[0]["UCH:VERNO_OTVET1"][1], "Да");
  r = tool({"dump", "uchenik", "--order", "UCH:FAM_KEY"});
  EXPECT_NE(r.out.find("  UCH:FAM = \"Петров, \\\"П.\\\"\"\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  UCH:GRUPPA = \"ПИ-21\"\n"), std::string::npos);
  r = tool({"dump", "uchenik", "--order", "UCH:FAM_KEY", "--format", "csv"});
  EXPECT_NE(r.out.find(",ПИ-21,Иванов И.И.,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(",\"Петров, \"\"П.\"\"\","), std::string::npos);
  // The list is first written as JSON, ["","Да","",..., and then quoted as one CSV cell, which
  // doubles each quotation mark in it.
  EXPECT_NE(r.out.find("\"[\"\"\"\",\"\"Да\"\",\"\"\"\","), std::string::npos);  // a list, quoted
}

// Text of every byte value, of the longest length and empty, in the text
// fields and the memo: each form of the dump gives the UTF-8 of the text as
// it reads back (a byte without an OEM form stored as '?'), escaped, quoted
// and split as the JSON library and the CSV writer do.
TEST_F(ToolTest, DumpGivesTheTextOfEveryByteInEachForm) {
  using namespace kalvo::dictionary;
  namespace platform = kalvo::platform;
  // A record: four variants, then the question.
  std::vector<std::vector<std::string>> records(3);
  // Deals the 256 byte values out over the five texts in turn: byte 7 goes to text 7 % 5 = 2, the
  // third variant. Each text gets 51 or 52 bytes, well within the 100 used for the longest ones.
  for (int b = 0; b < 256; ++b) {
    records[0].resize(5);
    records[0][static_cast<size_t>(b % 5)] += static_cast<char>(b);  // none ends in a space
  }
  const std::string yo = platform::utf8ToAnsi("Ё");
  std::string longest;
  for (int i = 0; i < 100; ++i) longest += i % 2 ? yo : std::string("\"");
  // Full fields made of characters that some form must escape or quote: quotation marks, line
  // breaks, commas and a control character. Ё is a single byte in the ANSI code page, so the
  // alternating text is exactly 100 bytes.
  records[1] = {longest, std::string(100, '\n'), std::string(100, ','), std::string(100, '\x01'),
                std::string(kMemoSize, '"')};
  records[2] = {"", "", "", "", ""};
  initialiseManagers(DataOptions{dir_, nullptr});
  {
    FileManager& m = fileManager(FileId::kProbel);
    ASSERT_EQ(m.open(), Error::kOk);
    for (size_t r = 0; r < records.size(); ++r) {
      clearRecordBuffer(FileId::kProbel);
      ProbelRecord& p = probelRecord();
      p.numgr = 1;
      p.nump = static_cast<uint8_t>(r + 1);
      p.otv1 = 1;
      char* variants[] = {p.otvet1, p.otvet2, p.otvet3, p.otvet4};
      // The size of otvet1 is used for the four fields alike, so they must stay equally long.
      for (size_t v = 0; v < 4; ++v) setText(variants[v], sizeof p.otvet1, records[r][v]);
      setMemoText(FileId::kProbel, records[r][4]);
      ASSERT_EQ(m.add(), Answer::kDone) << r;
    }
    ASSERT_EQ(m.close(), Error::kOk);
  }
  disposeManagers();
  // Follows the text along the way it takes through the file, into the OEM code page and back, so
  // a character that is lost there is expected as lost and not as it was put in.
  const auto readBack = [](const std::string& ansi) {
    return platform::ansiToUtf8(platform::oemToAnsi(platform::ansiToOem(ansi)));
  };
  const char* const names[] = {"PRO:OTVET1", "PRO:OTVET2", "PRO:OTVET3", "PRO:OTVET4", "PRO:VOPROS"};
  const nlohmann::json json = dumpJson("probel");
  ASSERT_EQ(json.size(), records.size());
  const ToolRun text = tool({"dump", "probel"});
  const ToolRun csv = tool({"dump", "probel", "--format", "csv"});
  ASSERT_EQ(text.status, 0) << text.err;
  ASSERT_EQ(csv.status, 0) << csv.err;
  // The initial text belongs to expectedCsv alone; expectedText starts empty, because the text
  // form has no header.
  std::string expectedText, expectedCsv =
      "record,PRO:NUMGR,PRO:NUMP,PRO:KOD,PRO:OTVET1,PRO:OTVET2,PRO:OTVET3,PRO:OTVET4,PRO:OTV1,PRO:OTV2,PRO:OTV3,"
      "PRO:OTV4,PRO:VOPROS\r\n";
  for (size_t r = 0; r < records.size(); ++r) {
    SCOPED_TRACE(r);
    // The record number is given by the data file, so it is taken from the JSON dump and not
    // assumed; the item is r + 1 as stored above.
    const std::string number = std::to_string(json[r]["record"].get<int>()), item = std::to_string(r + 1);
    std::vector<std::string> read;
    for (const std::string& t : records[r]) read.push_back(readBack(t));
    for (size_t v = 0; v < 5; ++v) EXPECT_EQ(json[r][names[v]], read[v]) << names[v];
    expectedText += "record " + number + "\n  PRO:NUMGR = 1\n  PRO:NUMP = " + item + "\n  PRO:KOD = 0\n";
    for (size_t v = 0; v < 4; ++v) expectedText += std::string("  ") + names[v] + " = " + nlohmann::json(read[v]).dump() + "\n";
    expectedText += "  PRO:OTV1 = 1\n  PRO:OTV2 = 0\n  PRO:OTV3 = 0\n  PRO:OTV4 = 0\n  PRO:VOPROS = " +
                    nlohmann::json(read[4]).dump() + "\n\n";
    // Nothing is put between the rows here, so csvRow() has to supply the line end itself.
    expectedCsv += kalvo::dataformats::csvRow(
        {number, "1", item, "0", read[0], read[1], read[2], read[3], "1", "0", "0", "0", read[4]});
  }
  EXPECT_EQ(text.out, expectedText);
  EXPECT_EQ(csv.out, expectedCsv);
}

TEST_F(ToolTest, ExportResultsWithoutAResultsFileIsTheHeaderAlone) {
  // A course without attempts is a normal state: the header goes to either target, standard error
  // stays empty and no results file appears.
  for (const bool toFile : {false, true}) {
    SCOPED_TRACE(toFile ? "--csv" : "standard output");
    ToolRun r = toFile ? tool({"export-results", "--csv", file("results.csv")}) : tool({"export-results"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(toFile ? readFile(file("results.csv")) : r.out,
              "Дата,Группа,Фамилия И.О.,Вопросов,Правильных ответов,Заполнить пробелы,Верно или неверно,"
              "Выбрать правильный ответ\r\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(kalvo::platform::fileExists(file("UCHENIK.TPS"))) << "no results file is made";
}

// Copies of the tool started together on one folder: six imports of 30
// statements queue for their transactions and all succeed, while checks and
// dumps run beside them and see only sound files.
TEST_F(ToolTest, ImportsStartedTogetherAllSucceedBesideChecksAndDumps) {
  // Each import has a topic of its own, 1 to 6, with items 1 to 30. The text "imported 30" further
  // down is written out, so changing kPerImport means changing it too.
  constexpr int kImports = 6, kPerImport = 30;
  for (int i = 0; i < kImports; ++i) {
    std::string text;
    for (int q = 1; q <= kPerImport; ++q) {
      text += "{\"topic\":" + std::to_string(i + 1) + ",\"item\":" + std::to_string(q) +
              ",\"question\":\"утверждение " + std::to_string(i) + "-" + std::to_string(q) +
              "\",\"answer\":\"да\"}\n";
    }
    writeFile(file("in" + std::to_string(i) + ".jsonl"), text);
  }
  // The bank exists before, so that the checks have a file from the start.
  writeFile(file("first.gift"), kVernoGift);
  ASSERT_EQ(tool({"import", "verno", file("first.gift")}).status, 0);

  struct Started {
    pid_t pid;
    std::string tag;
  };
  // Does what tool() does but returns without waiting, so several copies can run at once. Output
  // goes to files named by the tag; copies running at the same time therefore need different tags,
  // while "check" and "dump" may be reused because each is finished before the next starts.
  auto start = [&](const std::vector<std::string>& args, const std::string& tag) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(file(tag + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(file(tag + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      alarm(50);  // an import may wait 30 s for its turn; never longer
      unsetenv("KALVO_FAULT");
      std::vector<std::string> all = {KALVO_DATA_BINARY, "-C", dir_};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      std::_Exit(127);
    }
    return Started{pid, tag};
  };
  // Waits for the process and reaps it, so it may be called once for each Started.
  auto finish = [&](const Started& s) {
    int status = 0;
    ToolRun r;
    if (waitpid(s.pid, &status, 0) == s.pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = readFile(file(s.tag + ".out"));
    r.err = readFile(file(s.tag + ".err"));
    return r;
  };

  std::vector<Started> imports;
  for (int i = 0; i < kImports; ++i) {
    imports.push_back(start({"import", "verno", file("in" + std::to_string(i) + ".jsonl")}, "import" + std::to_string(i)));
  }
  // Readers beside them, one after the other until every import is done.
  int checks = 0, dumps = 0;
  bool importsRunning = true;
  // The loop body runs before the imports are looked at, so at least one check and one dump take
  // place even when the imports are quick.
  while (importsRunning) {
    ToolRun c = finish(start({"check", "verno"}, "check"));
    EXPECT_EQ(c.status, 0) << "check " << checks << ":\n" << c.out << c.err;
    EXPECT_NE(c.out.find("VERNO.TPS: sound"), std::string::npos) << c.out;
    ++checks;
    ToolRun d = finish(start({"dump", "verno", "--order", "VER:NUMGR_KEY"}, "dump"));
    EXPECT_EQ(d.status, 0) << "dump " << dumps << ":\n" << d.err;
    ++dumps;
    importsRunning = false;
    for (const Started& s : imports) {
      // info starts zeroed because with WNOHANG the call also returns 0 for a process still
      // running; a si_pid that stayed 0 is then the sign that it has not ended.
      siginfo_t info{};
      // Looks without reaping: finish() collects the status below.
      if (waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
        importsRunning = true;
    }
  }
  int waited = 0;
  for (const Started& s : imports) {
    ToolRun r = finish(s);
    EXPECT_EQ(r.status, 0) << s.tag << ":\n" << r.out << r.err;
    EXPECT_NE(r.out.find("imported 30 question(s) into verno"), std::string::npos) << s.tag << ": " << r.out;
    // How many imports had to queue depends on timing, so the number is recorded as a test
    // property and not tested. An import that waited must still not say that nothing was imported.
    if (r.err.find("waiting up to 30 seconds") != std::string::npos) ++waited;
    EXPECT_EQ(r.err.find("nothing imported"), std::string::npos) << r.err;
  }
  RecordProperty("checks_beside_the_imports", checks);
  RecordProperty("imports_that_waited", waited);
  // 3 from the first file and 6 * 30 = 180 from the imports make 183; a lost or doubled
  // transaction would show here.
  EXPECT_EQ(dumpJson("verno").size(), 3u + kImports * kPerImport);
  ToolRun c = tool({"check", "verno"});
  EXPECT_EQ(c.status, 0) << c.out;
}

// A file that other processes keep locked past the engine's wait: each
// command says that the file is busy, with the real codes, and speaks of no
// damage and of no OK button.
TEST_F(ToolTest, AFileKeptLockedIsBusyForEveryCommand) {
  writeFile(file("in.gift"), kVernoGift);
  ASSERT_EQ(tool({"import", "verno", file("in.gift")}).status, 0);
  const std::string before = readFile(file("VERNO.TPS"));
  // Another program's commit that does not end: the commit lock over every
  // reader slot.
  std::unique_ptr<kalvo::platform::File> holder;
  ASSERT_EQ(kalvo::platform::openFile(file("VERNO.TPS"), {}, &holder), 0);
  // Held for the whole table of cases. Each command has to give up by itself within the 20 seconds
  // that tool() allows, or it is killed and its status is -1 instead of 1.
  ASSERT_EQ(holder->lock(kalvo::tablefile::file_format::kLockBase, 1023), 0);
  struct Case {
    std::vector<std::string> args;
    const char* said;  // on standard output or standard error
  };
  const Case cases[] = {
      {{"import", "verno", file("in.gift")}, "not checked: other processes kept the file locked (check 1013)"},
      {{"check", "verno"}, "not checked: other processes kept the file locked (check 1013)"},
      {{"dump", "verno"}, "File locked by another process (check 1013) while opening"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ToolRun r = tool(c.args);
    // The message may come on either stream, so the two are joined before the search.
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.status, 1) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(said.find("Press OK"), std::string::npos) << said;
    // A zero in brackets would mean that an error code was printed although none had been set.
    EXPECT_EQ(said.find("(0)"), std::string::npos) << said;
    EXPECT_EQ(said.find("corruption"), std::string::npos) << said;
  }
  EXPECT_EQ(readFile(file("VERNO.TPS")), before);
  holder.reset();
  EXPECT_EQ(tool({"check", "verno"}).status, 0);
}

// Stopping an import at every write or flush leaves the bank with none or
// all of the new questions, and a sound file.
TEST_F(ToolTest, ImportKilledAtAnyWriteLeavesNoneOrAll) {
  // The loop moves the planned stop one operation further each time, from a fresh copy of the
  // bank, until a run gets through without reaching it. That run ends the loop and must have
  // stored the six new questions beside the three old ones.
  writeFile(file("base.gift"), kVernoGift);
  ASSERT_EQ(tool({"import", "verno", file("base.gift")}).status, 0);
  const std::string base = readFile(file("VERNO.TPS"));
  std::string more;
  for (int i = 1; i <= 6; ++i) {
    more += "{\"topic\":4,\"item\":" + std::to_string(i) + ",\"question\":\"вопрос " + std::to_string(i) +
            "\",\"answer\":\"нет\"}\n";
  }
  writeFile(file("more.jsonl"), more);
  int kills = 0, recoveries = 0;
  for (int n = 1; n < 1000; ++n) {
    SCOPED_TRACE("stopped at write or flush " + std::to_string(n));
    writeFile(file("VERNO.TPS"), base);
    ToolRun r = tool({"import", "verno", file("more.jsonl")}, "exit:" + std::to_string(n));
    ASSERT_TRUE(r.status == 0 || r.status == kFaultExitStatus) << r.status << r.err;
    // Check and dump come before any writer has cleaned up, so they must cope with whatever the
    // stopped import left in the file, a pending log included.
    ToolRun check = tool({"check", "verno"});
    EXPECT_EQ(check.status, 0) << check.out;
    const size_t count = dumpJson("verno").size();
    EXPECT_TRUE(count == 3 || count == 9) << count;
    if (r.status == 0) {
      EXPECT_EQ(count, 9u);
      break;
    }
    ++kills;
    // A writer finishes what the stopped import left behind.
    ToolRun repair = tool({"repair", "verno"});
    EXPECT_EQ(repair.status, 0) << repair.err;
    if (repair.out.find("recovered the pending commit log") != std::string::npos) ++recoveries;
    EXPECT_EQ(tool({"check", "verno"}).status, 0);
    // Repair may complete a pending commit but must not change what readers see: a bank that
    // showed 9 questions before it still shows 9, and one that showed 3 still shows 3.
    EXPECT_EQ(dumpJson("verno").size(), count);
  }
  EXPECT_GT(kills, 0);
  // Without this the test could pass while no stop ever left a log to recover, and the recovery
  // would go untested.
  EXPECT_GT(recoveries, 0) << "no stop fell between the two phases of the commit";
}

TEST_F(ToolTest, HelpAndUsageErrors) {
  ToolRun r = tool({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* command : {"check", "repair", "dump", "export-results", "import", "export"}) {
    EXPECT_NE(r.out.find(command), std::string::npos) << command;
    ToolRun sub = tool({command, "--help"});
    EXPECT_EQ(sub.status, 0) << command;
    EXPECT_NE(sub.out.find("Usage"), std::string::npos) << sub.out;
  }
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // The directory holds no data files. Status 2 stands for a command line that is wrong in itself,
  // such as an unknown bank, ending or format; status 1 for a proper command whose file does not
  // exist.
  for (const Case& c : {Case{{"import", "nosuch", "x.gift"}, 2}, Case{{"import", "verno", "x.csv"}, 2},
                        Case{{"dump", "nosuch"}, 2}, Case{{"dump", "verno"}, 1},
                        Case{{"dump", "verno", "--format", "xml"}, 2}, Case{{"export", "otvet", "out.jsonl"}, 1},
                        Case{{"repair", "probel"}, 1}, Case{{}, 2}}) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    r = tool(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
  }
  // The read-only commands created no data file.
  for (const char* name : {"PROBEL.TPS", "OTVET.TPS", "VERNO.TPS", "UCHENIK.TPS"}) {
    EXPECT_FALSE(kalvo::platform::fileExists(file(name))) << name;
  }
}

}  // namespace

// A bank of many questions, so that its tree has non-leaf pages.
std::string manyStatements(int n) {
  // Topics run from 0 to 9 and items from 0 to 99, so the numbers stay in range for any n:
  // statement 137 is item 37 of topic 7. The pairs repeat after 100 statements, so 1500 statements
  // put 15 on each pair.
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += "{\"topic\":" + std::to_string(i % 10) + ",\"item\":" + std::to_string(i % 100) +
            ",\"question\":\"утверждение номер " + std::to_string(i) + "\",\"answer\":\"да\"}\n";
  }
  return text;
}

// Every command on a damaged bank ends with a message that fits; none runs
// away, none changes the file.
TEST_F(ToolTest, DamagedFilesEndEveryCommand) {
  writeFile(file("many.jsonl"), manyStatements(1500));
  ASSERT_EQ(tool({"import", "verno", file("many.jsonl")}).status, 0);
  const std::string sound = readFile(file("VERNO.TPS"));
  writeFile(file("one.jsonl"), manyStatements(1));
  for (const kalvo::tablefile::testing::Damage& d : kalvo::tablefile::testing::pageDamages()) {
    SCOPED_TRACE(d.name);
    const std::string damaged = d.apply(sound);
    // Guards against a damage that leaves the file as it was, which would make the refusals below
    // mean nothing.
    ASSERT_FALSE(damaged == sound);
    writeFile(file("VERNO.TPS"), damaged);
    ToolRun r = tool({"check", "verno"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("sound"), std::string::npos) << r.out;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dump", "verno"}, {"dump", "verno", "--order", "VER:NUMGR_KEY"},
          {"export", "verno", file("out.jsonl")}}) {
      r = tool(args);
      // Whether dump and export fail depends on whether they meet the damaged page on their way,
      // so success is allowed. A crash or a run stopped by the alarm is not, and a failure has to
      // name the damage.
      ASSERT_TRUE(r.status == 0 || r.status == 1) << args[0] << " status " << r.status << r.err;
      if (r.status == 1) {
        EXPECT_TRUE(r.err.find("Possible data corruption in file (check ") != std::string::npos ||
                    r.err.find("Invalid Data File") != std::string::npos)
            << r.err;
      }
    }
    r = tool({"repair", "verno"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("nothing changed"), std::string::npos) << r.err;
    EXPECT_TRUE(readFile(file("VERNO.TPS")) == damaged) << "a command changed the damaged file";
    // Salvage saves every record whose pages decode into a sound new file.
    const std::string out = file("saved.tps");
    // Salvage writes into a new file, so the one saved for the previous damage has to go first.
    std::filesystem::remove(out);
    r = tool({"salvage", "verno", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(file("VERNO.TPS")) == damaged) << "salvage changed the damaged file";
    size_t expected = 1500;
    if (d.name == "a leaf's first unit zeroed") {
      // A record may have both its data and a memo piece in the zeroed leaf; the set counts it
      // once. The keys are read from the sound file, since the damaged one no longer holds them.
      std::set<uint32_t> gone;
      for (const std::string& key : kalvo::tablefile::testing::keysOfZeroedLeaf(sound)) {
        const auto k = kalvo::tablefile::parseKey(key);
        if (k.kind == kalvo::tablefile::RecordKind::kData || k.kind == kalvo::tablefile::RecordKind::kMemoPiece) {
          gone.insert(k.record.value);
        }
      }
      EXPECT_FALSE(gone.empty());
      expected -= gone.size();
    } else if (d.name == "truncated to its header") {
      expected = 0;
    }
    // Lost records are counted by the statistics, which a cut file lacks.
    const std::string savedLine = "saved " + std::to_string(expected) + " record(s)" +
                                  (expected > 0 ? ", lost " + std::to_string(1500 - expected) : "");
    if (d.name != "truncated mid-file") {
      EXPECT_NE(r.out.find(savedLine), std::string::npos) << savedLine << "\n" << r.out;
    }
    {
      // The saved file gets the bank's name in a directory of its own, so the ordinary commands
      // can work on it while the damaged bank stays in place for the import below.
      Workspace other;
      std::filesystem::copy_file(out, other.file("VERNO.TPS"));
      ToolRun c = other.tool({"check", "verno"});
      EXPECT_EQ(c.status, 0) << c.out;
      const size_t count = other.dumpJson("verno").size();
      // Where the cut falls decides how many records survive, so the count is only held between
      // the two ends.
      if (d.name == "truncated mid-file") {
        EXPECT_GT(count, 0u);
        EXPECT_LT(count, 1500u);
      } else {
        EXPECT_EQ(count, expected);
      }
      // The saved bank takes new questions as any other.
      writeFile(other.file("one.jsonl"), manyStatements(1));
      EXPECT_EQ(other.tool({"import", "verno", other.file("one.jsonl")}).status, 0);
      EXPECT_EQ(other.tool({"check", "verno"}).status, 0);
    }

    r = tool({"import", "verno", file("one.jsonl")});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("nothing changed"), std::string::npos) << r.err;
    EXPECT_TRUE(readFile(file("VERNO.TPS")) == damaged) << "import changed the damaged file";
  }
}

// The disk stops making anything durable during an import: the tool says
// "nothing imported" only when the bank is known to be as it was, and
// otherwise that the questions may have been stored.
TEST_F(ToolTest, ImportWhoseCommitIsNotConfirmedSaysSo) {
  writeFile(file("base.gift"), kVernoGift);
  ASSERT_EQ(tool({"import", "verno", file("base.gift")}).status, 0);
  const std::string base = readFile(file("VERNO.TPS"));
  writeFile(file("more.jsonl"), manyStatements(6));
  int unknown = 0;
  // Moves the point where flushes begin to fail one operation further each time, from a fresh
  // bank, until the import finishes before reaching it. The dump that follows is run without a
  // fault.
  for (int n = 1; n < 200; ++n) {
    SCOPED_TRACE("flushes fail from operation " + std::to_string(n));
    writeFile(file("VERNO.TPS"), base);
    ToolRun r = tool({"import", "verno", file("more.jsonl")}, "failflushes:" + std::to_string(n) + ":enospc");
    const size_t count = dumpJson("verno").size();
    if (r.status == 0) {
      EXPECT_EQ(count, 9u);
      break;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    if (r.err.find("may have been stored; check (kalvo-data dump verno) before trying again") != std::string::npos) {
      ++unknown;
      // When the tool says it does not know, either outcome is right, but nothing in between: the
      // 3 old questions or these and the 6 new ones.
      EXPECT_TRUE(count == 3 || count == 9) << count;
    } else {
      EXPECT_NE(r.err.find("No space left on device (system error 28); nothing imported"), std::string::npos) << r.err;
      // The definite message is held to its word: "nothing imported" must go with exactly the old
      // questions.
      EXPECT_EQ(count, 3u);
    }
  }
  EXPECT_GT(unknown, 0);
}

// What a creation cut short leaves (a file of zeros, a file whose table was
// never written) is a bank not made yet: no command calls it broken, and an
// import makes it.
TEST_F(ToolTest, ABankWhoseCreationWasCutShortIsNotBroken) {
  std::string bare;
  {
    // A table file whose first commit held no table.
    std::unique_ptr<kalvo::tablefile::TableFile> tf;
    kalvo::tablefile::TableFileOptions o;
    o.create = true;
    ASSERT_EQ(kalvo::tablefile::TableFile::open(file("bare.tps"), o, &tf), Error::kOk);
    // Declared after tf, so the lock is released before the file object it belongs to is destroyed
    // at the end of the block. The file is read back after that.
    std::lock_guard lock(tf->mutex());
    uint32_t n = 0;
    ASSERT_EQ(tf->enterWriterMode(), Error::kOk);
    ASSERT_EQ(tf->nextRecordNumber(&n), Error::kOk);
    ASSERT_EQ(tf->endOperation(), Error::kOk);
  }
  bare = readFile(file("bare.tps"));
  ASSERT_GE(bare.size(), 768u);
  for (const std::string& bytes : {std::string(512, '\0'), bare}) {
    SCOPED_TRACE(bytes.size());
    // Starts each pass from the cut-short state again; the import at the end of the pass before
    // has turned the file into a working bank.
    writeFile(file("VERNO.TPS"), bytes);
    ToolRun r = tool({"check", "verno"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("VERNO.TPS: sound, no table yet"), std::string::npos) << r.out;
    r = tool({"dump", "verno"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = tool({"export", "verno", file("out.jsonl")});
    EXPECT_EQ(r.status, 0) << r.err;
    r = tool({"repair", "verno"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("nothing to repair"), std::string::npos) << r.out;
    // Even repair, which may write, leaves such a file byte for byte as it was. The import below
    // is the first command to change it.
    EXPECT_TRUE(readFile(file("VERNO.TPS")) == bytes);
    writeFile(file("UCHENIK.TPS"), bytes);
    r = tool({"report"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("no attempts yet"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(readFile(file("UCHENIK.TPS")) == bytes);
    writeFile(file("one.jsonl"), manyStatements(2));
    r = tool({"import", "verno", file("one.jsonl")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dumpJson("verno").size(), 2u);
    EXPECT_EQ(tool({"check", "verno"}).status, 0);
  }
}

// Inputs the import and check refuse with a message and a non-zero exit,
// and a reset counter of issued numbers that check reports and repair mends.
TEST_F(ToolTest, BadInputsAndAResetCounterAreReported) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // The two control characters are written as JSON escapes, so the file itself is plain text and
  // the character appears when the JSON is decoded. The negative topic is tried in both formats.
  const Case cases[] = {
      {"NUL in a text", std::string("{\"topic\":1,\"item\":1,\"question\":\"a\\u0000b\",\"answer\":\"да\"}\n"),
       "holds the control character 0"},
      {"a control character", "{\"topic\":1,\"item\":1,\"question\":\"a\\u0007b\",\"answer\":\"да\"}\n",
       "holds the control character 7"},
      {"a negative topic", "{\"topic\":-1,\"item\":1,\"question\":\"a\",\"answer\":\"да\"}\n",
       "topic -1 is outside 0..9"},
      {"a negative category", "$CATEGORY: -1\n\n::1::Москва - столица России {T}\n", "topic -1 is outside 0..9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first character tells the formats apart: a GIFT case here starts with $CATEGORY, a JSON
    // one with a brace. The ending then chooses the reader.
    const std::string input = file(c.text[0] == '$' ? "bad.gift" : "bad.jsonl");
    writeFile(input, c.text);
    ToolRun r = tool({"import", "verno", input});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(file("VERNO.TPS")));
  }
  // A line break stays allowed in a question text.
  writeFile(file("ok.jsonl"), "{\"topic\":1,\"item\":1,\"question\":\"a\\nb\",\"answer\":\"да\"}\n");
  EXPECT_EQ(tool({"import", "verno", file("ok.jsonl")}).status, 0);

  // A directory can be opened for reading like a file on Linux, so both the input file and the
  // bank have to be recognised as one and reported by that name.
  std::filesystem::create_directory(file("in.jsonl"));
  ToolRun r = tool({"import", "verno", file("in.jsonl")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
  std::filesystem::create_directory(file("OTVET.TPS"));
  r = tool({"check", "otvet"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("OTVET.TPS: is a directory, not a table file"), std::string::npos) << r.out;
  std::filesystem::remove(file("OTVET.TPS"));

  // The counter of issued numbers set back to 1.
  std::string bytes = readFile(file("VERNO.TPS"));
  kalvo::tablefile::FileHeader h;
  ASSERT_EQ(kalvo::tablefile::FileHeader::decode(bytes, &h), Error::kOk);
  // Four bytes with the highest first, so this is the number 1. The stored question already uses
  // number 2, and the counter must not lie below a number in use.
  h.lastNumber = {0, 0, 0, 1};
  // Replaces the 512 bytes of the header in place; the pages behind it keep their offsets.
  bytes.replace(0, 512, h.encode());
  writeFile(file("VERNO.TPS"), bytes);
  r = tool({"check", "verno"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("the header's last issued number is 1, below number 2 in use"), std::string::npos) << r.out;
  r = tool({"repair", "verno"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("last issued number: 1 -> 2"), std::string::npos) << r.out;
  EXPECT_EQ(tool({"check", "verno"}).status, 0);
  writeFile(file("ok2.jsonl"), manyStatements(1));
  // An import after the repair needs new numbers, so it shows that the mended counter can be used
  // and not just that check accepts it.
  EXPECT_EQ(tool({"import", "verno", file("ok2.jsonl")}).status, 0);
}

// A folder that does not exist is an error for every command, never an
// empty course.
TEST_F(ToolTest, AMissingFolderIsAnErrorForEveryCommand) {
  const std::string missing = file("no-such-folder");
  const std::vector<std::vector<std::string>> commands = {
      {"check"}, {"dump", "verno"}, {"export-results"}, {"report"}, {"repair", "verno"},
      {"export", "verno", file("out.jsonl")}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    // tool() would pass -C with the existing directory, so the command line is built by hand and
    // run through the shell. Its output goes to files in the workspace, as the folder it names
    // does not exist.
    std::string command = std::string(KALVO_DATA_BINARY) + " -C '" + missing + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >'" + file("out.txt") + "' 2>'" + file("err.txt") + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(readFile(file("err.txt")).find("is not a directory"), std::string::npos);
    // export-results prints its header for a folder without results; for a folder that does not
    // exist nothing may reach standard output, or it would look like an empty course.
    EXPECT_EQ(readFile(file("out.txt")), "");
  }
  // None of the commands may create the folder on the way, not even repair, which opens its file
  // for writing.
  EXPECT_FALSE(std::filesystem::exists(missing));
}
