// The plain-text and CSV forms of the report, and the names and numbers the
// three forms share.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "data_formats/csv.h"
#include "results_report/report_writers.h"

namespace kalvo::report {

namespace {

// Turns a finished Report into console text or CSV without changing it. Both writers walk
// r.questions in the order given and format shares through percent(), so a share reads the same in
// either form. The text form lays out its columns with pad(), which counts characters instead of
// bytes, and builds its rows from small helpers for shares, scores, bands and questions. Kind
// names come from one table indexed by the enum value, and fault wording from two parallel
// switches, English and Russian. No state outlives a call.
struct KindNames {
  const char* id;
  const char* english;
  const char* russian;
};
// By Kind; the Russian names as the review's pages and export-results name the kinds.
constexpr KindNames kKindNames[kKinds] = {{"probel", "gap-fill", "Заполнить пробелы"},
                                          {"verno", "true/false", "Верно или неверно"},
                                          {"otvet", "multiple choice", "Выбрать правильный ответ"}};

}  // namespace

// The enum value is the table index and is not range-checked, so the rows of kKindNames must stay
// in the order of Kind.
const char* kindName(Kind kind) { return kKindNames[static_cast<int>(kind)].english; }
const char* kindNameRu(Kind kind) { return kKindNames[static_cast<int>(kind)].russian; }
const char* kindId(Kind kind) { return kKindNames[static_cast<int>(kind)].id; }

// Expects a fraction, not a percentage: 0.6667 gives "66.7". Rounding to one decimal means 2999 of
// 3000 already prints as "100.0". The percent sign is left to the caller.
std::string percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", share * 100.0);
  return text;
}

std::string percent(uint32_t part, uint32_t whole) {
  if (whole == 0) return "-";
  // The cast makes this a floating-point division and selects the double overload; dividing the
  // integers would give 0 for 2 of 3 instead of "66.7".
  return percent(static_cast<double>(part) / whole);
}

// The numbers in a Fault change meaning with f.what: stored and expected are usually the count
// found and the count it should match, but some kinds of fault carry other values in them. All
// three are converted up front, and a case uses just those that apply to it.
std::string faultText(const Fault& f) {
  const std::string kind = kindName(f.kind);
  const std::string slot = std::to_string(f.slot), stored = std::to_string(f.stored),
                    expected = std::to_string(f.expected);
  switch (f.what) {
    case FaultKind::kSum:
      return "UCH:NN is " + stored + " but UCH:NN1+NN2+NN3 is " + expected;
    case FaultKind::kVerdict:
      return kind + " verdict of turn " + slot + " is " + stored + " (not 0 or 1)";
    case FaultKind::kRightCount:
      return "UCH:O is " + stored + " but the turns hold " + expected + " right answers";
    case FaultKind::kShownCount:
      return kind + ": " + stored + " questions counted but " + expected + " stored in the turns";
    case FaultKind::kCode:
      // Here stored holds the topic and expected the item of the rejected question.
      return kind + " turn " + slot + ": topic " + stored + ", item " + expected + " is no question";
    case FaultKind::kRepeated:
      // Here stored holds the code of the question, and slot the turn where it came up again.
      return kind + " question " + stored + " asked twice (again in turn " + slot + ")";
    case FaultKind::kRightWithoutQuestion:
      return kind + " turn " + slot + ": a right verdict without a question";
    case FaultKind::kAnswerText:
      return "true/false answer of turn " + slot + " is neither да, нет nor blank";
    case FaultKind::kMoreRightThanShown:
      return stored + " right answers but only " + expected +
             " questions (a question without text that was marked right gives this)";
  }
  // Reached for a value without a case above; the switch has no default, so a new FaultKind needs
  // its own case here and in faultTextRu().
  return "";
}

