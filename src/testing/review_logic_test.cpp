// Tests of the review logic: the lists of wrong answers bounded by the shown
// counts, the stepping of each page, the look-up in the banks and the answer
// lines, on real bank files through the data layer.
#include "testing/review_logic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/testing_test_util.h"

namespace kalvo::testing {
namespace {

using dictionary::UchenikRecord;
using testutil::DataDirTest;
using dictionary::FileId;
using tablefile::Error;
using testutil::kDa;
using testutil::kNet;

// A result of n turns over complete banks, turn k asking item k of topic 1
// (k <= 10) in every kind, all answers right except where the tests say.
UchenikRecord result(int n) {
  UchenikRecord r;
  dictionary::clearRecord(FileId::kUchenik, reinterpret_cast<char*>(&r));
  for (int k = 0; k < n; ++k) {
    const auto topic = static_cast<uint8_t>(k / 10 + 1);
    const auto item = static_cast<uint8_t>(k % 10 + 1);
    r.probelNumgr[k] = r.vernoNumgr[k] = r.otvetNumgr[k] = topic;
    r.probelNump[k] = r.vernoNump[k] = r.otvetNump[k] = item;
    const auto p = testutil::rightProbel(topic, item);
    r.probelOtvet1[k] = p[0];
    r.probelOtvet2[k] = p[1];
    r.probelOtvet3[k] = p[2];
    r.probelOtvet4[k] = p[3];
    dictionary::setText(r.vernoOtvet1[k], 3, testutil::rightVerno(topic, item));
    r.o1[k] = r.o2[k] = r.o3[k] = 1;
  }
  r.nn1 = r.nn2 = r.nn3 = static_cast<uint8_t>(n);
  r.nn = static_cast<uint8_t>(3 * n);
  return r;
}

struct PageView {
  int position;
  bool back;
  bool forward;
  bool operator==(const PageView&) const = default;
};
PageView view(const ReviewLogic& l, Kind k) {
  const auto& p = l.page(k);
  return {p.position, p.backEnabled, p.forwardEnabled};
}

TEST(ReviewLists, WrongAnswersInSlotOrderWithinTheShownCounts) {
  UchenikRecord r = result(12);
  for (int slot : {2, 5, 9}) r.o1[slot - 1] = 0;
  r.o1[11] = 0;
  r.nn1 = 11;  // slot 12's verdict lies beyond the shown count
  r.o2[0] = 0;
  r.o3[11] = 0;
  ReviewLogic l;
  l.build(r);
  std::vector<int> slots;
  for (const auto& e : l.page(Kind::kProbel).list) slots.push_back(e.slot);
  EXPECT_EQ(slots, (std::vector<int>{2, 5, 9}));
  EXPECT_EQ(l.page(Kind::kVerno).count(), 1);
  EXPECT_EQ(l.page(Kind::kOtvet).count(), 1);
  EXPECT_EQ(l.page(Kind::kOtvet).list[0].topic, 2);
  EXPECT_EQ(l.page(Kind::kOtvet).list[0].item, 2);

  // Stepping the gap-fill page; the other pages stay where they are.
  EXPECT_EQ(view(l, Kind::kProbel), (PageView{0, false, true}));
  const std::vector<PageView> forward = {{1, false, true}, {2, true, true}, {3, true, false}};
  for (const PageView& want : forward) {
    EXPECT_TRUE(l.forward(Kind::kProbel));
    EXPECT_EQ(view(l, Kind::kProbel), want);
  }
  EXPECT_EQ(l.current(Kind::kProbel).slot, 9);
  EXPECT_FALSE(l.forward(Kind::kProbel)) << "forward is off at the last entry";
  EXPECT_TRUE(l.back(Kind::kProbel));
  EXPECT_EQ(view(l, Kind::kProbel), (PageView{2, true, true}));
  EXPECT_TRUE(l.back(Kind::kProbel));
  EXPECT_EQ(view(l, Kind::kProbel), (PageView{1, false, true}));
  EXPECT_EQ(l.current(Kind::kProbel).slot, 2);
  EXPECT_FALSE(l.back(Kind::kProbel));
  EXPECT_EQ(view(l, Kind::kVerno), (PageView{0, false, true}));
}

TEST(ReviewLists, AllRightAndEmptyResultsShowNothing) {
  UchenikRecord empty;
  dictionary::clearRecord(FileId::kUchenik, reinterpret_cast<char*>(&empty));
  for (const UchenikRecord& r : {result(5), empty}) {
    ReviewLogic l;
    l.build(r);
    for (Kind k : {Kind::kProbel, Kind::kVerno, Kind::kOtvet}) {
      EXPECT_EQ(l.page(k).count(), 0);
      EXPECT_FALSE(l.forward(k));
      EXPECT_EQ(view(l, k), (PageView{0, false, false}));
      EXPECT_FALSE(l.forward(k));
      EXPECT_FALSE(l.back(k));
    }
  }
  // Counts above 50 (a damaged record) stop at slot 50.
  UchenikRecord big;
  dictionary::clearRecord(FileId::kUchenik, reinterpret_cast<char*>(&big));
  big.nn1 = 255;
  ReviewLogic l;
  l.build(big);
  EXPECT_EQ(l.page(Kind::kProbel).count(), 50);
}

class ReviewTest : public DataDirTest {};

TEST_F(ReviewTest, LookUpAndAnswerLines) {
  openAll();
  fillBanks();
  // Topic 1 item 1 of the gap-fill bank is stored again with the third
  // variant right: the later record is the one the review shows.
  addProbel(1, 1, "late question", {0, 0, 1, 0});
  // Multiple choice 1.1 has variants 2 and 4 right; store one with 1 and 3.
  addOtvet(1, 1, "mc question", {1, 0, 1, 0});

  UchenikRecord r = result(3);
  // Slot 1, gap-fill: ticked the second and the fourth, the third is right.
  r.o1[0] = 0;
  r.probelOtvet1[0] = 0;
  r.probelOtvet2[0] = 1;
  r.probelOtvet3[0] = 0;
  r.probelOtvet4[0] = 1;
  // Slot 1, true/false: left unanswered.
  r.o2[0] = 0;
  dictionary::setText(r.vernoOtvet1[0], 3, "");
  // Slot 1, multiple choice: ticked only the second.
  r.o3[0] = 0;
  r.otvetOtvet1[0] = 0;
  r.otvetOtvet2[0] = 1;
  r.otvetOtvet3[0] = 0;
  r.otvetOtvet4[0] = 0;
  // Slot 2, gap-fill: a question missing when the test was taken.
  r.o1[1] = 0;
  r.probelNumgr[1] = 0;
  r.probelNump[1] = 0;

  ReviewLogic l;
  l.build(r);
  ASSERT_TRUE(l.forward(Kind::kProbel));
  BankQuestion q = l.lookUp(Kind::kProbel, 1);
  ASSERT_TRUE(q.found);
  EXPECT_EQ(q.text, "late question");
  AnswerLines lines = ReviewLogic::answerLines(Kind::kProbel, l.current(Kind::kProbel), q);
  EXPECT_EQ(lines.rightHeading, "Правильные  ответы");
  EXPECT_EQ(lines.yourHeading, "Ваши  ответы");
  EXPECT_EQ(lines.right[0], testutil::variantText("P", 1, 1, 3));
  EXPECT_EQ(lines.yours[0], testutil::variantText("P", 1, 1, 4));

  // The missing question: nothing to show, the position still moves.
  ASSERT_TRUE(l.forward(Kind::kProbel));
  EXPECT_EQ(view(l, Kind::kProbel), (PageView{2, true, false}));
  q = l.lookUp(Kind::kProbel, 2);
  EXPECT_FALSE(q.found);
  lines = ReviewLogic::answerLines(Kind::kProbel, l.current(Kind::kProbel), q);
  EXPECT_EQ(lines.right[0], "");
  EXPECT_EQ(lines.yours[0], "");

  ASSERT_TRUE(l.forward(Kind::kVerno));
  q = l.lookUp(Kind::kVerno, 1);
  ASSERT_TRUE(q.found);
  lines = ReviewLogic::answerLines(Kind::kVerno, l.current(Kind::kVerno), q);
  EXPECT_EQ(lines.right[0], testutil::rightVerno(1, 1));
  EXPECT_EQ(lines.yours[0], "");

  ASSERT_TRUE(l.forward(Kind::kOtvet));
  q = l.lookUp(Kind::kOtvet, 1);
  ASSERT_TRUE(q.found);
  EXPECT_EQ(q.text, "mc question");
  lines = ReviewLogic::answerLines(Kind::kOtvet, l.current(Kind::kOtvet), q);
  const std::array<std::string, 4> right = {testutil::variantText("O", 1, 1, 1), "",
                                            testutil::variantText("O", 1, 1, 3), ""};
  const std::array<std::string, 4> yours = {"", testutil::variantText("O", 1, 1, 2), "", ""};
  EXPECT_EQ(lines.right, right);
  EXPECT_EQ(lines.yours, yours);
  closeAll();
}

}  // namespace
}  // namespace kalvo::testing
