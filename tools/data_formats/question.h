// The question of a bank as the data tool's formats carry it (UTF-8 text),
// its checks before import, and its conversion to and from the record and
// memo buffers of the three question files.
//
// Invariants:
//  1. A Question holds UTF-8 text; records hold Windows-1251 bytes. Only
//     toRecord() and fromRecord() convert between them.
//  2. validate() accepts a question only when toRecord() stores it without
//     loss: topic 0..9, item 0..99, code 0..255, question text up to 1000
//     characters, variant texts up to 100, at most four variants, a
//     statement's answer exactly "да" or "нет", and every character stored in
//     the files' code pages (Windows-1251 in memory, OEM on disk) unchanged.
//  3. fromRecord() drops trailing spaces of the texts (they are not kept by
//     the files), so fromRecord(toRecord(q)) == q for a valid q whose texts
//     have no trailing spaces; trailing variant slots that are blank and not
//     right are left out.
//
// Thread rules: plain values and pure functions.
#pragma once

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/record_layouts.h"

namespace kalvo::dataformats {

// The three question banks.
enum class Bank { kProbel, kVerno, kOtvet };

// "probel" / "verno" / "otvet" -> bank.
std::optional<Bank> bankByName(std::string_view name);
const char* bankName(Bank bank);
dictionary::FileId bankFile(Bank bank);
// Gap-fill and multiple-choice questions carry variants; statements an answer.
inline bool hasVariants(Bank bank) { return bank != Bank::kVerno; }

inline constexpr int kVariantCount = 4;
// The gap of a gap-fill question text as kalvo writes it; any run of three or
// more underscores is a gap when read.
inline constexpr std::string_view kGapMarker = "___";
inline constexpr size_t kVariantWidth = 100;

struct Variant {
  std::string text;
  bool right = false;
  bool operator==(const Variant&) const = default;
};

// The kind of a question as an exchange format writes it. kStored: as the
// bank stores it (JSON Lines, or a question kalvo marked as written by itself),
// taken by its bank whatever its gap or marks.
enum class Form { kStored, kStatement, kChoice, kMissingWord };

// A topic or item the source does not give.
inline constexpr long kNoNumber = std::numeric_limits<long>::min();

struct Question {
  int line = 0;            // first line in its source file (1-based), 0 = none
  long topic = kNoNumber;  // kNoNumber: none given
  long item = kNoNumber;   // kNoNumber: none given (the name is no number)
  long code = 0;
  std::string text;               // the question text (memo)
  std::vector<Variant> variants;  // gap-fill and multiple choice
  std::string answer;             // statements: "да" or "нет"

  // What the source said besides the fields, for the import's messages.
  Form form = Form::kStored;
  std::string name;      // the question's name in the source, "" for none
  std::string category;  // the category in force ("" for none; may be "" when it gives the topic)
  int categoryLine = 0;  // its line, 0 for none
  bool itemGiven = false;  // the item was given by assignItems()

  // Equal content (the source line does not count).
  bool sameAs(const Question& other) const {
    return topic == other.topic && item == other.item && code == other.code &&
           text == other.text && variants == other.variants && answer == other.answer;
  }
};

// A problem found in a source file or a question.
struct Problem {
  int line = 0;
  std::string message;
};

// What a parser found: the questions, the lines it could not read, and the
// questions of kinds the bank cannot hold (message = the kind), which the
// import refuses or, when asked to, skips.
struct ParseResult {
  std::vector<Question> questions;
  std::vector<Problem> problems;
  std::vector<Problem> unsupported;
};

// The first gap of text: its start and length (a run of three or more
// underscores); nullopt when text has none.
std::optional<std::pair<size_t, size_t>> findGap(std::string_view text);

// The topic a category names: its last path component ends in a number
// ("$course$/Информатика/Тема 3" -> 3, "7" -> 7); -1 when it does not.
long topicOfCategory(std::string_view category);

// The weight of each of rightCount right answers, in percent, as the
// platforms write it: "100", "50", "33.33333".
std::string rightShare(size_t rightCount);

// The category kalvo writes for a topic: "$course$/Тема N", which
// topicOfCategory() reads back as N.
std::string categoryOfTopic(long topic);

// Why bank cannot hold q as it was written ("" when it can): a statement
// belongs in verno, a missing-word question in probel, any other question
// with choices in otvet; a question with more than four choices or none
// right is no question of kalvo's (unless kalvo wrote it, kStored).
std::string unsupportedKind(Bank bank, const Question& q);

// The question with the fewest words for a message: "the question \"name\""
// or "the question".
std::string describeQuestion(const Question& q);

// Gives every question without an item (kNoNumber) the next free item
// number of its topic: above every item that used (the bank's items, per
// topic) and the questions of qs already use, in the order of qs; sets
// itemGiven. Questions without a topic are left alone. Returns a problem for
// each question whose number would pass 99, naming its topic.
std::vector<Problem> assignItems(std::vector<Question>* qs,
                                 const std::vector<std::pair<long, long>>& used);

// The problems of q for bank (empty when it may be imported).
std::vector<std::string> validate(Bank bank, const Question& q);

// A question validate() accepted, in the form its bank stores it (Windows-1251
// texts without trailing spaces), kept compact until it is added: each text
// converted once, for the check and the record alike.
struct StoredQuestion {
  int line = 0;  // as the question's
  uint8_t topic = 0, item = 0, code = 0;
  uint8_t slots = 0;  // variant fields filled (verno: 1, the answer)
  uint8_t right = 0;  // bit i: variant i is right
  uint16_t lengths[kVariantCount] = {};  // of the variant texts (verno: the answer)
  std::string texts;  // the memo text, then the variant texts
};

// validate(bank, q), and when it finds nothing, *stored (optional) as
// toRecord(bank, q) would store q; *stored is left alone otherwise.
std::vector<std::string> checkAndStore(Bank bank, const Question& q, StoredQuestion* stored);
// The record buffer and memo text of a stored question: the same bytes as
// toRecord() of the question it came from; stored's texts move into *memo
// (stored keeps what *memo held). Requires: record has room for the file's
// record length.
void toRecord(Bank bank, StoredQuestion& stored, char* record, std::string* memo);

// Fills a record buffer and memo text of bank's file from a valid question.
// Requires: validate(bank, q) is empty; record has room for the file's
// record length.
void toRecord(Bank bank, const Question& q, char* record, std::string* memo);
// The question stored in a record and memo of bank's file.
Question fromRecord(Bank bank, const char* record, std::string_view memo);

// Text without trailing spaces.
std::string trimRight(std::string_view text);

// Calls visit(lineNumber, line) for every line of a text file (numbers from
// 1), without its line break (LF or CRLF) and, on line 1, without a UTF-8
// byte order mark.
void forEachLine(std::string_view text,
                 const std::function<void(int lineNumber, std::string_view line)>& visit);

}  // namespace kalvo::dataformats