// Reads the Fault fields exactly as faultText() does, case by case, so a change in what a field
// carries has to be made in both.
std::string faultTextRu(const Fault& f) {
  const std::string kind = kindNameRu(f.kind);
  const std::string slot = std::to_string(f.slot), stored = std::to_string(f.stored),
                    expected = std::to_string(f.expected);
  switch (f.what) {
    case FaultKind::kSum:
      return "UCH:NN = " + stored + ", а UCH:NN1+NN2+NN3 = " + expected;
    case FaultKind::kVerdict:
      return kind + ", ход " + slot + ": отметка ответа " + stored + " (не 0 и не 1)";
    case FaultKind::kRightCount:
      return "UCH:O = " + stored + ", а правильных ответов в ходах " + expected;
    case FaultKind::kShownCount:
      return kind + ": вопросов насчитано " + stored + ", а в ходах записано " + expected;
    case FaultKind::kCode:
      return kind + ", ход " + slot + ": раздел " + stored + ", пункт " + expected + " - такого вопроса нет";
    case FaultKind::kRepeated:
      return kind + ": вопрос " + stored + " задан дважды (снова в ходе " + slot + ")";
    case FaultKind::kRightWithoutQuestion:
      return kind + ", ход " + slot + ": правильный ответ без вопроса";
    case FaultKind::kAnswerText:
      return "Верно или неверно, ход " + slot + ": ответ не «да», не «нет» и не пустой";
    case FaultKind::kMoreRightThanShown:
      return "правильных ответов " + stored + ", а вопросов " + expected +
             " (так бывает, если вопрос без текста отмечен как решённый верно)";
  }
  return "";
}

namespace {

size_t displayWidth(const std::string& utf8) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "нет" counts 3 although it
  // takes 6 bytes. Counting bytes would misalign columns holding Cyrillic group names.
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// text left-aligned in width characters (never cut).
std::string pad(const std::string& text, size_t width) {
  const size_t w = displayWidth(text);
  // Text that fills or exceeds the column still gets one space, so it cannot run into the next
  // one; the test also keeps the unsigned width - w from wrapping around.
  return w >= width ? text + " " : text + std::string(width - w, ' ');
}

// Gives "66.7% (2/3)" for 2 of 3, and a bare "-" without a percent sign when nothing was asked.
std::string share(uint32_t right, uint32_t asked) {
  return asked == 0 ? "-" : percent(right, asked) + "% (" + std::to_string(right) + "/" + std::to_string(asked) + ")";
}

// Without a scored attempt the median and best have no meaning, so "-" is shown instead of a
// misleading 0.0%.
std::string scoreOf(const GroupFigures& g, double value) {
  return g.scored == 0 ? "-" : percent(value) + "%";
}

// Band 0 gives "0-10%" and band 9 "90-100%".
std::string bandName(int band) {
  return std::to_string(band * 10) + "-" + std::to_string(band * 10 + 10) + "%";
}

std::string scopeLine(const Report& r) {
  std::string s = "group: " + (r.filter.group ? *r.filter.group : std::string("all"));
  s += "; dates: " + (r.filter.from ? formatDate(*r.filter.from) : std::string("any")) + " to " +
       (r.filter.to ? formatDate(*r.filter.to) : std::string("any"));
  return s;
}

// The widths 17, 6, 7, 7 and 8 must match the heading of the questions table in textReport(). The
// text comes last and unpadded, so its length disturbs no column.
std::string questionLine(const QuestionFigures& q) {
  return pad(kindName(q.id.kind), 17) + pad(std::to_string(q.id.code()), 6) + pad(std::to_string(q.asked), 7) +
         pad(std::to_string(q.right), 7) + pad(percent(q.right, q.asked) + "%", 8) +
         (q.text ? *q.text : std::string("(not in the bank)"));
}

}  // namespace

