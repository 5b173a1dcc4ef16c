// Test fixture of the results report: stored attempts made as the test sheet
// makes them (turns in slots, counts from the turns), and a small set of
// attempts whose figures are worked out by hand in report_test.cpp.
//
// Invariants:
//  1. makeAttempt() fills the counts as the sheet does: UCH:NNk = the turns
//     holding a question of kind k, UCH:NN their sum, UCH:O the right
//     verdicts; a turn of a kind with topic 0 is a question missing from its
//     bank (slot 0/0, verdict 0, not counted).
//  2. Text is given in UTF-8 and stored in Windows-1251.
//
// Thread rules: plain functions.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "dictionary/record_layouts.h"
#include "platform/codepage.h"

namespace kalvo::report::fixture {

// One question of a turn: topic, item (0/0: missing from the bank), verdict.
struct Asked {
  int topic = 0, item = 0;
  bool right = false;
};
// One turn: the gap-fill, true/false and multiple-choice question.
struct Turn {
  Asked probel, verno, otvet;
};

inline dictionary::UchenikRecord makeAttempt(int day, int month, int year, const std::string& group,
                                             const std::string& surname, const std::vector<Turn>& turns) {
  dictionary::UchenikRecord r;
  dictionary::clearRecord(dictionary::FileId::kUchenik, reinterpret_cast<char*>(&r));
  r.data.day = static_cast<uint8_t>(day);
  r.data.month = static_cast<uint8_t>(month);
  r.data.setYear(static_cast<uint16_t>(year));
  dictionary::setText(r.gruppa, sizeof r.gruppa, platform::utf8ToAnsi(group));
  dictionary::setText(r.fam, sizeof r.fam, platform::utf8ToAnsi(surname));
  for (size_t a = 0; a < turns.size() && a < static_cast<size_t>(dictionary::kTurns); ++a) {
    auto put = [&](const Asked& q, uint8_t* topic, uint8_t* item, uint8_t* verdict, uint8_t* shown) {
      topic[a] = static_cast<uint8_t>(q.topic);
      item[a] = static_cast<uint8_t>(q.item);
      verdict[a] = q.right ? 1 : 0;
      if (q.topic != 0) ++*shown;
      r.o = static_cast<uint8_t>(r.o + verdict[a]);
    };
    put(turns[a].probel, r.probelNumgr, r.probelNump, r.o1, &r.nn1);
    put(turns[a].verno, r.vernoNumgr, r.vernoNump, r.o2, &r.nn2);
    put(turns[a].otvet, r.otvetNumgr, r.otvetNump, r.o3, &r.nn3);
    // The pupil's true/false answer: "да" (Windows-1251) when right, else "нет".
    std::memcpy(r.vernoOtvet1[a], turns[a].verno.right ? "\xE4\xE0 " : "\xED\xE5\xF2", 3);
  }
  r.nn = static_cast<uint8_t>(r.nn1 + r.nn2 + r.nn3);
  return r;
}

// The attempts of the hand-worked example, in the order they are stored
// (record numbers 1..6 when fed in this order):
//   A 05.03.2024 ПИ-21  P101+ V101+ O101- / P201- V102+ O301+   4 of 6
//   B 06.03.2024 ПИ-21  P101+ V101- O101- / P201- V102+ O301+   3 of 6
//   C 07.03.2024 ПИ-22  P102+ V101+ O101+                        3 of 3
//   D 01.04.2024 ИС-1   P101- V101- O101- / P--   V102- O301-   0 of 5 (a gap-fill question missing)
//   E no date    ПИ-22  no turn                                  no score
//   F 05.03.2024 ПИ-21  P101+ V101+ O101+ with UCH:O stored 2 instead of 3: inconsistent
struct Stored {
  uint32_t record;
  dictionary::UchenikRecord attempt;
};

inline std::vector<Stored> handExample() {
  std::vector<Stored> out;
  out.push_back({1, makeAttempt(5, 3, 2024, "ПИ-21", "Иванов И.И.",
                                {{{1, 1, true}, {1, 1, true}, {1, 1, false}},
                                 {{2, 1, false}, {1, 2, true}, {3, 1, true}}})});
  out.push_back({2, makeAttempt(6, 3, 2024, "ПИ-21", "Петров П.П.",
                                {{{1, 1, true}, {1, 1, false}, {1, 1, false}},
                                 {{2, 1, false}, {1, 2, true}, {3, 1, true}}})});
  out.push_back({3, makeAttempt(7, 3, 2024, "ПИ-22", "Сидорова А.А.", {{{1, 2, true}, {1, 1, true}, {1, 1, true}}})});
  out.push_back({4, makeAttempt(1, 4, 2024, "ИС-1", "Кузнецов К.К.",
                                {{{1, 1, false}, {1, 1, false}, {1, 1, false}},
                                 {{0, 0, false}, {1, 2, false}, {3, 1, false}}})});
  out.push_back({5, makeAttempt(0, 0, 0, "ПИ-22", "Орлова О.О.", {})});
  Stored f{6, makeAttempt(5, 3, 2024, "ПИ-21", "Смирнов <С.&С.>", {{{1, 1, true}, {1, 1, true}, {1, 1, true}}})};
  f.attempt.o = 2;
  out.push_back(f);
  return out;
}

}  // namespace kalvo::report::fixture
