// The XML question format of learning platforms: a <quiz> of <question>
// elements, parsed and written with libxml2.
//
//   <quiz>
//     <question type="category">                 the topic of what follows:
//       <category><text>$course$/Тема 1</text></category>   the number the
//     </question>                                 category's path ends in
//     <question type="truefalse">                 statement: the answer
//       <name><text>3</text></name>               "true" or "false" of
//       <questiontext format="html">              positive fraction
//         <text><![CDATA[<p>Текст</p>]]></text>
//       </questiontext>
//       <answer fraction="100"><text>true</text></answer>
//       <answer fraction="0"><text>false</text></answer>
//     </question>
//     <question type="multichoice">               choices; <single>true</single>:
//       <single>false</single>                    right = full fraction, else
//       <answer fraction="50" format="html">      right = positive fraction;
//         <text>...</text>                        a text holding a gap
//       </answer>                                 (___) is a missing-word one
//     </question>
//   </quiz>
//
// A name that is a number is the item; other names leave the item to the
// import. Texts may be CDATA or escaped; a text of format "html" (the
// platforms' default) is reduced to plain text, others are taken as written.
// Other question types come back as unsupported with their kind. Comments
// inside a question carry what kalvo alone reads: "code: N" the code, and
// "kalvo: ..." that kalvo wrote the question as stored (a gap-fill question
// without a gap, a multiple-choice text with one, no variants or none right;
// Form kStored).
//
// Invariants:
//  1. parseXml() never throws; a file that is not well-formed XML, or that
//     declares a document type (entities are not expanded from outside
//     input), is one problem with the parser's line; every question it cannot
//     read is a problem at the line of its <question>.
//  2. writeXml() writes one category question per topic and the texts as
//     plain_text, escaped, so that parseXml() reads back the same questions.
//     Requires: xmlProblem() is empty for every question.
//
// Thread rules: pure functions over libxml2, whose parser keeps no state
// between calls once initialised (done on first use).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data_formats/question.h"

namespace kalvo::dataformats {

ParseResult parseXml(Bank bank, std::string_view text);
std::string writeXml(Bank bank, const std::vector<Question>& questions);

// Why q cannot be written as XML ("" when it can): a character XML 1.0 does
// not allow (control characters other than tab and line breaks).
std::string xmlProblem(const Question& q);

}  // namespace kalvo::dataformats
