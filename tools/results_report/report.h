// The results report: what the stored attempts of uchenik say, computed in
// one pass over the attempts (the caller feeds them in key order) and then
// summed up for the writers (report_writers.h).
//
// Figures, over the attempts that pass the filter and whose stored turns
// agree with their counts:
//  - per question (kind, topic, item): times asked (slots of that kind holding
//    the question) and times answered right (those slots' verdict 1);
//  - per kind and topic: the same summed over the topic's questions;
//  - the spread of the attempts' scores (UCH:O / UCH:NN) in ten bands of a
//    tenth each, the last one closed (90 to 100 %); attempts with no question
//    shown (UCH:NN 0) have no score and are counted apart;
//  - per group and over all: attempts, median and best score.
//
// Invariants:
//  1. An attempt whose turns disagree with its counts (see Fault) adds to no
//     figure; it is listed in Report::inconsistent with every kind of fault
//     it shows (the first slot of each), in the order it was fed.
//  2. In a consistent attempt every question code of a kind occurs at most
//     once and every right verdict sits in a slot holding a question, so a
//     question's right count never exceeds its asked count, and UCH:O never
//     exceeds UCH:NN (a score is at most 1).
//  3. Report::questions is sorted weakest first: by share right ascending,
//     then times asked descending, then kind, topic and item. Shares are
//     compared as exact fractions.
//  4. Text in a Report is UTF-8 without trailing spaces.
//
// Thread rules: plain values; a builder is used by one thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/record_layouts.h"

namespace kalvo::report {

// The kinds of question, in the order a turn draws them.
enum class Kind : uint8_t { kProbel = 0, kVerno = 1, kOtvet = 2 };
inline constexpr int kKinds = 3;
inline constexpr int kTopics = 5;       // topics a test draws from: 1..5
inline constexpr int kItems = 10;       // items per topic: 1..10
inline constexpr int kScoreBands = 10;  // tenths

struct QuestionId {
  Kind kind = Kind::kProbel;
  uint8_t topic = 0;
  uint8_t item = 0;
  int code() const { return topic * 100 + item; }  // 101..510
  auto operator<=>(const QuestionId&) const = default;
};

// A date as a comparable number: year * 10000 + month * 100 + day.
int dateNumber(const dictionary::Date& date);
// "05.03.2024" or "2024-03-05" -> the date; nullopt when not a real date.
std::optional<dictionary::Date> parseDate(const std::string& text);
std::string formatDate(const dictionary::Date& date);  // "05.03.2024", "" for none

struct Filter {
  std::optional<std::string> group;      // UTF-8; compared as the group key does
  std::optional<dictionary::Date> from;  // inclusive
  std::optional<dictionary::Date> to;    // inclusive
  bool hasDates() const { return from.has_value() || to.has_value(); }
};

// What makes a stored attempt disagree with its counts.
enum class FaultKind : uint8_t {
  kSum,                 // UCH:NN is not UCH:NN1 + UCH:NN2 + UCH:NN3
  kVerdict,             // a verdict other than 0 or 1 (kind, slot, stored)
  kRightCount,          // UCH:O is not the number of right verdicts
  kShownCount,          // a kind's count exceeds the slots holding a question (kind)
  kCode,                // a slot's topic/item is no question code 101..510 (kind, slot, stored)
  kRepeated,            // one question twice in an attempt (kind, slot, stored code)
  kRightWithoutQuestion,  // verdict 1 in a slot holding no question (kind, slot)
  kAnswerText,          // a true/false answer other than "да", "нет" or blank (slot)
  kMoreRightThanShown,  // UCH:O exceeds UCH:NN (also stored by the sheet when a
                        // question without text, not counted as shown, was marked right)
};

struct Fault {
  FaultKind what = FaultKind::kSum;
  Kind kind = Kind::kProbel;  // where the fault is per kind
  int slot = 0;               // 1..50 where it is per slot, else 0
  int stored = 0;             // the value stored in the record
  int expected = 0;           // what the turns give (counts)
};

struct InconsistentAttempt {
  uint32_t record = 0;
  std::string date;  // "05.03.2024" or ""
  std::string group;
  std::string surname;
  std::vector<Fault> faults;
};

struct QuestionFigures {
  QuestionId id;
  uint32_t asked = 0;
  uint32_t right = 0;
  std::optional<std::string> text;  // one line; nullopt when the bank lacks it
};

struct TopicFigures {
  Kind kind = Kind::kProbel;
  uint8_t topic = 0;  // 1..5
  uint32_t asked = 0;
  uint32_t right = 0;
};

struct GroupFigures {
  std::string group;        // "" for attempts without a group
  uint32_t attempts = 0;    // consistent attempts
  uint32_t scored = 0;      // of them, with at least one question
  double median = 0;        // score 0..1, when scored > 0
  double best = 0;
};

struct Report {
  Filter filter;
  uint32_t attemptsRead = 0;  // attempts in the filter, consistent or not
  std::string firstDate, lastDate;  // of the consistent attempts; "" when none has one
  GroupFigures all;                 // every consistent attempt
  std::array<uint32_t, kScoreBands> spread{};  // band i: i/10 <= score < (i+1)/10, last closed
  std::vector<GroupFigures> groups;        // by group, as the group key orders; "" last
  std::vector<TopicFigures> topics;        // by kind, then topic; only those asked
  std::vector<QuestionFigures> questions;  // weakest first (invariant 3)
  std::vector<InconsistentAttempt> inconsistent;

