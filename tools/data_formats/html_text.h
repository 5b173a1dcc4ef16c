// HTML of question texts from learning platforms reduced to plain text:
// the markup dropped, character references decoded, line breaks where the
// HTML breaks lines (<br>, paragraphs, list items, table rows, headings).
//
// Invariants:
//  1. htmlToText() never throws; text without markup or references comes
//     back with its white space collapsed (runs of blanks and line breaks are
//     one space, as HTML shows them) and trimmed.
//  2. The result holds no blank lines and no blanks at line ends; a
//     non-breaking space becomes a plain one. Scripts, styles and comments
//     are dropped with their content.
//
// Thread rules: pure function; the HTML parser keeps no state between calls.
#pragma once

#include <string>
#include <string_view>

namespace kalvo::dataformats {

std::string htmlToText(std::string_view html);

}  // namespace kalvo::dataformats
