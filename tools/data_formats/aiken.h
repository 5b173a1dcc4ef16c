// The Aiken format: plain multiple-choice questions, one right choice each.
//
//   Какое из множеств пустое?          the question (one line; more lines
//   A. {0}                             before the first choice join it)
//   B) множество корней x^2 = -1       choices: a capital letter, "." or ")"
//   C. {пустое множество}              and a blank, lettered A, B, C, ...
//   ANSWER: B                          the right choice
//
// Questions are separated by blank lines or follow each other directly
// after their ANSWER line. The format carries no topic, name or code: every
// question comes without a topic and an item, for the import to give.
//
// Invariants:
//  1. parseAiken() never throws and reports every question it cannot read
//     with the line where the question starts; questions come back as
//     Form kChoice (the format is for otvet).
//  2. writeAiken() writes a question so that parseAiken() reads back the
//     same text and choices. Requires: aikenProblem() is empty for each.
//
// Thread rules: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data_formats/question.h"

namespace kalvo::dataformats {

ParseResult parseAiken(std::string_view text);
std::string writeAiken(const std::vector<Question>& questions);

// Why q cannot be written in the Aiken format ("" when it can): it needs
// exactly one right variant, a one-line text and one-line, non-empty
// variants without blanks at either end, none of them read as a choice or
// an ANSWER line.
std::string aikenProblem(const Question& q);

}  // namespace kalvo::dataformats
