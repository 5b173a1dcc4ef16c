// Tests of the sheet logic: the draw from fixed seeds, the topics of each
// turn, the marking table, whole attempts over complete banks and banks with
// gaps, and what "Ввод" stores, on real files through the data layer.
#include "testing/sheet_logic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "shell/globals.h"
#include "testing/testing_test_util.h"

namespace kalvo::testing {
namespace {

using dictionary::UchenikRecord;
using testutil::DataDirTest;
using dictionary::FileId;
using tablefile::Error;
using testutil::kDa;
using testutil::kNet;
using testutil::rightAnswers;
using testutil::SeededSheet;

using Codes = std::tuple<int, int, int>;

// The order is gap-fill, true/false, multiple choice, the same as the order of the draws, so the
// tables below can be read as the generator's sequence.
Codes codes(const SheetLogic& s) { return {s.P(), s.V(), s.O()}; }

// A sheet whose turns are accepted with nothing found: the draw alone.
TEST(SheetDraw, FixedSeedGivesOneDefiniteAttempt) {
  // Worked out from the generator's definition for seed 1 (three values per
  // random integer, gap-fill, true/false, multiple choice in turn).
  SeededSheet s(1);
  s.logic.open(1);
  std::vector<Codes> got;
  for (int t = 0; t < 5; ++t) {
    ASSERT_TRUE(s.logic.drawTurn());
    got.push_back(codes(s.logic));
    // loadTurn() is left out on purpose: found_ stays empty, nothing counts as shown, and the draw
    // runs without any bank files.
    s.logic.acceptTurn({});
  }
  // The code 110 is item 10 of topic 1. Equal codes within one turn, such as 104 and 104, are
  // allowed because each kind keeps its own list of drawn codes.
  const std::vector<Codes> want = {
      {104, 104, 110}, {210, 207, 206}, {309, 306, 310}, {401, 408, 408}, {506, 503, 503}};
  EXPECT_EQ(got, want);

  // KV = 3 from another seed: the rejection draw skips codes drawn before
  // (the raw draws of turn 2 of the gap-fill repeat 104 once).
  SeededSheet t(20261221);
  // With KV = 3 each topic lasts three turns, so fifteen turns pass through all five topics and
  // the lists grow long enough for repeats to be rejected.
  t.logic.open(3);
  got.clear();
  for (int k = 0; k < 15; ++k) {
    ASSERT_TRUE(t.logic.drawTurn());
    got.push_back(codes(t.logic));
    t.logic.acceptTurn({});
  }
  // Changing the number or order of random calls in drawTurn() shifts every later code, so this
  // table guards the order of the draws as well as the absence of repeats.
  const std::vector<Codes> want3 = {
      {104, 107, 103}, {109, 101, 107}, {108, 102, 104}, {204, 208, 206}, {203, 201, 201},
      {205, 209, 205}, {303, 301, 308}, {306, 305, 306}, {310, 304, 307}, {408, 404, 404},
      {407, 405, 402}, {404, 408, 408}, {504, 507, 501}, {505, 510, 510}, {510, 505, 506}};
  EXPECT_EQ(got, want3);
}

// Accepts every turn without loading questions, so NN stays 0 and only the supply of items or
// slots can end the attempt.
TEST(SheetDraw, TopicsFollowTheTurnAndKvAndTheAttemptEndsBeforeAnEndlessDraw) {
  struct Case {
    int kv;
    // With nothing ever found the end test is never met: the attempt ends
    // when topic 5 has no undrawn item left, or at slot 50.
    int lastTurn;
  };
  // Topics 1 to 4 take 4 x KV turns and topic 5 then has ten items to give: 4 + 10 = 14, 12 + 10 =
  // 22 and 40 + 10 = 50. In the last case slots and items run out together.
  for (const Case c : {Case{1, 14}, Case{3, 22}, Case{10, 50}}) {
    SCOPED_TRACE("KV=" + std::to_string(c.kv));
    SeededSheet s(777);
    s.logic.open(static_cast<uint8_t>(c.kv));
    int turn = 0;
    bool ended = false;
    while (!ended) {
      ASSERT_TRUE(s.logic.drawTurn());
      ++turn;
      ASSERT_LE(turn, 50);
      // This states the topic rule in another form than the code under test. With KV = 3, turn 4
      // gives 3 / 3 + 1 = 2, and turn 16 gives 6, cut to 5.
      const int want = std::min(5, (turn - 1) / c.kv + 1);
      EXPECT_EQ(s.logic.topic(), want) << "turn " << turn;
      EXPECT_EQ(s.logic.P() / 100, want);
      EXPECT_EQ(s.logic.V() / 100, want);
      EXPECT_EQ(s.logic.O() / 100, want);
      ended = s.logic.acceptTurn({});
    }
    EXPECT_EQ(turn, c.lastTurn);
    EXPECT_EQ(s.logic.turns(), c.lastTurn);
    EXPECT_EQ(s.logic.state(), SheetLogic::State::kEnded);
    EXPECT_FALSE(s.logic.drawTurn());
    EXPECT_EQ(s.logic.NN(), 0);
    for (Kind k : {Kind::kProbel, Kind::kVerno, Kind::kOtvet}) {
      const auto& d = s.logic.drawn(k);
      // The list has a fixed length of fifty with zeros behind the drawn codes, so the set is
      // built from the counted part; a repeated code would make it smaller than the number of
      // turns.
      std::set<int> unique(d.begin(), d.begin() + s.logic.drawnCount(k));
      EXPECT_EQ(static_cast<int>(unique.size()), c.lastTurn) << "a code was drawn twice";
    }
  }
}

// Calls each command in a state that does not allow it. The sheet has to ignore the call, or a
// stray command could use up a turn or replace the questions already on show.
TEST(SheetDraw, CommandsOutOfTurnChangeNothing) {
  SeededSheet s(5);
  s.logic.open(1);
  // The false here means that the attempt has not ended, not that the call failed: out of turn,
  // acceptTurn() just reports ended().
  EXPECT_FALSE(s.logic.acceptTurn({}));  // no turn open
  EXPECT_EQ(s.logic.turns(), 0);
  ASSERT_TRUE(s.logic.drawTurn());
  const Codes first = codes(s.logic);
  EXPECT_FALSE(s.logic.drawTurn());  // a turn is open
  EXPECT_EQ(codes(s.logic), first);
  EXPECT_EQ(s.logic.turns(), 1);
}

TEST(SheetHeader, CompleteOnlyWithDateGroupAndSurname) {
  struct Case {
    const char* name;
    bool date;
    const char* gruppa;
    const char* fam;
    bool complete;
  };
  // Each refused row spoils exactly one field, so a failure points at the check concerned. The
  // last row shows that a single character other than a space is enough, wherever it stands.
  const Case cases[] = {
      {"all set", true, "G-1", "Ivanov I.I.", true},
      {"no date", false, "G-1", "Ivanov I.I.", false},
      {"blank group", true, "", "Ivanov I.I.", false},
      {"surname of blanks", true, "G-1", "   ", false},
      {"leading blank counts as text", true, " G", " I", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dictionary::Date d;
    if (c.date) {
      d.day = 21;
      d.month = 12;
      d.setYear(2026);
    }
    // Both arrays start uninitialised and textBlank() reads their full width, so the blank rows
    // depend on setText() filling the rest of the field with spaces.
    char g[20], f[60];
    dictionary::setText(g, 20, c.gruppa);
    dictionary::setText(f, 60, c.fam);
    EXPECT_EQ(SheetLogic::headerComplete(d, g, f), c.complete);
  }
}

class SheetTest : public DataDirTest {
 protected:
  // Stores the buffer as a new result and reads it back from the file.
  UchenikRecord saveAndReadBack() {
    // The record to store is the shared buffer, so callers must fill it, header included, before
    // calling this.
    auto& um = fm(FileId::kUchenik);
    EXPECT_EQ(um.add(), dictionary::Answer::kDone);
    std::string pos;
    EXPECT_EQ(um.position(&pos), Error::kOk);
    // Emptying the buffer first makes sure that the values returned come from the reread and are
    // not left over from before the add.
    dictionary::clearRecordBuffer(FileId::kUchenik);
    EXPECT_EQ(um.reread(pos), Error::kOk);
    return dictionary::uchenikRecord();
  }
  // Fills only the three header fields. fillRecord() never writes them, so a test that stores a
  // result has to set them itself, after clearing the buffer.
  static void setHeader(const char* fam) {
    auto& r = dictionary::uchenikRecord();
    r.data.day = 21;
    r.data.month = 12;
    r.data.setYear(2026);
    dictionary::setText(r.gruppa, 20, "G-1");
    dictionary::setText(r.fam, 60, fam);
  }
  // Takes a whole attempt answering right except where wrong(turn) says.
  // Returns the number of turns.
  static int takeAttempt(SheetLogic& s, const std::function<bool(int)>& wrong) {
    int turn = 0;
    bool ended = false;
    // An attempt has at most fifty turns. The limit of 60 lets a sheet that never ends fail on the
    // returned count instead of looping forever.
    while (!ended && turn < 60) {
      EXPECT_TRUE(s.drawTurn());
      ++turn;
      auto shown = s.loadTurn();
      for (const auto& q : shown) EXPECT_TRUE(q.found);
      TurnAnswers a = rightAnswers(s);
      if (wrong(turn)) {
        // All three kinds must come out wrong: the flipped tick differs from the right answer
        // whatever it was, a blank word never scores, and four ticks are wrong as long as the
        // question does not have all four variants right.
        a.probel[0] ^= 1;
        dictionary::setText(a.verno, 3, "");
        a.otvet = {1, 1, 1, 1};
      }
      ended = s.acceptTurn(a);
    }
    return turn;
  }
};

// Marks turn 1 once per row, with an answer derived from the right one, and checks the verdicts,
// the totals and the slot together.
TEST_F(SheetTest, LoadedQuestionShowsTextAndVariantsAndMarkingFollowsTheTable) {
  openAll();
  fillBanks();
  using Ticks = std::array<uint8_t, 4>;
  // Each case changes the right answer of turn 1 into the pupil's answer.
  struct Case {
    const char* name;
    std::function<void(TurnAnswers&)> answer;
    int o1, o2, o3;
  };
  // The rows cover exact equality from several sides: extra and missing ticks, an empty answer,
  // the other word, letter case and the stored tick value. In the row with the capital,
  // subtracting 0x20 turns a lower-case Windows-1251 letter of the Russian alphabet from а to я
  // into its capital, and the marking must not ignore case.
  const Case cases[] = {
      {"all equal", [](TurnAnswers&) {}, 1, 1, 1},
      {"one extra tick",
       [](TurnAnswers& a) {
         // The break leaves only the inner loop, so one tick is added to the gap-fill and one to
         // the multiple choice; the true/false answer stays right, hence 0, 1, 0.
         for (auto* t : {&a.probel, &a.otvet})
           for (auto& x : *t)
             if (x == 0) {
               x = 1;
               break;
             }
       },
       0, 1, 0},
      {"a missing tick",
       [](TurnAnswers& a) {
         for (auto* t : {&a.probel, &a.otvet})
           for (auto& x : *t)
             if (x == 1) {
               x = 0;
               break;
             }
       },
       0, 1, 0},
      {"no tick, blank answer",
       [](TurnAnswers& a) {
         a.probel = Ticks{};
         a.otvet = Ticks{};
         dictionary::setText(a.verno, 3, "");
       },
       0, 0, 0},
      {"every tick, the other word",
       [](TurnAnswers& a) {
         // Four ticks score 0 only because neither question drawn with this seed has all four
         // variants right.
         a.probel = {1, 1, 1, 1};
         a.otvet = {1, 1, 1, 1};
         // Two bytes are enough to tell the words apart, and the third byte of the field is only
         // padding after the shorter one.
         const bool da = std::memcmp(a.verno, kDa, 2) == 0;
         dictionary::setText(a.verno, 3, da ? kNet : kDa);
       },
       0, 0, 0},
      {"capital letter in the word",
       [](TurnAnswers& a) { a.verno[0] = static_cast<char>(a.verno[0] - 0x20); }, 1, 0, 1},
      {"tick value other than 1",
       [](TurnAnswers& a) {
         // Ticks are compared as numbers, not as set or unset, so a 2 where the bank has 1 makes
         // the gap-fill wrong.
         for (auto& x : a.probel)
           if (x == 1) x = 2;
       },
       0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts a new sheet from the same seed, so all rows mark the same three questions
    // and differ only in the answer.
    SeededSheet s(99);
    s.logic.open(1);
    ASSERT_TRUE(s.logic.drawTurn());
    const auto shown = s.logic.loadTurn();
    // A code splits into topic and item: 104 gives topic 1 and item 4, and 110 gives topic 1 and
    // item 10.
    const int t = s.logic.P() / 100, i = s.logic.P() % 100;
    EXPECT_EQ(shown[0].text, testutil::questionText("P", t, i));
    // The index counts from 0 and variantText() from 1, so index 2 is variant 3.
    EXPECT_EQ(shown[0].variants[2], testutil::variantText("P", t, i, 3));
    EXPECT_EQ(shown[1].text, testutil::questionText("V", s.logic.V() / 100, s.logic.V() % 100));
    EXPECT_EQ(shown[2].variants[0], testutil::variantText("O", s.logic.O() / 100, s.logic.O() % 100, 1));
    TurnAnswers a = rightAnswers(s.logic);
    c.answer(a);
    // False means that the attempt goes on: after one turn NN is 3, below the limit of 15 for KV =
    // 1.
    EXPECT_FALSE(s.logic.acceptTurn(a));
    EXPECT_EQ(s.logic.O1(), c.o1);
    EXPECT_EQ(s.logic.O2(), c.o2);
    EXPECT_EQ(s.logic.O3(), c.o3);
    EXPECT_EQ(s.logic.OO(), c.o1 + c.o2 + c.o3);
    // NN counts the questions shown, so it is 3 in every row, whatever the verdicts are.
    EXPECT_EQ(s.logic.NN(), 3);
    const Slot& slot = s.logic.slot(1);
    EXPECT_EQ(slot.probel.verdict, c.o1);
    // The slot must hold what the pupil ticked, not the right flags, since the stored result would
    // otherwise lose the wrong answers.
    EXPECT_EQ(slot.probelTicks, a.probel);
    EXPECT_EQ(std::memcmp(slot.vernoAnswer, a.verno, 3), 0);
  }
  closeAll();
}

// Takes whole attempts at the smallest and largest KV, stores them, and compares the record read
// back with the codes that were drawn.
TEST_F(SheetTest, WholeAttemptsOverCompleteBanksAreStoredSlotBySlot) {
  openAll();
  fillBanks();
  struct Case {
    int kv;
    int turns;
    std::function<bool(int)> wrong;
    int wrongTurns;
  };
  // With KV = 10, turns 7, 14, 21, 28, 35, 42 and 49 are wrong, seven in all, which leaves 150 -
  // 21 = 129 right answers. With KV = 1 one wrong turn leaves 15 - 3 = 12.
  const Case cases[] = {
      {1, 5, [](int t) { return t == 2; }, 1},
      {10, 50, [](int t) { return t % 7 == 0; }, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("KV=" + std::to_string(c.kv));
    SeededSheet s(static_cast<uint32_t>(c.kv * 1000 + 3));
    s.logic.open(static_cast<uint8_t>(c.kv));
    dictionary::clearRecordBuffer(FileId::kUchenik);
    setHeader("Petrov P.P.");
    EXPECT_EQ(takeAttempt(s.logic, c.wrong), c.turns);
    EXPECT_TRUE(s.logic.ended());
    EXPECT_EQ(s.logic.NN(), 15 * c.kv);
    EXPECT_EQ(s.logic.OO(), 15 * c.kv - 3 * c.wrongTurns);
    EXPECT_FALSE(s.logic.drawTurn());

    ASSERT_TRUE(s.logic.fillRecordForSave(shell::kInsertRecord, dictionary::uchenikRecord()));
    const UchenikRecord r = saveAndReadBack();
    EXPECT_EQ(dictionary::trimmedText(r.fam, 60), "Petrov P.P.");
    EXPECT_EQ(r.nn, 15 * c.kv);
    // With complete banks each kind is shown once per turn, and there are 5 x KV turns.
    EXPECT_EQ(r.nn1, 5 * c.kv);
    EXPECT_EQ(r.nn2, 5 * c.kv);
    EXPECT_EQ(r.nn3, 5 * c.kv);
    EXPECT_EQ(r.o, 15 * c.kv - 3 * c.wrongTurns);
    for (int k = 0; k < 50; ++k) {
      SCOPED_TRACE("slot " + std::to_string(k + 1));
      if (k < c.turns) {
        // Here k counts slots from 0, so there is no turn - 1 as in the draw test: with KV = 10, k
        // = 10 is turn 11 and topic 2.
        const int topic = std::min(5, k / c.kv + 1);
        EXPECT_EQ(r.probelNumgr[k], topic);
        // Topic and item were stored from the question found in the bank, so joining them into a
        // code again proves that the look-up returned the question that was drawn.
        EXPECT_EQ(r.probelNumgr[k] * 100 + r.probelNump[k], s.logic.drawn(Kind::kProbel)[k]);
        EXPECT_EQ(r.vernoNumgr[k] * 100 + r.vernoNump[k], s.logic.drawn(Kind::kVerno)[k]);
        EXPECT_EQ(r.otvetNumgr[k] * 100 + r.otvetNump[k], s.logic.drawn(Kind::kOtvet)[k]);
        // The predicate counts turns from 1, hence k + 1.
        const int v = c.wrong(k + 1) ? 0 : 1;
        EXPECT_EQ(r.o1[k], v);
        EXPECT_EQ(r.o2[k], v);
        EXPECT_EQ(r.o3[k], v);
        const char* want = v ? testutil::rightVerno(r.vernoNumgr[k], r.vernoNump[k]) : "";
        EXPECT_EQ(dictionary::trimmedText(r.vernoOtvet1[k], 3), want);
      } else {
        // The values are unsigned, so a sum of 0 means that each of them is 0.
        EXPECT_EQ(r.probelNumgr[k] + r.vernoNumgr[k] + r.otvetNumgr[k] + r.o1[k], 0);
        // An unused true/false answer is three spaces, not zero bytes, because a new Slot starts
        // with blank text.
        EXPECT_EQ(std::string(r.vernoOtvet1[k], 3), "   ");
      }
    }
  }
  closeAll();
}

TEST_F(SheetTest, EnterBeforeAnyTurnAndWithATurnOpen) {
  openAll();
  fillBanks();
  // Insert, no turn: zeros everywhere, blank true/false answers.
  {
    SeededSheet s(11);
    s.logic.open(1);
    dictionary::clearRecordBuffer(FileId::kUchenik);
    setHeader("Empty E.E.");
    ASSERT_TRUE(s.logic.fillRecordForSave(shell::kInsertRecord, dictionary::uchenikRecord()));
    const UchenikRecord r = saveAndReadBack();
    UchenikRecord cleared;
    dictionary::clearRecord(FileId::kUchenik, reinterpret_cast<char*>(&cleared));
    // The comparison covers 1005 bytes from probelNumgr on, which matches fifty slots of 20 bytes
    // plus the five counts. The header lies before them and is left out, as it was set above.
    EXPECT_EQ(std::memcmp(r.probelNumgr, cleared.probelNumgr, 1089 - 84), 0);
    EXPECT_EQ(std::string(r.vernoOtvet1[49], 3), "   ");
    EXPECT_EQ(r.nn, 0);
    EXPECT_EQ(r.o, 0);
  }
  // Two turns accepted, the third open: only the first two are stored.
  {
    SeededSheet s(12);
    s.logic.open(3);
    for (int t = 0; t < 2; ++t) {
      ASSERT_TRUE(s.logic.drawTurn());
      s.logic.loadTurn();
      s.logic.acceptTurn(rightAnswers(s.logic));
    }
    // This turn is drawn and loaded but not accepted, so turns() is 3 while only slots 1 and 2
    // have been written.
    ASSERT_TRUE(s.logic.drawTurn());
    s.logic.loadTurn();
    dictionary::clearRecordBuffer(FileId::kUchenik);
    setHeader("Open O.O.");
    ASSERT_TRUE(s.logic.fillRecordForSave(shell::kInsertRecord, dictionary::uchenikRecord()));
    const UchenikRecord r = saveAndReadBack();
    // Two accepted turns of three questions, all answered right, give 6 shown and 6 right; the
    // open third turn adds nothing to either.
    EXPECT_EQ(r.nn, 6);
    EXPECT_EQ(r.o, 6);
    EXPECT_EQ(r.nn1, 2);
    // Index 1 is slot 2, the last accepted turn, and index 2 is the slot of the open turn.
    EXPECT_NE(r.probelNumgr[1], 0);
    EXPECT_EQ(r.probelNumgr[2], 0);
    EXPECT_EQ(r.o1[2], 0);
    // The open turn goes on being answerable after the save.
    EXPECT_EQ(s.logic.state(), SheetLogic::State::kTurnOpen);
  }
  closeAll();
}

// Regression: opening a stored result to change it and confirming at once
// used to replace its turns with empty ones.
TEST_F(SheetTest, ChangeKeepsTheStoredAttemptUntilATurnIsDrawn) {
  openAll();
  fillBanks();
  auto& um = fm(FileId::kUchenik);
  SeededSheet first(21);
  first.logic.open(1);
  dictionary::clearRecordBuffer(FileId::kUchenik);
  setHeader("Sidorov S.S.");
  takeAttempt(first.logic, [](int t) { return t == 4; });
  first.logic.fillRecordForSave(shell::kInsertRecord, dictionary::uchenikRecord());
  const UchenikRecord stored = saveAndReadBack();
  ASSERT_EQ(stored.nn, 15);
  // saveAndReadBack() keeps its position to itself, so it is asked for again here, while the new
  // result is still the current record.
  std::string pos;
  ASSERT_EQ(um.position(&pos), Error::kOk);

  // Puts the stored result back into the shared buffer before each change, so that whatever the
  // change leaves alone is written back by update() with its old value.
  auto rereadWatched = [&] {
    um.watch();
    ASSERT_EQ(um.reread(pos), Error::kOk);
  };

  // Change request, header edited, no turn drawn: only the header changes.
  rereadWatched();
  SeededSheet change(22);
  change.logic.open(1);
  dictionary::setText(dictionary::uchenikRecord().fam, 60, "Sidorova S.S.");
  // False means that the buffer still holds the stored turns. The update that follows therefore
  // writes the new surname together with the old attempt.
  EXPECT_FALSE(change.logic.fillRecordForSave(shell::kChangeRecord, dictionary::uchenikRecord()));
  ASSERT_EQ(dictionary::relationManager(FileId::kUchenik).update(), dictionary::Answer::kDone);
  dictionary::clearRecordBuffer(FileId::kUchenik);
  ASSERT_EQ(um.reread(pos), Error::kOk);
  UchenikRecord kept = dictionary::uchenikRecord();
  EXPECT_EQ(dictionary::trimmedText(kept.fam, 60), "Sidorova S.S.");
  EXPECT_EQ(std::memcmp(kept.probelNumgr, stored.probelNumgr, 1089 - 84), 0)
      << "the stored turns, answers, verdicts and counts must stay";

  // Once a turn is drawn, the new attempt replaces the stored one.
  rereadWatched();
  SeededSheet again(23);
  again.logic.open(1);
  ASSERT_TRUE(again.logic.drawTurn());
  again.logic.loadTurn();
  // The questions were loaded but the answer is blank, so the new attempt counts 3 as shown and 0
  // as right, unlike the stored one with 15 shown.
  again.logic.acceptTurn({});
  EXPECT_TRUE(again.logic.fillRecordForSave(shell::kChangeRecord, dictionary::uchenikRecord()));
  ASSERT_EQ(dictionary::relationManager(FileId::kUchenik).update(), dictionary::Answer::kDone);
  dictionary::clearRecordBuffer(FileId::kUchenik);
  ASSERT_EQ(um.reread(pos), Error::kOk);
  const UchenikRecord replaced = dictionary::uchenikRecord();
  EXPECT_EQ(replaced.nn, 3);
  EXPECT_EQ(replaced.o, 0);
  // The stored attempt had filled slot 2. Finding 0 there shows that the new attempt replaces all
  // slots and is not merged into the old ones.
  EXPECT_EQ(replaced.probelNumgr[1], 0);
  EXPECT_EQ(dictionary::trimmedText(replaced.fam, 60), "Sidorova S.S.");
  closeAll();
}

// Leaves questions out of the banks, so NN grows by less than three on some turns, and checks
// which of the end conditions stops the attempt.
TEST_F(SheetTest, BanksWithGapsEndTheAttemptWithinFiftySlots) {
  struct Case {
    const char* name;
    int kv;
    std::function<bool(Kind, int, int)> skip;
    int turns, nn1, nn2, nn3;
  };
  // In the first row turns 1 to 4 give 12 and turn 5 gives 2, which makes 14; turn 6 brings NN to
  // 16 and passes 15. In the second row 22 turns of two questions reach 44, one short of 45, when
  // topic 5 runs out. In the third row fifty turns reach 149 of 150.
  const Case cases[] = {
      {"gap-fill topic 5 missing", 1, [](Kind k, int t, int) { return k == Kind::kProbel && t == 5; },
       6, 4, 6, 6},
      {"gap-fill bank empty, topic 5 runs out", 3, [](Kind k, int, int) { return k == Kind::kProbel; },
       22, 0, 22, 22},
      {"one question missing, slot 51 would be needed", 10,
       [](Kind k, int t, int i) { return k == Kind::kOtvet && t == 3 && i == 7; }, 50, 50, 50, 49},
      {"all banks empty", 1, [](Kind, int, int) { return true; }, 14, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openAll();
    fillBanks(c.skip);
    SeededSheet s(31);
    s.logic.open(static_cast<uint8_t>(c.kv));
    int turn = 0, right = 0;
    bool ended = false;
    while (!ended) {
      ASSERT_TRUE(s.logic.drawTurn());
      ASSERT_LE(++turn, 50);
      const auto shown = s.logic.loadTurn();
      TurnAnswers a = rightAnswers(s.logic);
      // Unfound kinds are answered with nothing ticked, which equals their
      // cleared right flags and must still score 0.
      if (!shown[0].found) a.probel = {};
      if (!shown[2].found) a.otvet = {};
      // Every found question is answered right, so the number found is also the number of right
      // answers expected in OO.
      for (const auto& q : shown) right += q.found ? 1 : 0;
      ended = s.logic.acceptTurn(a);
    }
    EXPECT_EQ(turn, c.turns);
    EXPECT_EQ(s.logic.shown(Kind::kProbel), c.nn1);
    EXPECT_EQ(s.logic.shown(Kind::kVerno), c.nn2);
    EXPECT_EQ(s.logic.shown(Kind::kOtvet), c.nn3);
    EXPECT_EQ(s.logic.NN(), c.nn1 + c.nn2 + c.nn3);
    EXPECT_EQ(s.logic.OO(), right);
    EXPECT_FALSE(s.logic.drawTurn());
    UchenikRecord r;
    dictionary::clearRecord(FileId::kUchenik, reinterpret_cast<char*>(&r));
    s.logic.fillRecord(r);
    for (int k = 0; k < 50; ++k) {
      // Item 0 can be passed because the rows that leave out gap-fill questions decide by kind and
      // topic alone. A missing question must leave topic, item and verdict at 0 even though its
      // turn was taken.
      const bool missing = c.skip(Kind::kProbel, std::min(5, k / c.kv + 1), 0) && k < c.turns;
      if (missing || k >= c.turns) {
        EXPECT_EQ(r.probelNumgr[k] + r.probelNump[k] + r.o1[k], 0);
      }
    }
    closeAll();
    // Fresh files for the next case.
    dictionary::disposeManagers();
    // The managers are disposed of before their directory is removed, and set up again on the new
    // empty one, so that no record of one row is found by the next.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    dictionary::initialiseManagers(dictionary::DataOptions{dir_, nullptr});
  }
}

// Fills all ten items of topic 1 alike, so the expectations hold whichever items the seed draws.
TEST_F(SheetTest, DuplicateAndBlankQuestions) {
  openAll();
  // Topic 1: every gap-fill question twice, the later one with other right
  // flags and text; every true/false statement blank; multiple choice as
  // usual.
  for (int i = 1; i <= 10; ++i) {
    addProbel(1, i, "early", {1, 0, 0, 0});
    addVerno(1, i, "", kDa);
    addOtvet(1, i, "O", {0, 1, 0, 0});
  }
  // A second loop, so that each late record is stored after its early twin; the look-up has to
  // return the later one.
  for (int i = 1; i <= 10; ++i) addProbel(1, i, "late", {0, 0, 0, 1});
  SeededSheet s(41);
  s.logic.open(1);
  ASSERT_TRUE(s.logic.drawTurn());
  const auto shown = s.logic.loadTurn();
  EXPECT_EQ(shown[0].text, "late");
  EXPECT_TRUE(shown[1].found);
  TurnAnswers a;
  // These ticks match only the late record. The early one has its first variant right and would
  // score 0.
  a.probel = {0, 0, 0, 1};
  dictionary::setText(a.verno, 3, kDa);
  a.otvet = {0, 1, 0, 0};
  s.logic.acceptTurn(a);
  EXPECT_EQ(s.logic.O1(), 1) << "the later record is scored";
  EXPECT_EQ(s.logic.O2(), 1) << "a blank statement is still scored";
  EXPECT_EQ(s.logic.shown(Kind::kVerno), 0) << "but not counted as shown";
  EXPECT_EQ(s.logic.NN(), 2);
  // OO may exceed NN: the blank statement scores a point without counting as shown, which gives 3
  // right out of 2.
  EXPECT_EQ(s.logic.OO(), 3);
  EXPECT_EQ(s.logic.slot(1).verno.topic, 1);
  closeAll();
}

}  // namespace
}  // namespace kalvo::testing
