// The three forms of a results report: plain text for the console, one
// self-contained HTML page for reading and printing, and CSV with one row per
// question for a spreadsheet.
//
// Invariants:
//  1. Every form is UTF-8 and depends only on the Report: the same report
//     gives the same bytes.
//  2. The HTML page is well-formed XML as well as HTML (every element closed,
//     text and attribute values escaped), in Russian, with no script, no
//     external reference and no named entity beyond XML's own; its charts are
//     inline SVG. In the share chart a bar of share s is s * kShareChartHeight
//     high (one decimal), in the score chart a band of n attempts is
//     n / (largest band) * kScoreChartHeight high.
//  3. Questions come in the Report's order (weakest first) in every form.
//  4. An empty report (no attempt read) says so: "no attempts yet" in text,
//     "Попыток пока нет." in HTML, only the header row in CSV.
//
// Thread rules: pure functions.
#pragma once

#include <string>

#include "results_report/report.h"

namespace kalvo::report {

inline constexpr double kShareChartHeight = 200.0;
inline constexpr double kScoreChartHeight = 160.0;

std::string textReport(const Report& report);
std::string htmlReport(const Report& report);
std::string csvReport(const Report& report);

// "gap-fill", "true/false", "multiple choice".
const char* kindName(Kind kind);
// "Заполнить пробелы", "Верно или неверно", "Выбрать правильный ответ".
const char* kindNameRu(Kind kind);
// "probel", "verno", "otvet".
const char* kindId(Kind kind);

// 100 * part / whole with one decimal ("66.7"); "-" when whole is 0.
std::string percent(uint32_t part, uint32_t whole);
std::string percent(double share);  // share 0..1

// What a fault means, in English or Russian.
std::string faultText(const Fault& fault);
std::string faultTextRu(const Fault& fault);

}  // namespace kalvo::report
