// The sample course in course/: every file reads cleanly, covers topics 1 to
// 5 with items 1 to 10 once each, and loads into an empty data folder with
// kalvo-data, after which the files are sound and hold exactly the course.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "data_formats/gift.h"
#include "data_formats/jsonl.h"
#include "support/subprocess.h"

namespace {

using namespace kalvo::dataformats;
using kalvo::testsupport::inDir;
using kalvo::testsupport::readFile;
using kalvo::testsupport::run;
using kalvo::testsupport::TempDir;

struct BankFile {
  Bank bank;
  const char* name;
};
const BankFile kBanks[] = {{Bank::kProbel, "probel"}, {Bank::kVerno, "verno"}, {Bank::kOtvet, "otvet"}};

ParseResult readCourse(const BankFile& b) {
  return parseGift(b.bank, readFile(std::string(KALVO_COURSE_DIR) + "/" + b.name + ".gift"));
}

TEST(Course, EveryBankHoldsTopicsOneToFiveWithItemsOneToTen) {
  for (const auto& b : kBanks) {
    SCOPED_TRACE(b.name);
    const ParseResult parsed = readCourse(b);
    for (const auto& p : parsed.problems) ADD_FAILURE() << "line " << p.line << ": " << p.message;
    ASSERT_EQ(parsed.questions.size(), 50u);
    std::set<std::pair<long, long>> seen;
    std::map<long, std::set<std::string>> answersByTopic;
    for (const auto& q : parsed.questions) {
      SCOPED_TRACE("line " + std::to_string(q.line));
      for (const auto& problem : validate(b.bank, q)) ADD_FAILURE() << problem;
      EXPECT_GE(q.topic, 1);
      EXPECT_LE(q.topic, 5);
      EXPECT_GE(q.item, 1);
      EXPECT_LE(q.item, 10);
      EXPECT_TRUE(seen.insert({q.topic, q.item}).second) << "topic " << q.topic << " item " << q.item
                                                         << " twice";
      if (hasVariants(b.bank)) {
        // Four variants, at least one right and at least one wrong: a
        // question the pupil can neither miss by ticking nothing nor pass
        // by ticking everything.
        ASSERT_EQ(q.variants.size(), 4u);
        int right = 0;
        for (const auto& v : q.variants) right += v.right ? 1 : 0;
        EXPECT_GE(right, 1);
        EXPECT_LE(right, 3);
      } else {
        answersByTopic[q.topic].insert(q.answer);
      }
      if (b.bank == Bank::kProbel) {
        const auto gap = q.text.find(kGapMarker);
        EXPECT_NE(gap, std::string::npos) << q.text;
        EXPECT_EQ(q.text.find(kGapMarker, gap + 1), std::string::npos) << "one gap only: " << q.text;
      }
    }
    // Statements of every topic have both answers, so that "да" everywhere
    // is no way through a test.
    for (const auto& [topic, answers] : answersByTopic) {
      EXPECT_EQ(answers.size(), 2u) << "topic " << topic;
    }
  }
}

TEST(Course, LoadsIntoAnEmptyDataFolderAndTheFilesAreSound) {
  TempDir dir("kalvo-course");
  const std::string tool = KALVO_DATA_BINARY;
  for (const auto& b : kBanks) {
    SCOPED_TRACE(b.name);
    const auto r = run({tool, "import", b.name, std::string(KALVO_COURSE_DIR) + "/" + b.name + ".gift"},
                       inDir(dir.path()));
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_EQ(r.out, "imported 50 question(s) into " + std::string(b.name) + "\n");
  }
  const auto check = run({tool, "check"}, inDir(dir.path()));
  EXPECT_TRUE(check.exitedWith(0)) << check.out << check.err;
  for (const char* file : {"PROBEL.TPS", "VERNO.TPS", "OTVET.TPS"}) {
    EXPECT_NE(check.out.find(std::string(file) + ": sound, 50 record(s)"), std::string::npos) << check.out;
  }

  // What the banks hold is the course, question by question.
  for (const auto& b : kBanks) {
    SCOPED_TRACE(b.name);
    const std::string exported = dir.file(std::string(b.name) + ".jsonl");
    const auto r = run({tool, "export", b.name, exported}, inDir(dir.path()));
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
    const ParseResult stored = parseJsonLines(b.bank, readFile(exported));
    const ParseResult course = readCourse(b);
    ASSERT_EQ(stored.questions.size(), course.questions.size());
    for (size_t i = 0; i < course.questions.size(); ++i) {
      EXPECT_TRUE(stored.questions[i].sameAs(course.questions[i]))
          << "topic " << course.questions[i].topic << " item " << course.questions[i].item;
    }
  }
}

}  // namespace
