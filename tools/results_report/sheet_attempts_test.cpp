// The report over attempts made by the test sheet's own logic, on banks
// stored through the data layer: every attempt the sheet can store passes
// the report's checks and its figures follow the sheet's counts, except the
// one case where the sheet itself stores more right answers than questions
// (a statement without text, marked right but not counted as shown), which
// the report lists apart with that reason.
#include <gtest/gtest.h>

#include <functional>

#include "results_report/report.h"
#include "results_report/report_writers.h"
#include "testing/testing_test_util.h"

namespace kalvo::report {
namespace {

using testing::SheetLogic;
using testing::TurnAnswers;
using testing::testutil::DataDirTest;
using testing::testutil::SeededSheet;

class SheetAttempts : public DataDirTest {
 protected:
  // Takes a whole attempt with KV = kv; wrong(turn) answers that turn wrong
  // in every kind. Returns the stored record as the sheet fills it.
  static dictionary::UchenikRecord attempt(uint32_t seed, int kv, const std::function<bool(int)>& wrong) {
    SeededSheet s(seed);
    s.logic.open(static_cast<uint8_t>(kv));
    for (int turn = 1; s.logic.drawTurn(); ++turn) {
      s.logic.loadTurn();
      TurnAnswers a = testing::testutil::rightAnswers(s.logic);
      if (wrong(turn)) {
        a.probel[0] ^= 1;
        dictionary::setText(a.verno, 3, "");
        a.otvet = {1, 1, 1, 1};
      }
      if (s.logic.acceptTurn(a)) break;
    }
    dictionary::UchenikRecord r;
    dictionary::clearRecord(dictionary::FileId::kUchenik, reinterpret_cast<char*>(&r));
    r.data.day = 1;
    r.data.month = 9;
    r.data.setYear(2024);
    dictionary::setText(r.gruppa, sizeof r.gruppa, "G");
    dictionary::setText(r.fam, sizeof r.fam, "X");
    s.logic.fillRecord(r);
    return r;
  }
};

TEST_F(SheetAttempts, WhatTheSheetStoresIsConsistentAndCountedAsStored) {
  struct Case {
    const char* name;
    std::function<bool(testing::Kind, int, int)> skip;  // questions left out of the banks
    int kv;
  };
  const Case cases[] = {
      {"complete banks", [](testing::Kind, int, int) { return false; }, 2},
      {"gap-fill topic 5 missing", [](testing::Kind k, int t, int) { return k == testing::Kind::kProbel && t == 5; }, 1},
      {"one multiple-choice question missing", [](testing::Kind k, int t, int i) {
         return k == testing::Kind::kOtvet && t == 3 && i == 7;
       }, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openAll();
    fillBanks(c.skip);
    const std::function<bool(int)> patterns[] = {[](int) { return false; }, [](int t) { return t % 3 == 0; },
                                                 [](int t) { return t % 2 == 1; }, [](int) { return true; }};
    ReportBuilder builder(Filter{});
    uint32_t shown[kKinds] = {}, right = 0, questions = 0;
    std::array<uint32_t, kScoreBands> spread{};
    for (size_t p = 0; p < std::size(patterns); ++p) {
      const dictionary::UchenikRecord r = attempt(static_cast<uint32_t>(7 + p), c.kv, patterns[p]);
      builder.add(static_cast<uint32_t>(p + 1), r);
      shown[0] += r.nn1, shown[1] += r.nn2, shown[2] += r.nn3;
      right += r.o;
      questions += r.nn;
      ++spread[std::min(9, 10 * r.o / r.nn)];
    }
    const Report out = builder.finish(nullptr);
    EXPECT_TRUE(out.inconsistent.empty()) << (out.inconsistent.empty() ? "" : std::to_string(
                                                  static_cast<int>(out.inconsistent[0].faults[0].what)));
    EXPECT_EQ(out.all.attempts, std::size(patterns));
    // Over banks whose texts are all set, what was asked is what was shown.
    uint32_t asked[kKinds] = {}, rightSeen = 0, askedAll = 0;
    for (const QuestionFigures& q : out.questions) {
      asked[static_cast<int>(q.id.kind)] += q.asked;
      rightSeen += q.right;
      askedAll += q.asked;
    }
    for (int k = 0; k < kKinds; ++k) EXPECT_EQ(asked[k], shown[k]) << kindName(static_cast<Kind>(k));
    EXPECT_EQ(askedAll, questions);
    EXPECT_EQ(rightSeen, right);
    EXPECT_EQ(out.spread, spread);
    EXPECT_DOUBLE_EQ(out.all.best, 1.0);
    closeAll();
    dictionary::disposeManagers();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    dictionary::initialiseManagers(dictionary::DataOptions{dir_, nullptr});
  }
}

TEST_F(SheetAttempts, AStatementWithoutTextMarkedRight) {
  openAll();
  // Topic 1 of the true/false bank holds blank statements only.
  fillBanks([](testing::Kind k, int t, int) { return k == testing::Kind::kVerno && t == 1; });
  for (int i = 1; i <= 10; ++i) addVerno(1, i, "", testing::testutil::rightVerno(1, i));
  // KV 1: the first turn asks topic 1; a right answer to its statement
  // counts as right but not as shown.
  const dictionary::UchenikRecord allRight = attempt(5, 1, [](int) { return false; });
  ASSERT_GT(allRight.o, allRight.nn);  // 18 right answers over 17 questions (six turns)
  // Answered wrong, the same attempt is consistent: one turn of three
  // questions wrong, the statement among them.
  const dictionary::UchenikRecord firstWrong = attempt(5, 1, [](int t) { return t == 1; });
  ReportBuilder builder(Filter{});
  builder.add(1, allRight);
  builder.add(2, firstWrong);
  const Report out = builder.finish(nullptr);
  ASSERT_EQ(out.inconsistent.size(), 1u);
  EXPECT_EQ(out.inconsistent[0].record, 1u);
  ASSERT_EQ(out.inconsistent[0].faults.size(), 1u);
  EXPECT_EQ(out.inconsistent[0].faults[0].what, FaultKind::kMoreRightThanShown);
  EXPECT_EQ(out.inconsistent[0].faults[0].stored, allRight.o);
  EXPECT_EQ(out.inconsistent[0].faults[0].expected, allRight.nn);
  EXPECT_EQ(out.all.attempts, 1u);
  closeAll();
}

}  // namespace
}  // namespace kalvo::report
