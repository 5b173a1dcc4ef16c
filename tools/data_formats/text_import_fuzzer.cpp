// Arbitrary bytes read as a question text file and as an Aiken file for
// each bank: reading must end with questions and problems, never crash or
// run away. Every question the import would take, once numbered, must write
// in the same format and read back as the same question (blanks at the ends
// of a question text's lines and of variants aside, which the question text
// format does not keep).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "data_formats/aiken.h"
#include "data_formats/gift.h"
#include "data_formats/question.h"

using namespace kalvo::dataformats;

namespace {

std::string trimmed(std::string_view s) {
  const size_t i = s.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return "";
  return std::string(s.substr(i, s.find_last_not_of(" \t\r\n") - i + 1));
}

// What the question text format keeps of a question.
Question kept(Question q) {
  q.text = trimmed(q.text);
  for (Variant& v : q.variants) v.text = trimmed(v.text);
  return q;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (Bank bank : {Bank::kProbel, Bank::kVerno, Bank::kOtvet}) {
    const ParseResult gift = parseGift(bank, text);
    std::vector<Question> taken;
    for (Question q : gift.questions) {
      if (!unsupportedKind(bank, q).empty()) continue;
      if (q.topic == kNoNumber || q.topic < 0) q.topic = 1;
      if (q.item == kNoNumber) q.item = 1;
      if (!validate(bank, q).empty()) continue;
      taken.push_back(kept(q));
    }
    if (!taken.empty()) {
      const std::string written = writeGift(bank, taken);
      const ParseResult back = parseGift(bank, written);
      if (!back.problems.empty() || !back.unsupported.empty() || back.questions.size() != taken.size()) std::abort();
      for (size_t i = 0; i < taken.size(); ++i) {
        Question q = kept(back.questions[i]);
        // A gap of more than three underscores comes back as three.
        if (!q.sameAs(taken[i]) && writeGift(bank, {q}) != writeGift(bank, {taken[i]})) std::abort();
      }
    }
  }
  const ParseResult aiken = parseAiken(text);
  std::vector<Question> taken;
  for (Question q : aiken.questions) {
    q.topic = 1;
    q.item = 1;
    if (!unsupportedKind(Bank::kOtvet, q).empty() || !validate(Bank::kOtvet, q).empty() || !aikenProblem(q).empty())
      continue;
    taken.push_back(q);
  }
  if (!taken.empty()) {
    const ParseResult back = parseAiken(writeAiken(taken));
    if (!back.problems.empty() || back.questions.size() != taken.size()) std::abort();
    for (size_t i = 0; i < taken.size(); ++i) {
      if (back.questions[i].text != taken[i].text || back.questions[i].variants != taken[i].variants) std::abort();
    }
  }
  return 0;
}
