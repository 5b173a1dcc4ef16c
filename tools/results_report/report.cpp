/*
 * Turns stored attempts into a Report in two stages. ReportBuilder::add filters a record, has
 * faultsOf check it, and then either lists it as inconsistent or adds it to counters per question,
 * group and score band. ReportBuilder::finish reads those counters without changing them and
 * derives medians, topic sums, texts and the weakest-first order. The counting in add indexes an
 * array with bytes taken from the record, so it depends on faultsOf having passed that record
 * first. The group filter and the group totals compare names through the same groupKey, so both
 * agree on what one group is.
 */
#include "results_report/report.h"

#include <algorithm>
#include <cstdio>

#include "platform/codepage.h"

namespace kalvo::report {

using dictionary::Date;
using dictionary::kTurns;
using dictionary::UchenikRecord;

// The parts occupy separate decimal digits, so comparing two numbers compares the dates:
// 29.02.2024 gives 20240229, below 20240305 for 05.03.2024.
int dateNumber(const Date& date) { return date.year() * 10000 + date.month * 100 + date.day; }

std::optional<Date> parseDate(const std::string& text) {
  unsigned day = 0, month = 0, year = 0;
  char tail = 0;
  // The extra %c catches trailing text: "05.03.2024x" converts four values, not three, and is
  // refused. The widths are upper limits, so "5.3.2024" is read too.
  if (std::sscanf(text.c_str(), "%2u.%2u.%4u%c", &day, &month, &year, &tail) != 3 &&
      std::sscanf(text.c_str(), "%4u-%2u-%2u%c", &year, &month, &day, &tail) != 3) {
    return std::nullopt;
  }
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes kDays. February passes with 29 days here, and the leap
  // year test below then refuses 29.02.1900 but keeps 29.02.2000.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return std::nullopt;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  Date d;
  d.day = static_cast<uint8_t>(day);
  d.month = static_cast<uint8_t>(month);
  d.setYear(static_cast<uint16_t>(year));
  return d;
}

std::string formatDate(const Date& date) {
  if (date.empty()) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%02u.%02u.%04u", date.day, date.month, date.year());
  return text;
}

namespace {

// A group as a value of the group key: trailing spaces dropped, Latin capitals
// folded to small letters, in the code page the key is built from.
std::string groupKey(std::string_view ansi) {
  // Trimming lets a filter text match the same name padded with spaces in a record's fixed field:
  // "10A" in Latin letters and "10A   " both become "10a".
  std::string key = platform::ansiToOem(dictionary::trimmedText(ansi.data(), ansi.size()));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

std::string utf8Text(const char* field, size_t width) {
  return platform::ansiToUtf8(dictionary::trimmedText(field, width));
}

// One kind's slots of a stored attempt.
struct KindSlots {
  const uint8_t* topic;
  const uint8_t* item;
  const uint8_t* verdict;
  uint8_t shown;
};

// The pointers lead into r, so the result must not outlive the record. The order follows the
// values of Kind, which lets callers cast the array index to a Kind.
std::array<KindSlots, kKinds> slotsOf(const UchenikRecord& r) {
  return {KindSlots{r.probelNumgr, r.probelNump, r.o1, r.nn1},
          KindSlots{r.vernoNumgr, r.vernoNump, r.o2, r.nn2},
          KindSlots{r.otvetNumgr, r.otvetNump, r.o3, r.nn3}};
}

// Topic and item count from 1, and the spare row and column 0 let them index directly: kind 1,
// topic 2, item 3 gives (1 * 6 + 2) * 11 + 3 = 91. An item of 11 would land in the next topic's
// row, so callers must pass checked numbers.
size_t questionIndex(int kind, int topic, int item) {
  return (static_cast<size_t>(kind) * (kTopics + 1) + topic) * (kItems + 1) + item;
}

// Share a/b below share c/d, as exact fractions (b, d > 0).
bool shareBelow(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // Cross-multiplying avoids rounding: 1/3 is below 2/5 because 5 < 6. Equal shares such as 1/2
  // and 2/4 give false both ways, as sorting requires. The products are 64 bits wide so that they
  // cannot overflow.
  return static_cast<uint64_t>(a) * d < static_cast<uint64_t>(c) * b;
}

}  // namespace

// The pointers lead into questions and hold only while that vector lives unchanged.
std::vector<const QuestionFigures*> Report::neverRight() const {
  std::vector<const QuestionFigures*> out;
  for (const auto& q : questions) {
    if (q.asked > 0 && q.right == 0) out.push_back(&q);
  }
  return out;
}

std::vector<const QuestionFigures*> Report::alwaysRight() const {
  std::vector<const QuestionFigures*> out;
  for (const auto& q : questions) {
    if (q.asked > 0 && q.right == q.asked) out.push_back(&q);
  }
  return out;
}

std::string oneLine(const std::string& utf8, size_t maxChars) {
  // The characters of the line (UTF-8 sequences), white space collapsed.
  std::vector<std::string_view> chars;
  bool space = false;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      // A space is only remembered here and written once another character follows, so leading and
      // trailing white space vanishes.
      space = !chars.empty();
      ++i;
      continue;
    }
    // The lead byte tells the length of the sequence. The clamp below keeps a sequence broken off
    // at the end from reaching past the string.
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    len = std::min(len, utf8.size() - i);
    if (space) chars.push_back(" ");
    space = false;
    chars.push_back(std::string_view(utf8).substr(i, len));
    i += len;
  }
  const bool cut = chars.size() > maxChars;
  if (cut) {
    // The "…" takes one of the maxChars places. With a limit of 4, "ab cd" is cut to "ab ", loses
    // its space and becomes "ab…".
    chars.resize(maxChars == 0 ? 0 : maxChars - 1);
    while (!chars.empty() && chars.back() == " ") chars.pop_back();
  }
  std::string out;
  for (std::string_view c : chars) out += c;
  if (cut && maxChars > 0) out += "…";
  return out;
}

