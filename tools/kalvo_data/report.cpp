// report: what the stored attempts say, for the teacher. Reads uchenik once
// in the order of UCH:DATA_KEY (from --from on, stopping past --to) and the
// three banks once each in record order for the question texts; opens every
// file read only and creates none. The figures and their forms are the
// results_report library's.
#include <iostream>
#include <map>

#include "dictionary/data_access.h"
#include "kalvo_data/reading.h"
#include "kalvo_data/tool.h"
#include "platform/fileio.h"
#include "results_report/report.h"
#include "results_report/report_writers.h"

namespace kalvo::datatool {

namespace {

using tablefile::Error;
using report::Kind;
using report::QuestionId;

void printReadError(const ReadTable& t, Error e) {
  printError(t.decl().fileName + ": " + tablefile::errorText(e) + " (" + std::to_string(tablefile::code(e)) +
             ") while reading");
}

// The question texts of one bank: the last stored record of each topic and
// item wins, as on the test sheet. A missing bank gives none; a bank that
// cannot be read gives none and a warning.
void readBank(const std::string& dir, dictionary::FileId file, Kind kind,
              std::map<QuestionId, std::string>* texts) {
  if (!platform::fileExists(dataPath(dir, file))) return;
  ReadTable t(dir, file);
  if (!t.open()) {
    printError("warning: the question texts of " + std::string(dictionary::displayName(file)) +
               " are left out");
    return;
  }
  if (t.absent()) return;  // creation cut short: no questions yet
  Error e = t.table().setRecordOrder();
  while (tablefile::ok(e)) {
    e = t.table().next();
    if (!tablefile::ok(e)) break;
    // Topic and item are the first two bytes of every bank's record.
    const auto* bytes = reinterpret_cast<const uint8_t*>(t.record());
    (*texts)[QuestionId{kind, bytes[0], bytes[1]}] = t.memos().empty() ? std::string() : t.memos()[0];
  }
  if (e != Error::kRecordNotAvailable) {
    printReadError(t, e);
    printError("warning: the question texts of " + std::string(dictionary::displayName(file)) +
               " may be incomplete");
  }
}

// Feeds the attempts of uchenik to the builder: the dated ones in date order
// (only those in the filter's dates), then, when no dates are asked for and
// the file holds records the date key leaves out, the undated ones in record
// order. False when a read failed (printed).
bool readAttempts(ReadTable& t, report::ReportBuilder& builder, const report::Filter& filter) {
  auto& u = *reinterpret_cast<dictionary::UchenikRecord*>(t.record());
  Error e;
  if (filter.from) {
    dictionary::clearRecord(dictionary::FileId::kUchenik, t.record());
    u.data = *filter.from;
    e = t.table().setKeyOrderFromValue(dictionary::kDataKey);
  } else {
    e = t.table().setKeyOrder(dictionary::kDataKey);
  }
  uint32_t inKey = 0;
  bool stopped = false;
  while (tablefile::ok(e)) {
    e = t.table().next();
    if (!tablefile::ok(e)) break;
    if (builder.pastEnd(u.data)) {
      stopped = true;
      break;
    }
    ++inKey;
    builder.add(t.table().pointer().value, u);
  }
  if (!stopped && e != Error::kRecordNotAvailable) {
    printReadError(t, e);
    return false;
  }
  if (filter.hasDates()) return true;

  uint32_t total = 0;
  e = t.table().recordCount(&total);
  if (!tablefile::ok(e)) {
    printReadError(t, e);
    return false;
  }
  if (total <= inKey) return true;
  e = t.table().setRecordOrder();
  while (tablefile::ok(e)) {
    e = t.table().next();
    if (!tablefile::ok(e)) break;
    if (u.data.empty()) builder.add(t.table().pointer().value, u);
  }
  if (e != Error::kRecordNotAvailable) {
    printReadError(t, e);
    return false;
  }
  return true;
}

bool writeOutput(const std::string& path, const std::string& text) {
  std::string error;
  if (!writeTextFile(path, text, &error)) {
    printError(error);
    return false;
  }
  std::cout << "wrote " << path << "\n";
  return true;
}

}  // namespace

int runReport(const std::string& dir, const ReportOptions& options) {
  report::Filter filter;
  if (!options.group.empty()) filter.group = options.group;
  for (const auto& [text, date, name] :
       {std::tuple{options.from, &filter.from, "--from"}, std::tuple{options.to, &filter.to, "--to"}}) {
    if (text.empty()) continue;
    *date = report::parseDate(text);
    if (!*date) {
      printError(std::string(name) + ": \"" + text + "\" is no date (day.month.year, as 05.03.2024)");
      return kExitUsage;
    }
  }
  if (filter.from && filter.to && report::dateNumber(*filter.from) > report::dateNumber(*filter.to)) {
    printError("--from is after --to");
    return kExitUsage;
  }

  report::ReportBuilder builder(filter);
  if (platform::fileExists(dataPath(dir, dictionary::FileId::kUchenik))) {
    ReadTable results(dir, dictionary::FileId::kUchenik);
    if (!results.open()) return kExitFailure;
    if (!results.absent() && !readAttempts(results, builder, filter)) return kExitFailure;
  }

  std::map<QuestionId, std::string> texts;
  readBank(dir, dictionary::FileId::kProbel, Kind::kProbel, &texts);
  readBank(dir, dictionary::FileId::kVerno, Kind::kVerno, &texts);
  readBank(dir, dictionary::FileId::kOtvet, Kind::kOtvet, &texts);
  const report::Report figures = builder.finish([&](const QuestionId& id) -> std::optional<std::string> {
    auto it = texts.find(id);
    if (it == texts.end()) return std::nullopt;
    return it->second;
  });

  if (options.htmlFile.empty() && options.csvFile.empty()) {
    std::cout << report::textReport(figures) << std::flush;
    return std::cout ? kExitOk : kExitFailure;
  }
  if (figures.empty()) std::cout << "no attempts yet\n";
  if (!options.htmlFile.empty() && !writeOutput(options.htmlFile, report::htmlReport(figures))) return kExitFailure;
  if (!options.csvFile.empty() && !writeOutput(options.csvFile, report::csvReport(figures))) return kExitFailure;
  std::cout << std::flush;
  return std::cout ? kExitOk : kExitFailure;
}

}  // namespace kalvo::datatool
