// The look-up of one question in its bank, shared by the test sheet and the
// work on mistakes: a scan of the whole bank in record order in which every
// record with the asked topic and item becomes the answer, so that of several
// such records the one stored last wins.
//
// Invariants:
//  1. The scan runs from the first stored record to the last, whatever keys
//     the file has; records left out of a key (topic and item 0) are seen.
//  2. A question that no record matches comes back with found = false, every
//     text empty and every flag 0.
//  3. The scan leaves the calling thread's record buffer of the bank holding
//     the last record read; nothing is written.
//
// Thread rules: works on the calling thread's instance of the bank.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tablefile/error.h"

namespace kalvo::testing {

// The three kinds of question, in the order a turn draws them.
enum class Kind : int { kProbel = 0, kVerno = 1, kOtvet = 2 };
inline constexpr int kKinds = 3;

// A question as its bank holds it. Texts are Windows-1251, variant texts
// without their trailing blanks.
struct BankQuestion {
  bool found = false;
  uint8_t topic = 0;
  uint8_t item = 0;
  std::string text;                      // PRO:VOPROS, VER:VOPROS, OTV:VOPROS
  std::array<std::string, 4> variants;   // gap-fill and multiple choice
  std::array<uint8_t, 4> right{};        // PRO:OTV1..4, OTV:OTV1..4
  std::string vernoAnswer;               // VER:OTVET, trailing blanks removed
  // The scan's own failure (0 when it ran to the end of the file); what was
  // matched before it stays.
  tablefile::Error error = tablefile::Error::kOk;
};

// Scans kind's bank for (topic, item).
// Requires: the calling thread has the bank open (its file manager's open()).
BankQuestion findQuestion(Kind kind, uint8_t topic, uint8_t item);

// Question text with only blanks in it, or none, counts as no text.
bool blankText(const std::string& text);

}  // namespace kalvo::testing
