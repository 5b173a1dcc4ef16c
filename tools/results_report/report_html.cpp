// The HTML form of the report: one self-contained page in Russian, with the
// share chart and the score chart as inline SVG and the tables after them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "results_report/report_writers.h"

namespace kalvo::report {

namespace {

// Both kinds of quote are replaced, so the result fits attribute values as well as element text.
// The function works byte by byte, and the cast to unsigned char matters: where char is signed,
// the bytes of Cyrillic letters are negative and would otherwise fall below 0x20 and turn into
// spaces. A carriage return becomes a space, while tabs and newlines stay.
std::string escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Control characters are not allowed in XML text.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
          out += ' ';
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Meant for numbers shown to the reader. SVG coordinates must not pass through here, because SVG
// reads a comma as a separator and not as a decimal sign.
std::string decimalComma(std::string number) {
  std::replace(number.begin(), number.end(), '.', ',');
  return number;
}

// With nothing asked there is no share, so "-" is returned before percent is called with a zero
// whole.
std::string percentRu(uint32_t part, uint32_t whole) {
  return whole == 0 ? "-" : decimalComma(percent(part, whole)) + " %";
}

// A group without scored attempts holds 0 as its median and best, which would read as a real
// result of 0 %. The scored count tells the two cases apart.
std::string scoreRu(const GroupFigures& g, double value) {
  return g.scored == 0 ? "-" : decimalComma(percent(value)) + " %";
}

std::string number1(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A length rounded to a tenth, as it is written.
double tenths(double value) { return std::round(value * 10) / 10; }

// Indexed by the value of Kind. Bars and legend both take their colour from here, so a new kind
// needs an entry at its own position.
const char* const kKindColour[kKinds] = {"#2f6db5", "#e08a1e", "#3a9a4a"};

// Written into the page without escaping. The page is laid out as XHTML, so a "<" or "&" added
// here would break it for an XML parser. The print-color-adjust rule asks browsers to keep the
// background colours on paper, which the legend swatches need to be visible. The class names must
// match those written by the functions below.
const char* const kStyle = R"(
body { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 10.5pt; color: #111; margin: 1.5em; }
h1 { font-size: 16pt; margin: 0 0 0.3em 0; }
h2 { font-size: 12.5pt; margin: 1.4em 0 0.4em 0; border-bottom: 1px solid #999; }
p.scope { margin: 0.2em 0; }
table { border-collapse: collapse; margin: 0.3em 0 0.8em 0; }
th, td { border: 1px solid #aaa; padding: 0.15em 0.5em; text-align: left; vertical-align: top; }
th { background: #eee; white-space: nowrap; }
td.n { text-align: right; white-space: nowrap; }
tr.total td { font-weight: bold; }
td.text { max-width: 38em; }
.legend span.swatch { display: inline-block; width: 0.9em; height: 0.9em; margin: 0 0.3em 0 1em; vertical-align: middle; }
svg { display: block; margin: 0.4em 0; }
svg text { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 11px; fill: #111; }
svg line.grid { stroke: #ccc; stroke-width: 1; }
svg line.axis { stroke: #333; stroke-width: 1; }
.note { color: #555; }
* { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
@media print {
  body { margin: 0; font-size: 9.5pt; }
  section, svg, tr { page-break-inside: avoid; break-inside: avoid; }
  h2 { page-break-after: avoid; break-after: avoid; }
}
@page { size: A4; margin: 15mm; }
)";

// Share right per topic and kind: groups of three bars, one group per topic.
void shareChart(std::ostringstream& out, const Report& r) {
  // Report::topics is ordered by kind first, so one topic can occur up to three times and the
  // numbers need not ascend. If the first kind has topics 1 and 3 and the second has 2, they are
  // collected as 1, 3, 2 and then sorted.
  std::vector<int> topics;
  for (const TopicFigures& t : r.topics) {
    if (std::find(topics.begin(), topics.end(), t.topic) == topics.end()) topics.push_back(t.topic);
  }
  std::sort(topics.begin(), topics.end());
  const double left = 48, top = 18, bar = 24, gap = 4, groupGap = 30;
  // Three bars and two gaps make 3 * 24 + 2 * 4 = 80, so with the group gap a topic takes 110. Two
  // topics give a width of 48 + 220 + 10 = 278.
  const double groupWidth = kKinds * bar + (kKinds - 1) * gap;
  const double width = left + topics.size() * (groupWidth + groupGap) + 10;
  // The y of the zero line. SVG counts y downwards, so heights are subtracted from it; the 36
  // units added below it leave room for the topic labels.
  const double base = top + kShareChartHeight;
  out << "<svg id=\"share-chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << number1(width)
      << "\" height=\"" << number1(base + 36) << "\" viewBox=\"0 0 " << number1(width) << " "
      << number1(base + 36) << "\" role=\"img\" aria-label=\"Доля правильных ответов по разделам\">\n";
  for (int p = 0; p <= 100; p += 25) {
    const double y = base - kShareChartHeight * p / 100.0;
    out << "<line class=\"grid\" x1=\"" << number1(left) << "\" y1=\"" << number1(y) << "\" x2=\""
        << number1(width - 6) << "\" y2=\"" << number1(y) << "\"/>"
        << "<text x=\"" << number1(left - 6) << "\" y=\"" << number1(y + 4) << "\" text-anchor=\"end\">" << p
        << " %</text>\n";
  }
  for (size_t g = 0; g < topics.size(); ++g) {
    // Half the group gap goes on either side of the bars, which centres them in their 110 units:
    // the first group starts at 63, the second at 173.
    const double x0 = left + groupGap / 2 + g * (groupWidth + groupGap);
    for (int k = 0; k < kKinds; ++k) {
      const Kind kind = static_cast<Kind>(k);
      auto t = std::find_if(r.topics.begin(), r.topics.end(),
                            [&](const TopicFigures& f) { return f.topic == topics[g] && f.kind == kind; });
      // A kind not asked in this topic leaves its place empty, so the other bars keep their
      // positions. The entries found can be divided by asked, since finish adds a topic only when
      // asked is above zero.
      if (t == r.topics.end()) continue;
      // The height is rounded once, before both the bar's top and its height are written from it,
      // so that the two printed numbers stay in step.
      const double h = tenths(kShareChartHeight * t->right / t->asked);
      const double x = x0 + k * (bar + gap);
      // The number over the bar is a whole percentage, rounded half up in integers: 2 of 3 gives
      // (400 + 3) / 6 = 67, and 1 of 8 gives 208 / 16 = 13. The tooltip carries the finer share
      // with its counts.
      out << "<rect class=\"bar\" data-kind=\"" << kindId(kind) << "\" data-topic=\"" << topics[g] << "\" x=\""
          << number1(x) << "\" y=\"" << number1(base - h) << "\" width=\"" << number1(bar) << "\" height=\""
          << number1(h) << "\" fill=\"" << kKindColour[k] << "\"><title>" << kindNameRu(kind) << ", раздел "
          << topics[g] << ": " << percentRu(t->right, t->asked) << " (" << t->right << " из " << t->asked
          << ")</title></rect>"
          << "<text x=\"" << number1(x + bar / 2) << "\" y=\"" << number1(base - h - 3)
          << "\" text-anchor=\"middle\" font-size=\"9\">"
          << (200 * t->right + t->asked) / (2 * t->asked) << "</text>\n";
    }
    out << "<text x=\"" << number1(x0 + groupWidth / 2) << "\" y=\"" << number1(base + 16)
        << "\" text-anchor=\"middle\">Раздел " << topics[g] << "</text>\n";
  }
  // SVG paints in document order, so the axis comes last in order to lie over the bars and the
  // grid line at 0 %.
  out << "<line class=\"axis\" x1=\"" << number1(left) << "\" y1=\"" << number1(base) << "\" x2=\""
      << number1(width - 6) << "\" y2=\"" << number1(base) << "\"/>\n</svg>\n";
  out << "<p class=\"legend\">";
  // Lists every kind, even one that has no bar in the chart.
  for (int k = 0; k < kKinds; ++k) {
    out << "<span class=\"swatch\" style=\"background: " << kKindColour[k] << "\"></span>"
        << kindNameRu(static_cast<Kind>(k));
  }
  out << "</p>\n";
}

// Histogram of the scores: ten bands of a tenth each.
void scoreChart(std::ostringstream& out, const Report& r) {
  // Bars are scaled to the fullest band, not to the number of attempts: bands of 2 and 4 attempts
  // are drawn at half and full height.
  const uint32_t most = *std::max_element(r.spread.begin(), r.spread.end());
  const double left = 40, top = 18, bar = 38, gap = 8;
  const double width = left + kScoreBands * (bar + gap) + 10;
  const double base = top + kScoreChartHeight;
  out << "<svg id=\"score-chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << number1(width)
      << "\" height=\"" << number1(base + 36) << "\" viewBox=\"0 0 " << number1(width) << " "
      << number1(base + 36) << "\" role=\"img\" aria-label=\"Распределение оценок\">\n";
  for (int b = 0; b < kScoreBands; ++b) {
    // The maximum is 0 when no attempt has a score. The test avoids that division and leaves ten
    // flat bars labelled 0.
    const double h = most == 0 ? 0.0 : tenths(kScoreChartHeight * r.spread[b] / most);
    // Each band takes 38 + 8 = 46 units with half the gap on either side, so band 0 starts at 44
    // and band 1 at 90.
    const double x = left + gap / 2 + b * (bar + gap);
    out << "<rect class=\"bar\" data-band=\"" << b << "\" x=\"" << number1(x) << "\" y=\"" << number1(base - h)
        << "\" width=\"" << number1(bar) << "\" height=\"" << number1(h) << "\" fill=\"#6b5fb5\"><title>"
        << b * 10 << "-" << b * 10 + 10 << " %: " << r.spread[b] << "</title></rect>"
        << "<text x=\"" << number1(x + bar / 2) << "\" y=\"" << number1(base - h - 3)
        << "\" text-anchor=\"middle\">" << r.spread[b] << "</text>"
        << "<text x=\"" << number1(x + bar / 2) << "\" y=\"" << number1(base + 16)
        << "\" text-anchor=\"middle\" font-size=\"10\">" << b * 10 << "-" << b * 10 + 10 << "</text>\n";
  }
  out << "<text x=\"" << number1(left + (kScoreBands * (bar + gap)) / 2) << "\" y=\"" << number1(base + 32)
      << "\" text-anchor=\"middle\" font-size=\"10\">правильных ответов, %</text>\n"
      << "<line class=\"axis\" x1=\"" << number1(left) << "\" y1=\"" << number1(base) << "\" x2=\""
      << number1(width - 6) << "\" y2=\"" << number1(base) << "\"/>\n</svg>\n";
}

// The rows are printed in the order given. The id goes out unescaped and must be unique in the
// page, so each call passes its own plain literal.
void questionTable(std::ostringstream& out, const char* id, const std::vector<const QuestionFigures*>& rows) {
  out << "<table id=\"" << id << "\">\n<thead><tr><th>Вид</th><th>Вопрос №</th><th>Задан</th>"
      << "<th>Правильно</th><th>Доля правильных</th><th>Текст вопроса</th></tr></thead>\n<tbody>\n";
  for (const QuestionFigures* q : rows) {
    out << "<tr><td>" << kindNameRu(q->id.kind) << "</td><td class=\"n\">" << q->id.code()
        << "</td><td class=\"n\">" << q->asked << "</td><td class=\"n\">" << q->right
        << "</td><td class=\"n\">" << percentRu(q->right, q->asked) << "</td><td class=\"text\">"
        << (q->text ? escape(*q->text) : std::string("<span class=\"note\">(нет в банке)</span>"))
        << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n";
}

// Escapes the name itself, so callers pass plain text; an already escaped name would show its
// entities.
void groupRow(std::ostringstream& out, const std::string& name, const GroupFigures& g, bool total) {
  out << "<tr" << (total ? " class=\"total\"" : "") << "><td>" << escape(name) << "</td><td class=\"n\">"
      << g.attempts << "</td><td class=\"n\">" << scoreRu(g, g.median) << "</td><td class=\"n\">"
      << scoreRu(g, g.best) << "</td></tr>\n";
}

// Returns text ready for the page: the group name is escaped here, and the caller inserts the
// result as it is.
std::string scopeText(const Report& r) {
  std::string s = "Группа: " + (r.filter.group ? "«" + escape(*r.filter.group) + "»" : std::string("все"));
  s += ". Даты: ";
  if (!r.filter.hasDates()) {
    s += "все";
  } else {
    // Either bound may stand alone, and the space is added only between two: "с 01.03.2024 по
    // 31.03.2024", or just "по 31.03.2024".
    if (r.filter.from) s += "с " + formatDate(*r.filter.from);
    if (r.filter.from && r.filter.to) s += " ";
    if (r.filter.to) s += "по " + formatDate(*r.filter.to);
  }
  return s + ".";
}

}  // namespace

std::string htmlReport(const Report& r) {
  std::ostringstream out;
  out << "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"ru\" xml:lang=\"ru\">\n"
      << "<head>\n<meta charset=\"utf-8\"/>\n<title>Итоги тестирования</title>\n<style>" << kStyle
      << "</style>\n</head>\n<body>\n<h1>Итоги тестирования</h1>\n<p class=\"scope\">" << scopeText(r) << "</p>\n";
  // Ends the page only when no attempt passed the filter. If attempts were read but all were
  // inconsistent, the full page follows with zero figures and the list at its end.
  if (r.empty()) {
    out << "<p id=\"no-attempts\">Попыток пока нет.</p>\n</body>\n</html>\n";
    return out.str();
  }
  out << "<p class=\"scope\" id=\"summary\">Попыток: " << r.all.attempts;
  // Testing the first date is enough, because add sets the first and last dates from the same
  // attempt.
  if (!r.firstDate.empty()) out << " (с " << r.firstDate << " по " << r.lastDate << ")";
  out << ".";
  // The two numbers of this paragraph add up to attemptsRead, since add puts each attempt it reads
  // in exactly one of the two places.
  if (!r.inconsistent.empty()) {
    out << " Не учтены, потому что их ходы не сходятся со счётом: " << r.inconsistent.size()
        << " (список в конце).";
  }
  out << "</p>\n";

  out << "<section>\n<h2>Доля правильных ответов по разделам и видам вопросов</h2>\n";
  if (r.topics.empty()) {
    out << "<p class=\"note\">Ни одного заданного вопроса.</p>\n";
  } else {
    shareChart(out, r);
  }
  out << "<table id=\"topics\">\n<thead><tr><th>Раздел</th>";
  for (int k = 0; k < kKinds; ++k) out << "<th>" << kindNameRu(static_cast<Kind>(k)) << "</th>";
  out << "</tr></thead>\n<tbody>\n";
  for (int topic = 1; topic <= kTopics; ++topic) {
    // The row is built apart from the page because only after the last kind is it known whether
    // the topic was asked at all. A topic without questions gets no row.
    std::string row;
    bool any = false;
    for (int k = 0; k < kKinds; ++k) {
      auto t = std::find_if(r.topics.begin(), r.topics.end(), [&](const TopicFigures& f) {
        return f.topic == topic && f.kind == static_cast<Kind>(k);
      });
      row += "<td class=\"n\">";
      if (t != r.topics.end()) {
        any = true;
        row += percentRu(t->right, t->asked) + " (" + std::to_string(t->right) + " из " + std::to_string(t->asked) + ")";
      } else {
        row += "-";
      }
      row += "</td>";
    }
    if (any) out << "<tr><td>" << topic << "</td>" << row << "</tr>\n";
  }
  out << "</tbody>\n</table>\n</section>\n";

  out << "<section>\n<h2>Распределение оценок (правильных ответов от числа вопросов)</h2>\n";
  scoreChart(out, r);
  out << "<table id=\"spread\">\n<thead><tr><th>Оценка</th><th>Попыток</th></tr></thead>\n<tbody>\n";
  for (int b = 0; b < kScoreBands; ++b) {
    // A band includes its lower bound and not its upper one, so 90 % belongs to the last band.
    // That band also takes 100 % and therefore has its own wording.
    out << "<tr><td>" << (b < kScoreBands - 1 ? "от " + std::to_string(b * 10) + " до " +
                                                     std::to_string(b * 10 + 10) + " %"
                                               : std::string("от 90 до 100 % включительно"))
        << "</td><td class=\"n\">" << r.spread[b] << "</td></tr>\n";
  }
  // Attempts with no question shown are in no band. This row makes the table add up to all
  // attempts: with 12 attempts and 10 scored it shows 2.
  if (r.all.attempts > r.all.scored) {
    out << "<tr><td>без вопросов</td><td class=\"n\">" << r.all.attempts - r.all.scored << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n</section>\n";

  out << "<section>\n<h2>Группы</h2>\n<table id=\"groups\">\n<thead><tr><th>Группа</th><th>Попыток</th>"
      << "<th>Медиана оценки</th><th>Лучшая оценка</th></tr></thead>\n<tbody>\n";
  // The Report marks attempts without a group by an empty name, and the label for them is supplied
  // only here. They come last among the groups, just before the total.
  for (const GroupFigures& g : r.groups) groupRow(out, g.group.empty() ? "(без группы)" : g.group, g, false);
  groupRow(out, "Все группы", r.all, true);
  out << "</tbody>\n</table>\n</section>\n";

  // The pointers only suit the parameter of questionTable; they lead into r, which outlives them.
  // The weakest-first order comes from finish and is not sorted again here.
  std::vector<const QuestionFigures*> all;
  for (const QuestionFigures& q : r.questions) all.push_back(&q);
  out << "<section>\n<h2>Вопросы, сначала самые трудные</h2>\n";
  questionTable(out, "questions", all);
  out << "</section>\n";
  // No question is in both lists, because both require asked above zero. All shares within one
  // list are equal, so the most often asked come first.
  const auto never = r.neverRight(), always = r.alwaysRight();
  out << "<section>\n<h2>Ни разу не решены верно: " << never.size() << "</h2>\n";
  // With nothing to list, the heading still shows 0 and only the table is left out.
  if (!never.empty()) questionTable(out, "never-right", never);
  out << "</section>\n<section>\n<h2>Всегда решены верно: " << always.size() << "</h2>\n";
  if (!always.empty()) questionTable(out, "always-right", always);
  out << "</section>\n";

  out << "<section>\n<h2>Попытки, чьи ходы не сходятся со счётом: " << r.inconsistent.size() << "</h2>\n";
  if (!r.inconsistent.empty()) {
    out << "<p class=\"note\">Запись повреждена или изменена вручную, или в банке был вопрос без "
           "текста; в итоги выше такие попытки не входят.</p>\n"
        << "<table id=\"inconsistent\">\n<thead><tr><th>Запись</th><th>Дата</th><th>Группа</th>"
        << "<th>Фамилия И.О.</th><th>Что не сходится</th></tr></thead>\n<tbody>\n";
    for (const InconsistentAttempt& a : r.inconsistent) {
      // The date needs no escaping, as formatDate yields digits and points or nothing. Group and
      // surname are text from the stored record and do need it.
      out << "<tr><td class=\"n\">" << a.record << "</td><td>" << a.date << "</td><td>" << escape(a.group)
          << "</td><td>" << escape(a.surname) << "</td><td>";
      for (size_t i = 0; i < a.faults.size(); ++i) {
        // The separator goes before each fault but the first, so none is left hanging at the end
        // of the cell.
        out << (i ? "; " : "") << escape(faultTextRu(a.faults[i]));
      }
      out << "</td></tr>\n";
    }
    out << "</tbody>\n</table>\n";
  }
  out << "</section>\n</body>\n</html>\n";
  return out.str();
}

}  // namespace kalvo::report
