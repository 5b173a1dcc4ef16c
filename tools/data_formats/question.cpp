/*
 * Checks questions and converts them between UTF-8 and fixed-width Windows-1251 records with a
 * separate memo text, and offers helpers for text formats: line splitting, gap search, topic
 * numbers, weights and item numbering. checkAndStore() lists the problems of a question and, if
 * there are none, can pack it into a StoredQuestion already in the record encoding. One toRecord()
 * unpacks that form; the other converts a Question directly and checks nothing, so validate() has
 * to accept the question first. fromRecord() goes the opposite way.
 */
#include "data_formats/question.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include "data_formats/ansi_text.h"

namespace kalvo::dataformats {

namespace {

using dictionary::OtvetRecord;
using dictionary::ProbelRecord;
using dictionary::VernoRecord;

// Checks one text field; appends a problem naming it (what, and number when
// not 0) when it fails. One scan for control characters, one conversion.
// *stored (when given) gets the text as the record keeps it (Windows-1251,
// no trailing spaces) when it passes.
bool checkText(const char* what, size_t number, std::string_view utf8, size_t width,
               std::vector<std::string>* problems, bool lineBreaks = false, std::string_view* stored = nullptr) {
  auto name = [&] { return number == 0 ? std::string(what) : std::string(what) + " " + std::to_string(number); };
  // One conversion answers for the usual text: every character storable and
  // no control character.
  thread_local std::string ansi;
  bool control = true;
  const bool storable = storableAnsi(utf8, &ansi, &control);
  // NUL and the other control characters are no text; a question text may
  // hold line breaks, a variant not. They are named before any other fault.
  for (const unsigned char c : control || !storable ? utf8 : std::string_view()) {
    // Bytes of a multi-byte UTF-8 character are 0x80 or above, so testing single bytes cannot
    // mistake part of a letter for a control character.
    if (c >= 0x20 && c != 0x7F) continue;
    // With lineBreaks set only \n and \r pass; a tab is still refused, as character 9.
    if (c < 0x20 && !(lineBreaks && (c == '\n' || c == '\r'))) {
      problems->push_back(name() + " holds the control character " + std::to_string(c) +
                          (c == '\n' || c == '\r' ? " (a line break)" : ""));
      return false;
    }
    if (c == 0x7F) {
      problems->push_back(name() + " holds the control character 127");
      return false;
    }
  }
  if (!storable) {
    problems->push_back(name() + " has a character the data files cannot store");
    return false;
  }
  // The length is counted in Windows-1251, one byte per character, and without trailing spaces,
  // since the padding of a field makes them meaningless: "да  " counts as 2, not as its 6 bytes of
  // UTF-8.
  size_t length = ansi.size();
  while (length > 0 && ansi[length - 1] == ' ') --length;
  if (length > width) {
    problems->push_back(name() + " is " + std::to_string(length) + " characters long; at most " +
                        std::to_string(width) + " fit");
    return false;
  }
  // The view points into the thread-local buffer, which the next checkText() on this thread
  // overwrites, so a caller must copy the text before checking another.
  if (stored) *stored = std::string_view(ansi.data(), length);
  return true;
}

// Puts utf8 (which validate() accepted) into a text field, padded with
// spaces.
void setField(char* field, size_t width, std::string_view utf8) {
  thread_local std::string ansi;
  if (!storableAnsi(utf8, &ansi)) ansi = utf8ToAnsi(utf8);
  dictionary::setText(field, width, ansi);
}

// Pointers to the four variant texts and right marks inside one record, so that one loop can serve
// both record types. They own nothing and are valid only as long as the record buffer.
struct VariantFields {
  char* text[kVariantCount];
  uint8_t* mark[kVariantCount];
};

// A bank other than kProbel is treated as kOtvet here, so callers must have dealt with kVerno
// before.
VariantFields variantFields(Bank bank, char* record) {
  if (bank == Bank::kProbel) {
    auto* r = reinterpret_cast<ProbelRecord*>(record);
    return {{r->otvet1, r->otvet2, r->otvet3, r->otvet4}, {&r->otv1, &r->otv2, &r->otv3, &r->otv4}};
  }
  auto* r = reinterpret_cast<OtvetRecord*>(record);
  return {{r->otvet1, r->otvet2, r->otvet3, r->otvet4}, {&r->otv1, &r->otv2, &r->otv3, &r->otv4}};
}

}  // namespace

std::optional<Bank> bankByName(std::string_view name) {
  if (name == "probel") return Bank::kProbel;
  if (name == "verno") return Bank::kVerno;
  if (name == "otvet") return Bank::kOtvet;
  return std::nullopt;
}

const char* bankName(Bank bank) {
  switch (bank) {
    case Bank::kProbel: return "probel";
    case Bank::kVerno: return "verno";
    case Bank::kOtvet: return "otvet";
  }
  return "";
}

dictionary::FileId bankFile(Bank bank) {
  switch (bank) {
    case Bank::kProbel: return dictionary::FileId::kProbel;
    case Bank::kVerno: return dictionary::FileId::kVerno;
    case Bank::kOtvet: return dictionary::FileId::kOtvet;
  }
  return dictionary::FileId::kProbel;
}

std::string trimRight(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text.substr(0, n));
}

