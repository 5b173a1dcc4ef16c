// The plain-text question format: questions separated by blank lines.
//
//   $CATEGORY: 2                      topic of the questions that follow
//   // code: 7                        (optional) code of the next question
//   ::3::Москва — столица {T}         statement, item 3: {T} "да", {F} "нет"
//   ::4::Выберите верное
//   {=right ~wrong ~wrong}            multiple choice, one right variant
//   ::5::Выберите {~%50%a ~%50%b ~c}  several right variants by weights
//   ::6::Столица Франции — {=Париж ~Лион}.
//                                     missing word: the answer set stands
//                                     where the gap "___" of the text is
//
// Reading: "::N::" names item N. An answer set on a line of its own after
// the text adds variants without a gap; an answer set inside the text (text
// after it) is a gap, and so is one ending a gap-fill question on the same
// line. "=" marks a right variant; "~" a wrong one, or a right one when its
// weight "%w%" is above 0. Special characters ~ = # { } : and \ are escaped
// with "\", a line break in a text is "\n"; lines starting with "//" are
// comments; feedback after "#" is ignored.
//
// Invariants:
//  1. parseGift() never throws and reports every question it cannot read
//     with the line number where the question starts.
//  2. writeGift() writes the forms parseGift() reads: a gap-fill text's first
//     "___" becomes the place of its answer set; other texts get their
//     answer set on the next line; so writing then parsing gives the same
//     questions (leading spaces of a text aside).
//
// Thread rules: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data_formats/jsonl.h"
#include "data_formats/question.h"

namespace kalvo::dataformats {

// The gap of a gap-fill question text.
inline constexpr std::string_view kGapMarker = "___";

ParseResult parseGift(Bank bank, std::string_view text);
std::string writeGift(Bank bank, const std::vector<Question>& questions);

}  // namespace kalvo::dataformats
