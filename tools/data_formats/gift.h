// The plain-text question format that learning platforms read and write:
// questions separated by blank lines.
//
//   $CATEGORY: $course$/Тема 2        category of the questions that follow;
//                                     its topic is the number it ends in
//   // code: 7                        (optional) code of the next question
//   ::3::Москва - столица {T}         statement: {T} "да", {F} "нет"
//   ::Столицы::Выберите верное        name: a number is the item, a word is
//   {=right ~wrong ~wrong}            no item; choices, one right
//   ::5::Выберите {~%50%a ~%50%b ~c}  several right choices by weights
//   ::6::Столица Франции - {=Париж ~Лион}.
//                                     missing word (text after the set): the
//                                     gap "___" stands where the set is
//
// Reading follows the platforms: a set of "=" answers alone is a short
// answer, "{#...}" numerical, "=a -> b" matching, "{}" an essay, text without
// a set a description; these come back as unsupported with their kind.
// With a "=" answer only answers of full weight are right, without one every
// answer of positive weight. Special characters ~ = # { } : and \ are escaped
// with "\", a line break in a text is "\n"; lines starting with "//" are
// comments; feedback after "#" and "####" is dropped; a text marked [html] is
// reduced to plain text.
//
// kalvo's own questions that a platform would read as another kind (a
// gap-fill question without a gap or with the gap at the end, a question with
// no variants or none right) are written after a comment "// kalvo: ...",
// which makes the reader take the next question as kalvo stores it (Form
// kStored): there a gap-fill set ending the text line is a gap at the end and
// a set on a line of its own is no gap.
//
// Invariants:
//  1. parseGift() never throws and reports every question it cannot read
//     with the line number where the question starts.
//  2. writeGift() writes the forms parseGift() reads back as the same
//     questions (blanks at the start of a text and at the ends of a variant
//     aside; a gap of more than three underscores comes back as three):
//     "$CATEGORY:" per topic, the item as the name, a gap-fill text's first
//     gap as the place of its answer set, other texts with their answer set
//     on the next line; "[plain]" before a text that starts with "[", and a
//     weight before an answer that starts with "%".
//
// Thread rules: pure functions.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data_formats/question.h"

namespace kalvo::dataformats {

ParseResult parseGift(Bank bank, std::string_view text);
// The same, handing each question to take as soon as it is read, in file
// order, instead of keeping it: the result's questions stay empty.
ParseResult parseGift(Bank bank, std::string_view text, const std::function<void(Question&&)>& take);
std::string writeGift(Bank bank, const std::vector<Question>& questions);

}  // namespace kalvo::dataformats