// Goes on after a failed check so that the caller gets the problems together, and writes to
// *stored only when there are none. The packed texts are the question text followed by the
// variants, or the answer, without separators. Only the lengths of the latter are kept: a text of
// 20 bytes with variants of 3 and 5 gives 28 bytes and lengths 3, 5, 0, 0.
std::vector<std::string> checkAndStore(Bank bank, const Question& q, StoredQuestion* stored) {
  std::vector<std::string> problems;
  // Asked before the range, so that a missing topic is reported as missing and not as a number
  // outside 0..9.
  if (q.topic == kNoNumber) {
    problems.push_back("no topic given");
  } else if (q.topic < 0 || q.topic > 9) {
    problems.push_back("topic " + std::to_string(q.topic) + " is outside 0..9");
  }
  if (q.item == kNoNumber) {
    problems.push_back("no item given");
  } else if (q.item < 0 || q.item > 99) {
    problems.push_back("item " + std::to_string(q.item) + " is outside 0..99");
  }
  if (q.code < 0 || q.code > 255) {
    problems.push_back("code " + std::to_string(q.code) + " is outside 0..255");
  }
  // The texts as stored, gathered while no problem is found.
  std::string texts;
  uint16_t lengths[kVariantCount] = {};
  size_t slots = 0;
  std::string_view ansi;
  if (checkText("the question text", 0, q.text, dictionary::kMemoSize, &problems, true, stored ? &ansi : nullptr) &&
      stored) {
    texts.reserve(ansi.size() + 32 * kVariantCount);
    texts.assign(ansi);
  }
  if (hasVariants(bank)) {
    if (!q.answer.empty()) problems.push_back("a true/false answer in a question with variants");
    if (q.variants.size() > kVariantCount) {
      problems.push_back(std::to_string(q.variants.size()) + " variants; at most 4 fit");
    }
    // The second bound keeps i inside lengths[]; surplus variants were already reported above.
    for (size_t i = 0; i < q.variants.size() && i < kVariantCount; ++i) {
      if (checkText("variant", i + 1, q.variants[i].text, kVariantWidth, &problems, false,
                    stored ? &ansi : nullptr) &&
          stored) {
        texts.append(ansi);
        lengths[i] = static_cast<uint16_t>(ansi.size());
      }
      // A variant with empty text takes a slot too, with length 0, so the positions of the
      // variants after it do not shift.
      ++slots;
    }
  } else {
    if (!q.variants.empty()) problems.push_back("variants in a true/false statement");
    // The comparison is exact, byte by byte in UTF-8, so "Да" or "да" with a trailing space is
    // refused.
    if (q.answer != "да" && q.answer != "нет") {
      problems.push_back("the answer \"" + q.answer + "\" is neither \"да\" nor \"нет\"");
    } else if (stored) {
      std::string_view answer;
      if (checkText("the answer", 0, q.answer, sizeof dictionary::VernoRecord::otvet, &problems, false, &answer)) {
        texts.append(answer);
        lengths[0] = static_cast<uint16_t>(answer.size());
        slots = 1;
      }
    }
  }
  if (stored && problems.empty()) {
    stored->line = q.line;
    // The range checks above make these casts lossless, since a value outside 0..255 would have
    // left a problem.
    stored->topic = static_cast<uint8_t>(q.topic);
    stored->item = static_cast<uint8_t>(q.item);
    stored->code = static_cast<uint8_t>(q.code);
    stored->slots = static_cast<uint8_t>(slots);
    stored->right = 0;
    for (size_t i = 0; i < slots && hasVariants(bank); ++i) {
      // Bit i stands for variant i counted from 0: with the first and third variants right the
      // mask is 1 + 4 = 5.
      if (q.variants[i].right) stored->right |= static_cast<uint8_t>(1u << i);
    }
    std::copy(std::begin(lengths), std::end(lengths), stored->lengths);
    stored->texts = std::move(texts);
    stored->texts.shrink_to_fit();
  }
  return problems;
}

