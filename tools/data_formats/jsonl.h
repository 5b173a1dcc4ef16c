// JSON Lines form of a question bank: one question per line, as an object
//   {"topic": 1, "item": 2, "code": 0, "question": "...",
//    "variants": [{"text": "...", "right": true}, ...]}   gap-fill, choice
//   {"topic": 1, "item": 2, "code": 0, "question": "...", "answer": "да"}
// "code" may be left out (0). Blank lines are skipped.
//
// Invariants:
//  1. parseJsonLines() never throws and reports every line it cannot read
//     (bad JSON, a field of the wrong type, a field of the other kind of
//     question) with its line number; the questions it returns still need
//     validate().
//  2. writeJsonLines() writes the same form parseJsonLines() reads, one line
//     per question, UTF-8, so writing then parsing gives the same questions.
//
// Thread rules: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data_formats/question.h"

namespace kalvo::dataformats {

ParseResult parseJsonLines(Bank bank, std::string_view text);
std::string writeJsonLines(Bank bank, const std::vector<Question>& questions);

}  // namespace kalvo::dataformats