std::string textReport(const Report& r) {
  std::ostringstream out;
  out << "Results report (" << scopeLine(r) << ")\n";
  if (r.empty()) {
    out << "no attempts yet\n";
    return out.str();
  }
  out << "attempts: " << r.all.attempts;
  if (!r.firstDate.empty()) out << ", " << r.firstDate << " to " << r.lastDate;
  if (!r.inconsistent.empty()) out << "; left out as inconsistent: " << r.inconsistent.size();
  out << "\n";

  out << "\nScores (right answers / questions), attempts per tenth\n";
  // Can be 0 although attempts exist, when none of them has a score; the marks below then skip the
  // division.
  const uint32_t most = *std::max_element(r.spread.begin(), r.spread.end());
  for (int b = 0; b < kScoreBands; ++b) {
    // The largest band is 40 marks long; a band with any attempt shows one at least.
    const uint32_t marks = most == 0 ? 0 : (r.spread[b] * 40 + most - 1) / most;
    // Rounded up: with a largest band of 3, a band of 1 gets (40 + 2) / 3 = 14 marks and the band
    // of 3 gets (120 + 2) / 3 = 40.
    out << "  " << pad(bandName(b), 9) << pad(std::to_string(r.spread[b]), 8) << std::string(marks, '#') << "\n";
  }
  if (r.all.attempts > r.all.scored) {
    out << "  no question shown: " << (r.all.attempts - r.all.scored) << " attempt(s)\n";
  }

  out << "\nGroups\n  " << pad("group", 22) << pad("attempts", 10) << pad("median", 8) << "best\n";
  // Shared by the group rows and the closing total, which keeps their columns aligned.
  auto groupLine = [&](const std::string& name, const GroupFigures& g) {
    out << "  " << pad(name, 22) << pad(std::to_string(g.attempts), 10) << pad(scoreOf(g, g.median), 8)
        << scoreOf(g, g.best) << "\n";
  };
  for (const GroupFigures& g : r.groups) groupLine(g.group.empty() ? "(no group)" : g.group, g);
  groupLine("all", r.all);

  out << "\nShare right per topic and kind\n  " << pad("topic", 7);
  for (int k = 0; k < kKinds; ++k) out << pad(kindName(static_cast<Kind>(k)), 26);
  out << "\n";
  for (int topic = 1; topic <= kTopics; ++topic) {
    std::string line = "  " + pad(std::to_string(topic), 7);
    bool any = false;
    for (int k = 0; k < kKinds; ++k) {
      uint32_t asked = 0, right = 0;
      // A topic and kind without an entry leaves both counts at 0, which share() prints as "-".
      for (const TopicFigures& t : r.topics) {
        if (t.topic == topic && t.kind == static_cast<Kind>(k)) asked = t.asked, right = t.right;
      }
      any = any || asked > 0;
      line += pad(share(right, asked), 26);
    }
    // A topic with no question asked in any kind gets no row. The padding after the last cell is
    // trimmed; the topic number guarantees a character to stop at.
    if (any) out << line.substr(0, line.find_last_not_of(' ') + 1) << "\n";
  }

  out << "\nQuestions, weakest first\n  " << pad("kind", 17) << pad("code", 6) << pad("asked", 7)
      << pad("right", 7) << pad("share", 8) << "text\n";
  for (const QuestionFigures& q : r.questions) out << "  " << questionLine(q) << "\n";

  const auto never = r.neverRight(), always = r.alwaysRight();
  out << "\nNever answered right: " << never.size() << "\n";
  for (const QuestionFigures* q : never) out << "  " << questionLine(*q) << "\n";
  out << "\nAlways answered right: " << always.size() << "\n";
  for (const QuestionFigures* q : always) out << "  " << questionLine(*q) << "\n";

  out << "\nAttempts whose stored turns disagree with their counts (left out of every figure): "
      << r.inconsistent.size() << "\n";
  for (const InconsistentAttempt& a : r.inconsistent) {
    out << "  record " << a.record << ", " << (a.date.empty() ? "no date" : a.date) << ", "
        << (a.group.empty() ? "no group" : a.group) << ", " << (a.surname.empty() ? "no surname" : a.surname)
        << ": ";
    // One attempt can have several faults; they share its line, separated by "; ".
    for (size_t i = 0; i < a.faults.size(); ++i) out << (i ? "; " : "") << faultText(a.faults[i]);
    out << "\n";
  }
  return out.str();
}

std::string csvReport(const Report& r) {
  std::string out = dataformats::csvRow({"Вид", "Вопрос №", "Раздел", "Пункт", "Задан", "Правильно",
                                         "Доля правильных, %", "Текст вопроса"});
  for (const QuestionFigures& q : r.questions) {
    // The cells must follow the order of the header row above. A question missing from the bank
    // leaves its text cell empty, where the text report prints a note.
    out += dataformats::csvRow({kindNameRu(q.id.kind), std::to_string(q.id.code()), std::to_string(q.id.topic),
                                std::to_string(q.id.item), std::to_string(q.asked), std::to_string(q.right),
                                percent(q.right, q.asked), q.text ? *q.text : std::string()});
  }
  return out;
}

}  // namespace kalvo::report
