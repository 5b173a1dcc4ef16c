/*
 * Reads multiple-choice questions from Aiken text line by line and writes them back as such text.
 * parseAiken() gathers one question at a time in a Pending, which its ANSWER line turns into a
 * Question unless a problem was found. aikenProblem() applies the parser's own line tests to a
 * question, so that it refuses a text the parser would take for something else. Call it before
 * writeAiken(), which checks nothing itself.
 */
#include "data_formats/aiken.h"

#include <cctype>

namespace kalvo::dataformats {

namespace {

constexpr std::string_view kBlank = " \t";

std::string_view trim(std::string_view s) {
  const size_t i = s.find_first_not_of(kBlank);
  if (i == std::string_view::npos) return {};
  const size_t j = s.find_last_not_of(kBlank);
  return s.substr(i, j - i + 1);
}

// "A. text" or "B) text": the letter and the text; false for other lines.
bool choiceLine(std::string_view line, char* letter, std::string_view* text) {
  // Lines arrive trimmed, so a bare "A." has two characters and is no choice: it is handled as
  // ordinary text.
  if (line.size() < 3) return false;
  const char c = line[0];
  if (c < 'A' || c > 'Z' || (line[1] != '.' && line[1] != ')') || (line[2] != ' ' && line[2] != '\t')) return false;
  *letter = c;
  *text = trim(line.substr(3));
  return true;
}

// "ANSWER: B" (the word in any case): the text after the colon.
bool answerLine(std::string_view line, std::string_view* rest) {
  if (line.size() < 7) return false;
  std::string word(line.substr(0, 7));
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (word != "ANSWER:") return false;
  *rest = trim(line.substr(7));
  return true;
}

// The question being read. line stays at its first non-empty line, where every problem is
// reported.
struct Pending {
  int line = 0;
  std::string text;
  std::vector<std::pair<char, std::string>> choices;
  bool broken = false;  // a problem was reported; skip to its ANSWER line
};

}  // namespace

ParseResult parseAiken(std::string_view text) {
  ParseResult result;
  Pending q;
  bool open = false;
  // Marking the question broken limits it to one problem: its remaining lines are skipped.
  auto fail = [&](std::string message) {
    result.problems.push_back({q.line, std::move(message)});
    q.broken = true;
  };
  auto reset = [&] {
    q = Pending();
    open = false;
  };
  forEachLine(text, [&](int lineNumber, std::string_view raw) {
    const std::string_view line = trim(raw);
    // Blank lines end nothing. A question closes only at its ANSWER line, so one that lacks it
    // runs on into the next.
    if (line.empty()) return;
    char letter = 0;
    std::string_view rest;
    if (!open) {
      open = true;
      q.line = lineNumber;
    }
    // Tested before the broken check below, because the ANSWER line also ends a broken question
    // and lets reading resume with the next.
    if (answerLine(line, &rest)) {
      if (!q.broken) {
        if (q.text.empty()) {
          fail("an ANSWER line without a question");
        } else if (q.choices.empty()) {
          fail("the question has no choices (lines \"A. ...\")");
        } else if (rest.size() != 1 || rest[0] < 'A' || rest[0] > 'Z') {
          fail("the ANSWER line must name one choice letter, as in \"ANSWER: B\"");
        } else if (rest[0] - 'A' >= static_cast<int>(q.choices.size())) {
          // With three choices, D gives 3, which is not below 3, and is refused; C gives 2 and
          // passes.
          fail(std::string("ANSWER names choice ") + rest[0] + ", which the question does not have");
        } else {
          Question out;
          out.line = q.line;
          out.form = Form::kChoice;
          out.text = q.text;
          for (size_t i = 0; i < q.choices.size(); ++i) {
            // For "ANSWER: B" the difference is 1, so only the variant at index 1 is marked right.
            out.variants.push_back({q.choices[i].second, static_cast<int>(i) == rest[0] - 'A'});
          }
          result.questions.push_back(std::move(out));
        }
      }
      reset();
      return;
    }
    if (q.broken) return;
    if (choiceLine(line, &letter, &rest)) {
      if (q.text.empty()) {
        fail("a choice before its question");
        return;
      }
      // With two choices stored the next letter must be 'A' + 2 = 'C'; a second B or a D breaks
      // the question.
      if (letter != static_cast<char>('A' + q.choices.size())) {
        fail(std::string("choice ") + letter + " out of order: the choices are lettered A, B, C, ... in turn");
        return;
      }
      q.choices.emplace_back(letter, std::string(rest));
      return;
    }
    if (!q.choices.empty()) {
      fail("the line " + std::to_string(lineNumber) +
           " after the choices is neither a choice nor the ANSWER line");
      return;
    }
    // Several text lines are joined by line breaks. aikenProblem() refuses such a text, so a
    // question read this way cannot be written back.
    q.text += q.text.empty() ? "" : "\n";
    q.text += line;
  });
  // The input ended inside a question; a broken one has been reported already.
  if (open && !q.broken) fail("the question has no ANSWER line");
  return result;
}

std::string aikenProblem(const Question& q) {
  size_t right = 0;
  for (const Variant& v : q.variants) right += v.right ? 1 : 0;
  if (q.variants.empty()) return "the Aiken format needs choices";
  if (right != 1) return "the Aiken format holds exactly one right choice; this question has " + std::to_string(right);
  auto oneLine = [](const std::string& s) {
    return !s.empty() && s.find_first_of("\r\n") == std::string::npos && trim(s) == s;
  };
  char letter = 0;
  std::string_view rest;
  // The one-line test comes first, so the two line tests see the text trimmed, as the parser
  // would.
  if (!oneLine(q.text) || choiceLine(q.text, &letter, &rest) || answerLine(q.text, &rest)) {
    return "the Aiken format needs a question text of one line, not empty, with no blanks at its ends, "
           "that does not read as a choice or an ANSWER line";
  }
  for (const Variant& v : q.variants) {
    if (!oneLine(v.text)) {
      return "the Aiken format needs choices of one line, not empty, with no blanks at their ends";
    }
  }
  return "";
}

std::string writeAiken(const std::vector<Question>& questions) {
  std::string out;
  for (const Question& q : questions) {
    out += q.text + "\n";
    char right = 'A';
    for (size_t i = 0; i < q.variants.size(); ++i) {
      // Letters follow the order of the variants, which is the order parseAiken() demands.
      const char letter = static_cast<char>('A' + i);
      if (q.variants[i].right) right = letter;
      out += std::string(1, letter) + ". " + q.variants[i].text + "\n";
    }
    out += std::string("ANSWER: ") + right + "\n\n";
  }
  return out;
}

}  // namespace kalvo::dataformats