std::vector<std::string> validate(Bank bank, const Question& q) { return checkAndStore(bank, q, nullptr); }

// Uses the stored question up: its texts are swapped into *memo and cut, so a second call on the
// same object would not find them. The length of the memo text is what remains after the variants:
// 28 bytes with lengths 3 and 5 leave 20, and the first variant starts at offset 20. Because at
// points into stored.texts, the fields must be filled before giveMemo() runs.
void toRecord(Bank bank, StoredQuestion& stored, char* record, std::string* memo) {
  const dictionary::FileId file = bankFile(bank);
  dictionary::clearRecord(file, record);
  size_t variantBytes = 0;
  for (const uint16_t n : stored.lengths) variantBytes += n;
  const size_t memoLength = stored.texts.size() - variantBytes;
  const char* at = stored.texts.data() + memoLength;
  // The variants go into the record first; then the texts become the memo,
  // cut behind the memo text.
  auto giveMemo = [&] {
    memo->swap(stored.texts);
    memo->resize(memoLength);
  };
  if (bank == Bank::kVerno) {
    auto* r = reinterpret_cast<VernoRecord*>(record);
    r->numgr = stored.topic;
    r->nump = stored.item;
    r->kod = stored.code;
    dictionary::setText(r->otvet, sizeof r->otvet, std::string_view(at, stored.lengths[0]));
    giveMemo();
    return;
  }
  if (bank == Bank::kProbel) {
    auto* r = reinterpret_cast<ProbelRecord*>(record);
    r->numgr = stored.topic;
    r->nump = stored.item;
    r->kod = stored.code;
  } else {
    auto* r = reinterpret_cast<OtvetRecord*>(record);
    r->numgr = stored.topic;
    r->nump = stored.item;
    r->kod = stored.code;
  }
  VariantFields f = variantFields(bank, record);
  // The variants lie end to end, so at must advance by each length in turn; slots past
  // stored.slots stay as clearRecord() left them.
  for (size_t i = 0; i < stored.slots && i < kVariantCount; ++i) {
    dictionary::setText(f.text[i], kVariantWidth, std::string_view(at, stored.lengths[i]));
    at += stored.lengths[i];
    *f.mark[i] = (stored.right >> i) & 1;
  }
  giveMemo();
}

// Expects a question that validate() accepted. The casts to one byte would otherwise wrap
// silently, a topic of 256 turning into 0, and variants past the fourth would be dropped.
void toRecord(Bank bank, const Question& q, char* record, std::string* memo) {
  const dictionary::FileId file = bankFile(bank);
  dictionary::clearRecord(file, record);
  const auto topic = static_cast<uint8_t>(q.topic);
  const auto item = static_cast<uint8_t>(q.item);
  const auto code = static_cast<uint8_t>(q.code);
  if (!storableAnsi(q.text, memo)) *memo = utf8ToAnsi(q.text);
  // Trailing spaces are cut as in checkText(), so both toRecord() functions give the same memo for
  // the same question.
  size_t length = memo->size();
  while (length > 0 && (*memo)[length - 1] == ' ') --length;
  memo->resize(length);
  if (bank == Bank::kVerno) {
    auto* r = reinterpret_cast<VernoRecord*>(record);
    r->numgr = topic;
    r->nump = item;
    r->kod = code;
    setField(r->otvet, sizeof r->otvet, q.answer);
    return;
  }
  if (bank == Bank::kProbel) {
    auto* r = reinterpret_cast<ProbelRecord*>(record);
    r->numgr = topic;
    r->nump = item;
    r->kod = code;
  } else {
    auto* r = reinterpret_cast<OtvetRecord*>(record);
    r->numgr = topic;
    r->nump = item;
    r->kod = code;
  }
  VariantFields f = variantFields(bank, record);
  for (size_t i = 0; i < q.variants.size() && i < kVariantCount; ++i) {
    setField(f.text[i], kVariantWidth, q.variants[i].text);
    *f.mark[i] = q.variants[i].right ? 1 : 0;
  }
}

