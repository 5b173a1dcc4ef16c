// The work on mistakes without any window: the three lists of wrong answers
// of one stored result, the stepping of each page through its list, the
// look-up of a listed question in its bank and the answer lines shown beside
// it.
//
// States of one page (position p, count c):
//
//   Start (p = 0; back off, forward on)
//     --forward(), c = 0--> Start with forward off
//     --forward(), c > 0--> Showing 1
//   Showing p --forward(), p < c--> Showing p + 1   (back on from p = 2;
//                                                    forward off at p = c)
//   Showing p --back(), p >= 2--> Showing p - 1     (back off at p = 1;
//                                                    forward on when p < c)
//
// Invariants:
//  1. List entries come from slots 1..NN1 (NN2, NN3) of the result, in slot
//     order, one per slot whose verdict is 0; counts never exceed 50.
//  2. forward() and back() do nothing while their button is off, so the
//     position stays within 0..c.
//  3. Answer lines take texts from the bank record as it is now and only the
//     ticks and the answer text from the result.
//
// Thread rules: one object per review window, used by its thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dictionary/record_layouts.h"
#include "testing/bank_lookup.h"

namespace kalvo::testing {

// One wrong answer of a result.
struct WrongAnswer {
  uint8_t slot = 0;  // 1..50, the turn it was asked in
  uint8_t topic = 0;
  uint8_t item = 0;
  std::array<uint8_t, 4> ticks{};   // gap-fill and multiple choice
  std::string answer;               // true/false: the stored 3-character text
};

// The texts of one page besides the question text. Gap-fill and true/false
// use line 0 only; multiple choice uses lines 0..3, one per variant.
struct AnswerLines {
  std::string rightHeading;  // "Правильные  ответы" (UTF-8)
  std::string yourHeading;   // "Ваши  ответы" (UTF-8)
  std::array<std::string, 4> right;  // Windows-1251
  std::array<std::string, 4> yours;  // Windows-1251
};

class ReviewLogic {
 public:
  struct Page {
    std::vector<WrongAnswer> list;
    int position = 0;  // N, G, H
    bool backEnabled = false;
    bool forwardEnabled = true;
    int count() const { return static_cast<int>(list.size()); }  // M, K, D
  };

  // Builds the three lists from a result; every page back at Start.
  void build(const dictionary::UchenikRecord& result);

  const Page& page(Kind kind) const { return pages_[static_cast<int>(kind)]; }

  // Steps a page; true when the position moved to an entry that should now
  // be looked up and shown (false: button off, or an empty list).
  bool forward(Kind kind);
  bool back(Kind kind);

  // The entry at the page's position. Requires: position >= 1.
  const WrongAnswer& current(Kind kind) const;

  // Looks up entry (1-based) of kind's list in its bank.
  // Requires: the calling thread has the bank open; 1 <= position <= count.
  BankQuestion lookUp(Kind kind, int position) const;

  // The headings and lines for one entry and its bank record.
  static AnswerLines answerLines(Kind kind, const WrongAnswer& entry, const BankQuestion& bank);

 private:
  std::array<Page, kKinds> pages_{};
};

}  // namespace kalvo::testing