ReportBuilder::ReportBuilder(Filter filter) : filter_(std::move(filter)) {
  if (filter_.group) groupKey_ = groupKey(platform::utf8ToAnsi(*filter_.group));
}

bool ReportBuilder::passes(const UchenikRecord& r) const {
  // The test is on the filter's presence, not on groupKey_ being empty, so a filter of "" selects
  // the attempts without a group.
  if (filter_.group && groupKey(std::string_view(r.gruppa, sizeof r.gruppa)) != groupKey_) return false;
  if (filter_.hasDates()) {
    // An undated attempt cannot be placed in a range, so a single bound is enough to exclude it.
    if (r.data.empty()) return false;
    const int d = dateNumber(r.data);
    if (filter_.from && d < dateNumber(*filter_.from)) return false;
    if (filter_.to && d > dateNumber(*filter_.to)) return false;
  }
  return true;
}

bool ReportBuilder::pastEnd(const Date& date) const {
  return filter_.to && !date.empty() && dateNumber(date) > dateNumber(*filter_.to);
}

std::vector<Fault> ReportBuilder::faultsOf(const UchenikRecord& r) {
  std::vector<Fault> faults;
  // Each kind of fault once per kind of question: its first slot.
  auto note = [&](FaultKind what, Kind kind, int slot, int stored, int expected) {
    for (const Fault& f : faults) {
      if (f.what == what && f.kind == kind) return;
    }
    faults.push_back(Fault{what, kind, slot, stored, expected});
  };
  if (r.nn != r.nn1 + r.nn2 + r.nn3) note(FaultKind::kSum, Kind::kProbel, 0, r.nn, r.nn1 + r.nn2 + r.nn3);
  const auto slots = slotsOf(r);
  int right = 0;
  for (int k = 0; k < kKinds; ++k) {
    const Kind kind = static_cast<Kind>(k);
    const KindSlots& s = slots[k];
    int holding = 0;
    bool seen[kTopics + 1][kItems + 1] = {};
    for (int a = 0; a < kTurns; ++a) {
      const int topic = s.topic[a], item = s.item[a], verdict = s.verdict[a];
      // A slot counts as empty only when both numbers are 0. A half-filled one, such as topic 0
      // with item 5, goes on to the code check and is reported there.
      const bool question = topic != 0 || item != 0;
      if (verdict > 1) note(FaultKind::kVerdict, kind, a + 1, verdict, 0);
      right += verdict;
      if (!question) {
        if (verdict == 1) note(FaultKind::kRightWithoutQuestion, kind, a + 1, 1, 0);
        continue;
      }
      ++holding;
      // This range check must come before seen is indexed, since the stored bytes can exceed its
      // bounds.
      if (topic < 1 || topic > kTopics || item < 1 || item > kItems) {
        note(FaultKind::kCode, kind, a + 1, topic * 100 + item, 0);
      } else if (seen[topic][item]) {
        note(FaultKind::kRepeated, kind, a + 1, topic * 100 + item, 0);
      } else {
        seen[topic][item] = true;
      }
    }
    // Only an excess is a fault; a count below the slots held is accepted. That is why o is also
    // compared with nn below: three right answers with nn 2 would score above 1.
    if (s.shown > holding) note(FaultKind::kShownCount, kind, 0, s.shown, holding);
  }
  if (r.o != right) note(FaultKind::kRightCount, Kind::kProbel, 0, r.o, right);
  if (r.o > r.nn) note(FaultKind::kMoreRightThanShown, Kind::kProbel, 0, r.o, r.nn);
  for (int a = 0; a < kTurns; ++a) {
    const std::string answer = dictionary::trimmedText(r.vernoOtvet1[a], 3);
    if (!answer.empty() && answer != "\xE4\xE0" && answer != "\xED\xE5\xF2") {  // да, нет
      note(FaultKind::kAnswerText, Kind::kVerno, a + 1, 0, 0);
      break;
    }
  }
  return faults;
}