Question fromRecord(Bank bank, const char* record, std::string_view memo) {
  Question q;
  size_t length = memo.size();
  while (length > 0 && memo[length - 1] == ' ') --length;
  q.text = ansiToUtf8(memo.substr(0, length));
  if (bank == Bank::kVerno) {
    const auto* r = reinterpret_cast<const VernoRecord*>(record);
    q.topic = r->numgr;
    q.item = r->nump;
    q.code = r->kod;
    q.answer = ansiToUtf8(dictionary::trimmedText(r->otvet, sizeof r->otvet));
    return q;
  }
  if (bank == Bank::kProbel) {
    const auto* r = reinterpret_cast<const ProbelRecord*>(record);
    q.topic = r->numgr;
    q.item = r->nump;
    q.code = r->kod;
  } else {
    const auto* r = reinterpret_cast<const OtvetRecord*>(record);
    q.topic = r->numgr;
    q.item = r->nump;
    q.code = r->kod;
  }
  // The const_cast is needed only because variantFields() hands out writable pointers; the record
  // is just read here.
  VariantFields f = variantFields(bank, const_cast<char*>(record));
  for (int i = 0; i < kVariantCount; ++i) {
    q.variants.push_back({ansiToUtf8(dictionary::trimmedText(f.text[i], kVariantWidth)),
                          *f.mark[i] != 0});
  }
  // Trailing slots that are blank and not right are no variants.
  while (!q.variants.empty() && q.variants.back().text.empty() && !q.variants.back().right) {
    q.variants.pop_back();
  }
  return q;
}

// Numbers lines from 1 and hands out views into text, without the line end and without a byte
// order mark on the first line. A final line break starts no further line, so "a\nb\n" gives two
// visits, and an empty text gives none.
void forEachLine(std::string_view text,
                 const std::function<void(int lineNumber, std::string_view line)>& visit) {
  int lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lineNumber == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    visit(lineNumber, line);
  }
}

}  // namespace kalvo::dataformats


namespace kalvo::dataformats {

// Returns the start and length of the first run of underscores at least as long as kGapMarker.
// Shorter runs are passed over and a longer one is taken whole: with a marker of three, "a_b ____
// c" gives 4 and 4.
std::optional<std::pair<size_t, size_t>> findGap(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '_') continue;
    size_t j = i;
    while (j < text.size() && text[j] == '_') ++j;
    if (j - i >= kGapMarker.size()) return std::make_pair(i, j - i);
    // The character at j is no underscore or lies past the end, so it may be skipped by the loop's
    // own increment.
    i = j;
  }
  return std::nullopt;
}

// Reads the number at the end of the part after the last slash, so "$course$/Тема 2" gives 2. A
// name that does not end in a digit gives kNoNumber.
long topicOfCategory(std::string_view category) {
  while (!category.empty() && (category.back() == ' ' || category.back() == '\t')) category.remove_suffix(1);
  const size_t slash = category.rfind('/');
  if (slash != std::string_view::npos) category = category.substr(slash + 1);
  size_t digits = 0;
  // Nine digits fit a long of 32 bits, so std::stol() below cannot throw for a value out of range.
  while (digits < category.size() && digits < 9 &&
         std::isdigit(static_cast<unsigned char>(category[category.size() - 1 - digits]))) {
    ++digits;
  }
  if (digits == 0) return kNoNumber;
  // "-1" is a negative number, no topic 1: kept so that validate() names it.
  if (digits + 1 == category.size() && category[0] == '-') {
    return -std::stol(std::string(category.substr(1)));
  }
  // A longer run of digits is no topic a bank could hold; keep it visible as
  // a large number so that validate() names it.
  if (digits < category.size() && std::isdigit(static_cast<unsigned char>(category[category.size() - 1 - digits]))) {
    return 999999999;
  }
  return std::stol(std::string(category.substr(category.size() - digits)));
}

