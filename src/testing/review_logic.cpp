/*
 * Turns one stored result into three lists of wrong answers and steps through them. build() must
 * come first; forward() and back() then move a page's position and set its button flags together.
 * current() and lookUp() use that position to reach the entry and its bank question, and
 * answerLines() joins the two into display texts without touching any state.
 */
#include "testing/review_logic.h"

#include <algorithm>

namespace kalvo::testing {

void ReviewLogic::build(const dictionary::UchenikRecord& r) {
  // Without this reset a second build() would append to the old lists.
  for (auto& p : pages_) p = Page{};
  // The stored count is a byte and could exceed the arrays, so it is cut to kTurns.
  auto bound = [](uint8_t n) { return std::min<int>(n, dictionary::kTurns); };
  for (int a = 0; a < bound(r.nn1); ++a) {
    if (r.o1[a] != 0) continue;
    pages_[0].list.push_back({static_cast<uint8_t>(a + 1), r.probelNumgr[a], r.probelNump[a],
                              {r.probelOtvet1[a], r.probelOtvet2[a], r.probelOtvet3[a],
                               r.probelOtvet4[a]},
                              {}});
  }
  for (int a = 0; a < bound(r.nn2); ++a) {
    if (r.o2[a] != 0) continue;
    pages_[1].list.push_back({static_cast<uint8_t>(a + 1), r.vernoNumgr[a], r.vernoNump[a], {},
                              std::string(r.vernoOtvet1[a], 3)});
  }
  for (int a = 0; a < bound(r.nn3); ++a) {
    if (r.o3[a] != 0) continue;
    pages_[2].list.push_back({static_cast<uint8_t>(a + 1), r.otvetNumgr[a], r.otvetNump[a],
                              {r.otvetOtvet1[a], r.otvetOtvet2[a], r.otvetOtvet3[a],
                               r.otvetOtvet4[a]},
                              {}});
  }
}

bool ReviewLogic::forward(Kind kind) {
  Page& p = pages_[static_cast<int>(kind)];
  if (!p.forwardEnabled) return false;
  // An empty page is noticed only at the first press, which switches forward off.
  if (p.count() == 0) {
    p.forwardEnabled = false;
    p.position = 0;
    return false;
  }
  ++p.position;
  // With three entries, presses give 1, 2 (back on) and 3 (forward off).
  if (p.position >= 2) p.backEnabled = true;
  if (p.position == p.count()) p.forwardEnabled = false;
  return true;
}

bool ReviewLogic::back(Kind kind) {
  Page& p = pages_[static_cast<int>(kind)];
  // Position 1 is the lowest reachable this way; back() never returns to 0.
  if (!p.backEnabled || p.position < 2) return false;
  --p.position;
  if (p.position == 1) p.backEnabled = false;
  if (p.position < p.count()) p.forwardEnabled = true;
  return true;
}

const WrongAnswer& ReviewLogic::current(Kind kind) const {
  const Page& p = pages_[static_cast<int>(kind)];
  // At position 0 the index would wrap round to a huge value.
  return p.list[static_cast<size_t>(p.position - 1)];
}

BankQuestion ReviewLogic::lookUp(Kind kind, int position) const {
  const Page& p = pages_[static_cast<int>(kind)];
  if (position < 1 || position > p.count()) return {};
  const WrongAnswer& e = p.list[static_cast<size_t>(position - 1)];
  return findQuestion(kind, e.topic, e.item);
}

AnswerLines ReviewLogic::answerLines(Kind kind, const WrongAnswer& entry, const BankQuestion& bank) {
  AnswerLines lines;
  lines.rightHeading = "Правильные  ответы";
  lines.yourHeading = "Ваши  ответы";
  switch (kind) {
    case Kind::kProbel:
      // One line each: the last variant that qualifies, in the order 1..4.
      for (int v = 0; v < 4; ++v) {
        if (bank.right[v] == 1) lines.right[0] = bank.variants[v];
        if (entry.ticks[v] == 1) lines.yours[0] = bank.variants[v];
      }
      break;
    case Kind::kVerno:
      lines.right[0] = bank.vernoAnswer;
      // Trimmed like the bank's answer, so both lines read alike.
      lines.yours[0] = dictionary::trimmedText(entry.answer.c_str(), entry.answer.size());
      break;
    case Kind::kOtvet:
      // Line n stands for variant n.
      for (int v = 0; v < 4; ++v) {
        if (bank.right[v] == 1) lines.right[v] = bank.variants[v];
        if (entry.ticks[v] == 1) lines.yours[v] = bank.variants[v];
      }
      break;
  }
  return lines;
}

}  // namespace kalvo::testing
