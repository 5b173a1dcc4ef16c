// The attempt of one test sheet without any window: the draw of each turn,
// the look-up of its three questions in the banks, the marking of the
// pupil's answers, the fifty slots of the attempt and the filling of the
// result record.
//
// States of an attempt (the window maps its commands onto them):
//
//   open() --> kReady --drawTurn()--> kTurnOpen --acceptTurn()--> kTurnAccepted
//                                        ^                             |
//                                        +--------drawTurn()-----------+
//              acceptTurn() reporting the end: kTurnOpen --> kEnded
//
//   kReady:        no turn drawn; every slot zero, answer texts blank.
//   kTurnOpen:     P, V, O and the requested questions set; loadTurn()
//                  fills the found questions and their right answers.
//   kTurnAccepted: verdicts O1..O3 of the last turn shown; slot written.
//   kEnded:        NN >= 15 x KV, or the next turn cannot be drawn (it
//                  would need slot 51, or one kind has drawn every item of
//                  the next turn's topic). Nothing more is drawn.
//
// Invariants:
//  1. The topic of turn r + 1 (r turns drawn before it) is 5 if r >= 4 KV,
//     4 if r >= 3 KV, 3 if r >= 2 KV, 2 if r >= KV, else 1.
//  2. Per kind no code (topic x 100 + item) is drawn twice in an attempt;
//     each draw is a rejection loop over random integers 1..10 taken in the
//     order gap-fill, true/false, multiple choice, and it only starts when
//     an undrawn item of that topic is left, so it always ends.
//  3. The turn counter never exceeds 50 and only slots 1..50 are written;
//     slot k is written once, by the accept of turn k. An open turn that is
//     never accepted leaves its slot zero.
//  4. A verdict is 1 only when the question was found and the answer equals
//     the right answer exactly: four ticks pairwise, or the true/false text
//     with trailing blanks ignored (a blank answer never equals one).
//  5. A kind counts as shown (its counter and NN grow) only when its
//     question was found and its text is not blank.
//  6. fillRecord() changes nothing in the attempt.
//
// Thread rules: one object per sheet, used by the sheet's thread only. The
// default random source is the program's shared one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "dictionary/record_layouts.h"
#include "testing/bank_lookup.h"

namespace kalvo::testing {

inline constexpr int kSlots = dictionary::kTurns;  // 50
inline constexpr int kItemsPerTopic = 10;
inline constexpr int kTopics = 5;

// The pupil's answers of one turn, as the sheet's check boxes and radio
// buttons hold them (LPROBEL_OTVET1..4, LVERNO_OTVET, LOTVET_OTVET1..4).
struct TurnAnswers {
  std::array<uint8_t, 4> probel{};
  char verno[3] = {' ', ' ', ' '};  // "да", "нет" or blank; Windows-1251
  std::array<uint8_t, 4> otvet{};
};

// One kind's part of a slot.
struct SlotPart {
  uint8_t topic = 0;  // found topic and item; 0 when nothing was found
  uint8_t item = 0;
  uint8_t verdict = 0;
};

struct Slot {
  SlotPart probel;
  std::array<uint8_t, 4> probelTicks{};
  SlotPart verno;
  char vernoAnswer[3] = {' ', ' ', ' '};
  SlotPart otvet;
  std::array<uint8_t, 4> otvetTicks{};
};

// What loadTurn() gives the window for one kind.
struct ShownQuestion {
  bool found = false;
  std::string text;                     // question text (Windows-1251)
  std::array<std::string, 4> variants;  // captions of the four check boxes
  tablefile::Error error = tablefile::Error::kOk;  // the bank scan's failure
};

class SheetLogic {
 public:
  enum class State { kReady, kTurnOpen, kTurnAccepted, kEnded };
  using RandomSource = std::function<uint32_t(uint32_t low, uint32_t high)>;

  // random: a random integer from low to high; empty = the program's source.
  explicit SheetLogic(RandomSource random = {});

  // Takes KV (1..10; a value outside is brought into range) and resets the
  // attempt.
  void open(uint8_t kv);

  // True when the date is set and neither text is blank.
  static bool headerComplete(const dictionary::Date& date, const char (&gruppa)[20],
                             const char (&fam)[60]);

  // Draws the next turn: topic, P, V, O and the requested questions.
  // Requires: state is kReady or kTurnAccepted. Returns false (and draws
  // nothing) in any other state.
  bool drawTurn();

  // Scans the three banks for the requested questions of the open turn and
  // keeps the found ones' right answers.
  // Requires: state kTurnOpen; the calling thread has the banks open.
  std::array<ShownQuestion, kKinds> loadTurn();

  // Marks the open turn, records its slot and clears the turn. Returns true
  // when the attempt has now ended. Requires: state kTurnOpen (else returns
  // the current ended state and changes nothing).
  bool acceptTurn(const TurnAnswers& answers);

  // Copies slots 1..50 and the counts into record; the header fields stay.
  void fillRecord(dictionary::UchenikRecord& record) const;

  // What "Ввод" puts into the record for a request (insert 1, change 2):
  // the attempt, except on a change before any turn was drawn on this sheet,
  // when the stored turns, answers, verdicts and counts stay as they are.
  // Returns whether the attempt was copied.
  bool fillRecordForSave(uint8_t request, dictionary::UchenikRecord& record) const;

  State state() const { return state_; }
  bool ended() const { return state_ == State::kEnded; }
  // Whether any turn was drawn on this sheet since open().
  bool anyTurnDrawn() const { return turns_ > 0; }

  uint8_t kv() const { return kv_; }
  uint8_t turns() const { return turns_; }
  uint8_t topic() const { return topic_; }
  uint16_t P() const { return code_[0]; }
  uint16_t V() const { return code_[1]; }
  uint16_t O() const { return code_[2]; }
  uint8_t O1() const { return verdict_[0]; }
  uint8_t O2() const { return verdict_[1]; }
  uint8_t O3() const { return verdict_[2]; }
  uint8_t shown(Kind kind) const { return shown_[static_cast<int>(kind)]; }
  uint8_t NN() const { return nn_; }
  uint8_t OO() const { return oo_; }
  // Codes drawn for kind so far, in order.
  const std::array<uint16_t, kSlots>& drawn(Kind kind) const {
    return drawn_[static_cast<int>(kind)];
  }
  uint8_t drawnCount(Kind kind) const { return drawnCount_[static_cast<int>(kind)]; }
  // Slot k, 1..50.
  const Slot& slot(int k) const { return slots_[static_cast<size_t>(k - 1)]; }

 private:
  uint8_t topicOfNextTurn() const;
  bool nextTurnDrawable() const;
  void clearTurn();

  RandomSource random_;
  State state_ = State::kReady;
  uint8_t kv_ = 1;
  uint8_t turns_ = 0;
  uint8_t topic_ = 0;
  std::array<std::array<uint16_t, kSlots>, kKinds> drawn_{};
  std::array<uint8_t, kKinds> drawnCount_{};
  std::array<uint16_t, kKinds> code_{};        // P, V, O
  std::array<uint8_t, kKinds> requestedItem_{};
  std::array<BankQuestion, kKinds> found_{};  // found question and right answers
  std::array<uint8_t, kKinds> verdict_{};     // O1, O2, O3
  std::array<uint8_t, kKinds> shown_{};       // NN1, NN2, NN3
  uint8_t nn_ = 0;
  uint8_t oo_ = 0;
  std::array<Slot, kSlots> slots_{};
};

}  // namespace kalvo::testing
