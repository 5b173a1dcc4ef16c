// Arbitrary bytes read as an XML question file for each bank: reading must
// end with questions and problems, never crash or run away. Every question
// that the import would take, once numbered, must write as XML and read back
// as the same question.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "data_formats/question.h"
#include "data_formats/xml_format.h"

using namespace kalvo::dataformats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (Bank bank : {Bank::kProbel, Bank::kVerno, Bank::kOtvet}) {
    ParseResult parsed = parseXml(bank, text);
    std::vector<Question> kept;
    for (Question& q : parsed.questions) {
      if (!unsupportedKind(bank, q).empty()) continue;
      if (q.topic == kNoNumber) q.topic = 1;
      if (q.item == kNoNumber) q.item = 1;
      if (!validate(bank, q).empty() || !xmlProblem(q).empty()) continue;
      kept.push_back(std::move(q));
    }
    if (kept.empty()) continue;
    const ParseResult back = parseXml(bank, writeXml(bank, kept));
    if (!back.problems.empty() || !back.unsupported.empty() || back.questions.size() != kept.size()) std::abort();
    for (size_t i = 0; i < kept.size(); ++i) {
      if (!back.questions[i].sameAs(kept[i])) std::abort();
    }
  }
  return 0;
}
