// import and export: the questions of a bank to and from the exchange
// formats (JSON Lines, the question text format, the XML question format,
// Aiken).
//
// Import: parse; set aside the kinds the bank cannot hold (refused, or
// skipped on request); give topics (--topic) and free item numbers; check
// every question; then add all of them in one transaction or none. Nothing
// is written, and no bank file is created, before every check has passed.
// The bank's items are read (read only) before the transaction: a question
// another user adds meanwhile may share a number with one given here, which
// the keys allow.
//
// Export: every record in key order, then those left out of the key; a
// record the format cannot hold refuses the export, or with
// --skip-unsupported is left out and listed; the file is replaced whole.
#include <malloc.h>

#include <algorithm>
#include <iostream>

#include "data_formats/aiken.h"
#include "data_formats/gift.h"
#include "data_formats/jsonl.h"
#include "data_formats/question.h"
#include "data_formats/xml_format.h"
#include "dictionary/data_access.h"
#include "kalvo_data/reading.h"
#include "kalvo_data/tool.h"
#include "platform/fileio.h"

namespace kalvo::datatool {

namespace {

using dataformats::Bank;
using dataformats::ParseResult;
using dataformats::Problem;
using dataformats::Question;
using tablefile::Error;

enum class Format { kJsonLines, kGift, kXml, kAiken };

std::optional<Format> formatByName(const std::string& name) {
  if (name == "jsonl") return Format::kJsonLines;
  if (name == "gift") return Format::kGift;
  if (name == "xml") return Format::kXml;
  if (name == "aiken") return Format::kAiken;
  return std::nullopt;
}

std::optional<Format> formatOf(const std::string& path) {
  auto endsWith = [&](const char* suffix) {
    const std::string s = suffix;
    if (path.size() < s.size()) return false;
    std::string tail = path.substr(path.size() - s.size());
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == s;
  };
  if (endsWith(".jsonl")) return Format::kJsonLines;
  if (endsWith(".gift") || endsWith(".txt")) return Format::kGift;
  if (endsWith(".xml")) return Format::kXml;
  if (endsWith(".aiken")) return Format::kAiken;
  return std::nullopt;
}

bool bankAndFormat(const std::string& bankName, const std::string& path, const std::string& formatName,
                   Bank* bank, Format* format) {
  const auto b = dataformats::bankByName(bankName);
  if (!b) {
    printError("unknown bank \"" + bankName + "\" (probel, verno or otvet)");
    return false;
  }
  const auto f = formatName.empty() ? formatOf(path) : formatByName(formatName);
  if (!f) {
    if (formatName.empty()) {
      printError(path + ": the file name must end in .jsonl, .gift, .txt, .xml or .aiken (or give --format)");
    } else {
      printError("unknown format \"" + formatName + "\" (" + kFormatNames + ")");
    }
    return false;
  }
  if (*f == Format::kAiken && *b != Bank::kOtvet) {
    printError("the Aiken format holds multiple-choice questions only, for otvet");
    return false;
  }
  *bank = *b;
  *format = *f;
  return true;
}

ParseResult parse(Format format, Bank bank, std::string_view text) {
  switch (format) {
    case Format::kJsonLines: return dataformats::parseJsonLines(bank, text);
    case Format::kGift: return dataformats::parseGift(bank, text);
    case Format::kXml: return dataformats::parseXml(bank, text);
    case Format::kAiken: return dataformats::parseAiken(text);
  }
  return {};
}

std::string write(Format format, Bank bank, const std::vector<Question>& questions) {
  switch (format) {
    case Format::kJsonLines: return dataformats::writeJsonLines(bank, questions);
    case Format::kGift: return dataformats::writeGift(bank, questions);
    case Format::kXml: return dataformats::writeXml(bank, questions);
    case Format::kAiken: return dataformats::writeAiken(questions);
  }
  return {};
}

// Why format cannot hold q ("" when it can).
std::string formatProblem(Format format, const Question& q) {
  if (format == Format::kXml) return dataformats::xmlProblem(q);
  if (format == Format::kAiken) return dataformats::aikenProblem(q);
  return "";
}

// The (topic, item) of every question the bank holds; false (reported) when
// the bank cannot be read. A missing bank holds none.
bool bankItems(const std::string& dir, Bank bank, std::vector<std::pair<long, long>>* items) {
  const dictionary::FileId file = dataformats::bankFile(bank);
  if (!platform::fileExists(dataPath(dir, file))) return true;
  ReadTable t(dir, file);
  if (!t.open()) return false;
  if (t.absent()) return true;
  Error e = t.table().setRecordOrder();
  while (tablefile::ok(e)) {
    e = t.table().next();
    if (e == Error::kRecordNotAvailable) return true;
    if (!tablefile::ok(e)) break;
    const Question q = dataformats::fromRecord(bank, t.record(), "");
    items->emplace_back(q.topic, q.item);
  }
  printError(t.decl().fileName + ": " + tablefile::errorText(e) + " (" + std::to_string(tablefile::code(e)) +
             ") while reading");
  return false;
}

// Questions without a topic take --topic; without it, one problem per
// category (or for the file) that gives none, the first time one of its
// questions comes (reported: the category lines already named, 0 for none).
void giveTopic(const ImportOptions& options, Question* q, std::vector<int>* reported,
               std::vector<Problem>* problems) {
  if (q->topic != dataformats::kNoNumber) return;
  if (options.topic >= 0) {
    q->topic = options.topic;
    return;
  }
  if (std::find(reported->begin(), reported->end(), q->categoryLine) != reported->end()) return;
  reported->push_back(q->categoryLine);
  if (q->categoryLine > 0) {
    problems->push_back({q->categoryLine, "the category \"" + q->category +
                                              "\" does not end in a topic number; give the topic with --topic N"});
  } else {
    problems->push_back({q->line, "no category gives a topic to the questions from here on; give the topic "
                                  "with --topic N"});
  }
}

}  // namespace

int runImport(const std::string& dir, const std::string& bankName, const std::string& path,
              const ImportOptions& options) {
  Bank bank;
  Format format;
  if (!bankAndFormat(bankName, path, options.format, &bank, &format)) return kExitUsage;
  // Blocks up to 32 MiB (the input text among them) come from the heap, not
  // from mappings of their own: once let go, their room serves the pages and
  // records that follow instead of going back to the system and being
  // faulted in again.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  std::string text, error;
  if (!readTextFile(path, &text, &error)) {
    printError(error);
    return kExitFailure;
  }

  // Each question, as it is read: a kind the bank cannot hold is set aside
  // (refused, or skipped when asked to); one without a topic takes --topic;
  // one with its item is checked and turned into its stored form at once
  // (texts in Windows-1251, no padding: less room than the question) and let
  // go; one without its item waits for the numbering, which needs every
  // item in use. The stored forms keep the order of the file.
  std::vector<dataformats::StoredQuestion> stored;
  if (format == Format::kGift) {
    // Room for a question per empty line (LF files; only a hint), so that
    // the list is not moved as it grows.
    size_t breaks = 0;
    for (size_t i = text.find("\n\n"); i != std::string::npos; i = text.find("\n\n", i + 2)) ++breaks;
    stored.reserve(breaks + 1);
  }
  std::vector<std::pair<size_t, Question>> unnumbered;  // (its place in stored, the question)
  std::vector<std::pair<long, long>> numbered;          // (topic, item) of the others
  std::vector<Problem> unsupported, topicProblems, checkProblems;
  std::vector<int> reported;
  auto take = [&](Question&& q) {
    if (std::string kind = dataformats::unsupportedKind(bank, q); !kind.empty()) {
      unsupported.push_back({q.line, std::move(kind)});
      return;
    }
    giveTopic(options, &q, &reported, &topicProblems);
    stored.emplace_back();
    if (q.item == dataformats::kNoNumber && q.topic >= 0) {
      unnumbered.emplace_back(stored.size() - 1, std::move(q));
      return;
    }
    if (q.topic >= 0 && q.item >= 0) numbered.emplace_back(q.topic, q.item);
    for (std::string& problem : dataformats::checkAndStore(bank, q, &stored.back()))
      checkProblems.push_back({q.line, std::move(problem)});
  };
  ParseResult parsed;
  if (format == Format::kGift) {
    parsed = dataformats::parseGift(bank, text, take);
  } else {
    parsed = parse(format, bank, text);
    std::vector<Question> questions = std::move(parsed.questions);
    for (Question& q : questions) take(std::move(q));
  }
  std::string().swap(text);  // the stored forms hold what is needed

  // The problems in the order of their kinds (stably sorted by line below):
  // the source's, the kinds refused, the topics, the numbering, the checks.
  for (Problem& p : unsupported) parsed.unsupported.push_back(std::move(p));
  std::stable_sort(parsed.unsupported.begin(), parsed.unsupported.end(),
                   [](const auto& a, const auto& b) { return a.line < b.line; });
  if (!options.skipUnsupported) {
    for (const Problem& p : parsed.unsupported) {
      parsed.problems.push_back({p.line, p.message + ": " + dataformats::bankName(bank) +
                                             " cannot hold it (--skip-unsupported skips such questions)"});
    }
  }
  for (Problem& p : topicProblems) parsed.problems.push_back(std::move(p));
  std::vector<std::string> given;  // what the summary says of given item numbers
  if (!unnumbered.empty()) {
    std::vector<std::pair<long, long>> used;
    if (!bankItems(dir, bank, &used)) {
      printError("nothing imported");
      return kExitFailure;
    }
    used.insert(used.end(), numbered.begin(), numbered.end());
    std::vector<Question> questions;
    questions.reserve(unnumbered.size());
    for (auto& [place, q] : unnumbered) questions.push_back(std::move(q));
    for (Problem& p : dataformats::assignItems(&questions, used)) parsed.problems.push_back(std::move(p));
    for (size_t i = 0; i < questions.size(); ++i) {
      const Question& q = questions[i];
      for (std::string& problem : dataformats::checkAndStore(bank, q, &stored[unnumbered[i].first]))
        checkProblems.push_back({q.line, std::move(problem)});
      if (q.itemGiven) {
        given.push_back(path + ":" + std::to_string(q.line) + ": " + dataformats::describeQuestion(q) +
                        " is item " + std::to_string(q.item) + " of topic " + std::to_string(q.topic));
      }
    }
  }
  std::vector<std::pair<long, long>>().swap(numbered);
  for (Problem& p : checkProblems) parsed.problems.push_back(std::move(p));
  if (!parsed.problems.empty()) {
    std::stable_sort(parsed.problems.begin(), parsed.problems.end(),
                     [](const auto& a, const auto& b) { return a.line < b.line; });
    for (const auto& p : parsed.problems) printError(path + ":" + std::to_string(p.line) + ": " + p.message);
    printError("nothing imported: " + std::to_string(parsed.problems.size()) + " problem(s)");
    return kExitFailure;
  }
  const std::string skipped =
      parsed.unsupported.empty() ? "" : "; skipped " + std::to_string(parsed.unsupported.size());
  for (const Problem& p : parsed.unsupported) {
    std::cout << path << ":" << p.line << ": skipped: " << p.message << "\n";
  }
  if (stored.empty()) {
    std::cout << "no questions to import in " << path << "; nothing imported" << skipped << "\n";
    return kExitOk;
  }

  // The same path as the program's forms: the file manager's open sequence
  // (a missing bank is created empty) and its add with the record check, all
  // adds in one transaction so that other users see none or all of them.
  const dictionary::FileId file = dataformats::bankFile(bank);
  // Adding to a damaged tree would bury the damage under new pages.
  if (platform::fileExists(dataPath(dir, file)) &&
      !structureSound(dataPath(dir, file), diskFileName(file), "import")) {
    return kExitFailure;
  }
  dictionary::initialiseManagers(dictionary::DataOptions{dir, nullptr});
  dictionary::FileManager& manager = dictionary::fileManager(file);
  int status = kExitFailure;
  if (const Error opened = manager.open(); !tablefile::ok(opened)) {
    printError(diskFileName(file) + " could not be opened: " + tablefile::describeError(opened) +
               "; nothing imported");
  } else if (manager.openMode() != dictionary::kOpenReadWrite) {
    printError(diskFileName(file) + " can only be read; nothing imported");
  } else {
    // Another import (or a change in the program) holds the table lock for
    // the length of its transaction: the tool queues behind it for longer
    // than the program's forms do, and says so.
    Error e = manager.beginTransaction(0);
    if (e == Error::kUnableToLogTransaction) {
      printError(diskFileName(file) + " is being changed by another user; waiting up to " +
                 std::to_string(kImportTransactionWait) + " seconds");
      e = manager.beginTransaction(kImportTransactionWait);
    }
    if (!tablefile::ok(e)) {
      printError(diskFileName(file) + ": " + tablefile::describeError(e) + "; nothing imported");
    } else {
      // Each question is let go once it is added, so that the commit finds
      // the memory free.
      const size_t count = stored.size();
      bool added = true;
      // The memo buffer is filled in place, its room reused.
      dictionary::setMemoText(file, "");
      for (dataformats::StoredQuestion& q : stored) {
        dataformats::toRecord(bank, q, dictionary::recordBuffer(file), &dictionary::memoBuffers(file).front());
        if (manager.add() != dictionary::Answer::kDone) {
          printError(path + ":" + std::to_string(q.line) + ": the question could not be added");
          added = false;
          break;
        }
        std::string().swap(q.texts);
      }
      std::vector<dataformats::StoredQuestion>().swap(stored);
      if (!added) {
        (void)manager.rollbackTransaction();
        printError("nothing imported");
      } else if (e = manager.commitTransaction(); e == Error::kCommitOutcomeUnknown) {
        printError(diskFileName(file) + ": the disk did not confirm the commit: the " + std::to_string(count) +
                   " question(s) may have been stored; check (kalvo-data dump " + dataformats::bankName(bank) +
                   ") before trying again");
      } else if (!tablefile::ok(e)) {
        printError(diskFileName(file) + ": " + tablefile::describeError(e) + "; nothing imported");
      } else {
        for (const std::string& line : given) std::cout << line << "\n";
        std::cout << "imported " << count << " question(s) into " << dataformats::bankName(bank)
                  << skipped << "\n";
        status = kExitOk;
      }
    }
    (void)manager.close();
  }
  dictionary::disposeManagers();
  return status;
}

int runExport(const std::string& dir, const std::string& bankName, const std::string& path,
              const ExportOptions& options) {
  const std::string& formatName = options.format;
  Bank bank;
  Format format;
  if (!bankAndFormat(bankName, path, formatName, &bank, &format)) return kExitUsage;
  ReadTable t(dir, dataformats::bankFile(bank));
  if (!t.open()) return kExitFailure;
  // Key order (topic, item), so that the text form groups by topic; records
  // left out of the key (topic and item both 0) follow in record order.
  std::vector<Question> questions;
  std::vector<std::string> problems, skipped;
  bool failed = false, formatRefused = false;
  auto collect = [&](bool keyOrder) {
    if (t.absent()) return;
    Error e = keyOrder ? t.table().setKeyOrder(dictionary::kNumgrKey) : t.table().setRecordOrder();
    while (tablefile::ok(e)) {
      e = t.table().next();
      if (e == Error::kRecordNotAvailable) return;
      if (!tablefile::ok(e)) break;
      Question q = dataformats::fromRecord(bank, t.record(), t.memos().empty() ? "" : t.memos()[0]);
      if (!keyOrder && (q.topic != 0 || q.item != 0)) continue;
      const std::string record = "record " + std::to_string(t.table().pointer().value) + ": ";
      for (const std::string& p : dataformats::validate(bank, q)) problems.push_back(record + p);
      if (std::string p = formatProblem(format, q); !p.empty()) {
        (options.skipUnsupported ? skipped : problems).push_back(record + p);
        formatRefused = formatRefused || !options.skipUnsupported;
        continue;
      }
      questions.push_back(std::move(q));
    }
    printError(readFailure(t.table(), e));
    failed = true;
  };
  collect(true);
  if (!failed) collect(false);
  if (failed) return kExitFailure;
  if (!problems.empty()) {
    for (const auto& p : problems) printError(p);
    printError(formatRefused ? "nothing exported: these records cannot be written in this format "
                               "(--skip-unsupported writes the others)"
                             : "nothing exported: these records cannot be written as questions");
    return kExitFailure;
  }
  const std::string text = write(format, bank, questions);
  std::string error;
  if (!writeTextFile(path, text, &error)) {
    printError(error);
    return kExitFailure;
  }
  for (const std::string& p : skipped) std::cout << "skipped " << p << "\n";
  std::cout << "exported " << questions.size() << " question(s) from " << dataformats::bankName(bank) << " to "
            << path << (skipped.empty() ? "" : "; skipped " + std::to_string(skipped.size())) << "\n";
  if (format == Format::kAiken) std::cout << "(the Aiken format keeps no topics, item numbers or codes)\n";
  return kExitOk;
}

}  // namespace kalvo::datatool