void ReportBuilder::add(uint32_t recordNumber, const UchenikRecord& r) {
  if (!passes(r)) return;
  // Counted before the fault check, so inconsistent attempts are included in attemptsRead.
  ++read_;
  std::vector<Fault> faults = faultsOf(r);
  if (!faults.empty()) {
    inconsistent_.push_back(InconsistentAttempt{recordNumber, formatDate(r.data),
                                                utf8Text(r.gruppa, sizeof r.gruppa),
                                                utf8Text(r.fam, sizeof r.fam), std::move(faults)});
    return;
  }
  if (!r.data.empty()) {
    if (first_.empty() || dateNumber(r.data) < dateNumber(first_)) first_ = r.data;
    if (last_.empty() || dateNumber(r.data) > dateNumber(last_)) last_ = r.data;
  }
  const auto slots = slotsOf(r);
  for (int k = 0; k < kKinds; ++k) {
    for (int a = 0; a < kTurns; ++a) {
      if (slots[k].topic[a] == 0) continue;  // no question in this slot
      Counts& c = questions_[questionIndex(k, slots[k].topic[a], slots[k].item[a])];
      ++c.asked;
      c.right += slots[k].verdict[a];
    }
  }
  const std::string key = groupKey(std::string_view(r.gruppa, sizeof r.gruppa));
  GroupScores& g = groups_[key];
  if (g.attempts == 0) g.name = utf8Text(r.gruppa, sizeof r.gruppa);
  ++g.attempts;
  if (r.nn > 0) {
    g.scores.push_back(Score{r.o, r.nn});
    // Integer division picks the band: 2 of 3 gives 20 / 3 = 6. A full score gives 10, which the
    // minimum moves into the last band.
    ++spread_[std::min(kScoreBands - 1, 10 * r.o / r.nn)];
  }
}

GroupFigures ReportBuilder::figuresOf(const std::string& name, uint32_t attempts, std::vector<Score> scores) {
  GroupFigures g;
  g.group = name;
  g.attempts = attempts;
  g.scored = static_cast<uint32_t>(scores.size());
  if (scores.empty()) return g;
  std::sort(scores.begin(), scores.end(), [](const Score& a, const Score& b) {
    return shareBelow(a.right, a.questions, b.right, b.questions);
  });
  auto value = [](const Score& s) { return static_cast<double>(s.right) / s.questions; };
  const size_t n = scores.size();
  // With four scores the middle two are at 1 and 2; shares of 1/2 and 3/4 there give 0.625. The
  // early return above keeps n / 2 - 1 from wrapping around at zero scores.
  g.median = n % 2 == 1 ? value(scores[n / 2]) : (value(scores[n / 2 - 1]) + value(scores[n / 2])) / 2;
  g.best = value(scores.back());
  return g;
}

Report ReportBuilder::finish(const TextLookup& texts, size_t lineChars) const {
  Report out;
  out.filter = filter_;
  out.attemptsRead = read_;
  out.firstDate = formatDate(first_);
  out.lastDate = formatDate(last_);
  out.spread = spread_;
  out.inconsistent = inconsistent_;

  uint32_t attempts = 0;
  std::vector<Score> all;
  for (const auto& [key, g] : groups_) {
    attempts += g.attempts;
    all.insert(all.end(), g.scores.begin(), g.scores.end());
    // The empty key sorts first in the map, so it is held back here and appended after the loop.
    // Its attempts still count in the totals.
    if (!key.empty()) out.groups.push_back(figuresOf(g.name, g.attempts, g.scores));
  }
  if (auto blank = groups_.find(""); blank != groups_.end()) {
    out.groups.push_back(figuresOf("", blank->second.attempts, blank->second.scores));
  }
  out.all = figuresOf("", attempts, std::move(all));

  for (int k = 0; k < kKinds; ++k) {
    for (int topic = 1; topic <= kTopics; ++topic) {
      TopicFigures t{static_cast<Kind>(k), static_cast<uint8_t>(topic), 0, 0};
      for (int item = 1; item <= kItems; ++item) {
        const Counts& c = questions_[questionIndex(k, topic, item)];
        // Skipping unasked questions keeps the denominators above zero for the sort below.
        if (c.asked == 0) continue;
        t.asked += c.asked;
        t.right += c.right;
        QuestionFigures q;
        q.id = QuestionId{static_cast<Kind>(k), static_cast<uint8_t>(topic), static_cast<uint8_t>(item)};
        q.asked = c.asked;
        q.right = c.right;
        if (texts) {
          if (std::optional<std::string> text = texts(q.id)) {
            q.text = oneLine(platform::ansiToUtf8(*text), lineChars);
          }
        }
        out.questions.push_back(std::move(q));
      }
      if (t.asked > 0) out.topics.push_back(t);
    }
  }
  std::stable_sort(out.questions.begin(), out.questions.end(),
                   [](const QuestionFigures& a, const QuestionFigures& b) {
                     // Both directions are tested so that times asked decides only between equal
                     // shares: 5 of 10 goes before 1 of 2. Remaining ties keep the kind, topic,
                     // item order of the loops, because the sort is stable.
                     if (shareBelow(a.right, a.asked, b.right, b.asked)) return true;
                     if (shareBelow(b.right, b.asked, a.right, a.asked)) return false;
                     return a.asked > b.asked;  // equal shares: more evidence first
                   });
  return out;
}

}  // namespace kalvo::report