// Gives the percentage each of rightCount right answers carries, in the shortest form: 2 gives
// "50" and 3 gives "33.33333". A count of 0 is treated as 1 to avoid dividing by zero.
std::string rightShare(size_t rightCount) {
  char text[32];
  std::snprintf(text, sizeof text, "%.5f", 100.0 / static_cast<double>(rightCount == 0 ? 1 : rightCount));
  std::string s = text;
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The zeros are stripped before the point, which stops that loop in time: "100.00000" becomes
  // "100." and then "100", not "1".
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// topicOfCategory() reads the number back from this form, so the topic has to stay last.
std::string categoryOfTopic(long topic) { return "$course$/Тема " + std::to_string(topic); }

// Returns an empty string when the bank can take the question, otherwise a phrase naming its kind
// for a message. The form is judged first; the tests for the number of variants and for a right
// one are reached only by choice and missing-word questions whose bank fits.
std::string unsupportedKind(Bank bank, const Question& q) {
  switch (q.form) {
    case Form::kStored:
      return "";
    case Form::kStatement:
      if (bank != Bank::kVerno) return "a true/false statement (it belongs in verno)";
      return "";
    case Form::kChoice:
      if (bank == Bank::kVerno) return "a multiple-choice question (it belongs in otvet)";
      if (bank == Bank::kProbel) return "a multiple-choice question without a gap (it belongs in otvet)";
      break;
    case Form::kMissingWord:
      if (bank != Bank::kProbel) return "a missing-word question (it belongs in probel)";
      break;
  }
  if (q.variants.size() > kVariantCount) {
    return "a multiple-choice question with " + std::to_string(q.variants.size()) + " choices (at most 4 fit)";
  }
  bool anyRight = false;
  for (const Variant& v : q.variants) anyRight = anyRight || v.right;
  if (!anyRight) return "a multiple-choice question with no right choice";
  return "";
}

std::string describeQuestion(const Question& q) {
  if (q.name.empty()) return "the question";
  return "the question \"" + q.name + "\"";
}

// Gives questions without an item the numbers after the highest one in use in their topic. Gaps
// are not filled: with items 1 and 5 taken the next is 6.
std::vector<Problem> assignItems(std::vector<Question>* qs, const std::vector<std::pair<long, long>>& used) {
  std::map<long, long> highest;  // topic -> highest item in use
  auto note = [&](long topic, long item) {
    auto [it, inserted] = highest.emplace(topic, item);
    if (!inserted && item > it->second) it->second = item;
  };
  for (const auto& [topic, item] : used) note(topic, item);
  // Numbers given in the list are noted before new ones are handed out, so a new number cannot
  // clash with one that stands further down.
  for (const Question& q : *qs) {
    if (q.topic >= 0 && q.item >= 0) note(q.topic, q.item);
  }
  std::vector<Problem> problems;
  for (Question& q : *qs) {
    // A question without a usable topic is passed over silently, since validate() reports the
    // topic.
    if (q.item != kNoNumber || q.topic < 0) continue;
    auto [it, inserted] = highest.emplace(q.topic, 0);
    // A topic not seen before was just entered with 0, so its first number is 1; the max() keeps a
    // negative item in used from leading to a number below 1.
    const long next = std::max(it->second, 0L) + 1;
    if (next > 99) {
      problems.push_back({q.line, describeQuestion(q) + " gets no item number: topic " + std::to_string(q.topic) +
                                      " has no free number left (items past 99 do not fit)"});
      // The highest number is not raised here, so later questions of this topic without an item
      // are reported as well.
      continue;
    }
    it->second = next;
    q.item = next;
    q.itemGiven = true;
  }
  return problems;
}

}  // namespace kalvo::dataformats