  bool empty() const { return attemptsRead == 0; }
  // The questions with asked > 0 and right == 0 / right == asked, weakest order.
  std::vector<const QuestionFigures*> neverRight() const;
  std::vector<const QuestionFigures*> alwaysRight() const;
};

// The question text of id from its bank now (ANSI text as stored, any
// length), or nullopt when the bank holds no such question.
using TextLookup = std::function<std::optional<std::string>(const QuestionId&)>;

// A question text made one line for a table: runs of white space become one
// space, cut to at most maxChars characters with "…" at the cut. UTF-8 in
// and out.
std::string oneLine(const std::string& utf8, size_t maxChars);

class ReportBuilder {
 public:
  explicit ReportBuilder(Filter filter);

  // Whether record's header passes the filter (group and dates).
  bool passes(const dictionary::UchenikRecord& record) const;
  // Whether a date is past the filter's last day (a walk in date order may stop).
  bool pastEnd(const dictionary::Date& date) const;

  // Counts one stored attempt; one outside the filter is ignored.
  void add(uint32_t recordNumber, const dictionary::UchenikRecord& record);

  // The figures, question texts cut to lineChars characters.
  Report finish(const TextLookup& texts, size_t lineChars = 70) const;

 private:
  struct Score {
    uint8_t right;
    uint8_t questions;
  };
  struct GroupScores {
    std::string name;  // UTF-8, as first seen
    uint32_t attempts = 0;
    std::vector<Score> scores;
  };
  struct Counts {
    uint32_t asked = 0;
    uint32_t right = 0;
  };

  static std::vector<Fault> faultsOf(const dictionary::UchenikRecord& record);
  static GroupFigures figuresOf(const std::string& name, uint32_t attempts, std::vector<Score> scores);

  Filter filter_;
  std::string groupKey_;  // the filter's group as a key value ("" = no filter)
  uint32_t read_ = 0;
  dictionary::Date first_{}, last_{};  // of the consistent attempts
  std::array<uint32_t, kScoreBands> spread_{};
  // By kind, topic 1..5, item 1..10 (a consistent attempt holds no other).
  std::array<Counts, kKinds * (kTopics + 1) * (kItems + 1)> questions_{};
  std::map<std::string, GroupScores> groups_;  // by group key value
  std::vector<InconsistentAttempt> inconsistent_;
};

}  // namespace kalvo::report
