#include "testing/bank_lookup.h"

#include "dictionary/data_access.h"

namespace kalvo::testing {

namespace {

using dictionary::FileId;
using tablefile::Error;

FileId fileOf(Kind kind) {
  switch (kind) {
    case Kind::kProbel: return FileId::kProbel;
    case Kind::kVerno: return FileId::kVerno;
    case Kind::kOtvet: return FileId::kOtvet;
  }
  return FileId::kProbel;
}

// The record just read, when it is (topic, item), becomes the answer.
void takeIfMatching(Kind kind, uint8_t topic, uint8_t item, BankQuestion* q) {
  using dictionary::trimmedText;
  switch (kind) {
    case Kind::kProbel: {
      const auto& r = dictionary::probelRecord();
      if (r.numgr != topic || r.nump != item) return;
      q->variants = {trimmedText(r.otvet1, 100), trimmedText(r.otvet2, 100),
                     trimmedText(r.otvet3, 100), trimmedText(r.otvet4, 100)};
      q->right = {r.otv1, r.otv2, r.otv3, r.otv4};
      q->vernoAnswer.clear();
      break;
    }
    case Kind::kVerno: {
      const auto& r = dictionary::vernoRecord();
      if (r.numgr != topic || r.nump != item) return;
      q->variants = {};
      q->right = {};
      q->vernoAnswer = trimmedText(r.otvet, 3);
      break;
    }
    case Kind::kOtvet: {
      const auto& r = dictionary::otvetRecord();
      if (r.numgr != topic || r.nump != item) return;
      q->variants = {trimmedText(r.otvet1, 100), trimmedText(r.otvet2, 100),
                     trimmedText(r.otvet3, 100), trimmedText(r.otvet4, 100)};
      q->right = {r.otv1, r.otv2, r.otv3, r.otv4};
      q->vernoAnswer.clear();
      break;
    }
  }
  q->found = true;
  q->topic = topic;
  q->item = item;
  // The memo buffer holds the text padded to its size; its trailing blanks
  // are not part of the text.
  q->text = dictionary::memoText(fileOf(kind));
  const size_t end = q->text.find_last_not_of(' ');
  q->text.resize(end == std::string::npos ? 0 : end + 1);
}

}  // namespace

BankQuestion findQuestion(Kind kind, uint8_t topic, uint8_t item) {
  BankQuestion q;
  dictionary::FileManager& bank = dictionary::fileManager(fileOf(kind));
  Error e = bank.setRecordOrder();
  // A bank keeps at most a few hundred records; the bound only guards a
  // damaged file that would never report its end.
  for (long n = 0; e == Error::kOk && n < 10'000'000; ++n) {
    e = bank.next();
    if (e == Error::kOk) takeIfMatching(kind, topic, item, &q);
  }
  if (e != Error::kOk && e != Error::kRecordNotAvailable) q.error = e;
  return q;
}

bool blankText(const std::string& text) {
  return text.find_first_not_of(' ') == std::string::npos;
}

}  // namespace kalvo::testing
