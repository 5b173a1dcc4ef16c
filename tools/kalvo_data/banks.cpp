// import and export: the questions of a bank to and from JSON Lines and the
// question text format.
#include <iostream>

#include "data_formats/gift.h"
#include "data_formats/jsonl.h"
#include "data_formats/question.h"
#include "dictionary/data_access.h"
#include "kalvo_data/reading.h"
#include "kalvo_data/tool.h"
#include "platform/fileio.h"

namespace kalvo::datatool {

namespace {

using dataformats::Bank;
using dataformats::ParseResult;
using dataformats::Question;
using tablefile::Error;

enum class Format { kJsonLines, kGift };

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
  return std::nullopt;
}

bool bankAndFormat(const std::string& bankName, const std::string& path, Bank* bank, Format* format) {
  const auto b = dataformats::bankByName(bankName);
  if (!b) {
    printError("unknown bank \"" + bankName + "\" (probel, verno or otvet)");
    return false;
  }
  const auto f = formatOf(path);
  if (!f) {
    printError(path + ": the file name must end in .jsonl, .gift or .txt");
    return false;
  }
  *bank = *b;
  *format = *f;
  return true;
}

}  // namespace

int runImport(const std::string& dir, const std::string& bankName, const std::string& path) {
  Bank bank;
  Format format;
  if (!bankAndFormat(bankName, path, &bank, &format)) return kExitUsage;
  std::string text, error;
  if (!readTextFile(path, &text, &error)) {
    printError(error);
    return kExitFailure;
  }
  ParseResult parsed = format == Format::kJsonLines ? dataformats::parseJsonLines(bank, text)
                                                    : dataformats::parseGift(bank, text);
  for (const Question& q : parsed.questions) {
    for (std::string& problem : dataformats::validate(bank, q)) parsed.problems.push_back({q.line, problem});
  }
  if (!parsed.problems.empty()) {
    std::stable_sort(parsed.problems.begin(), parsed.problems.end(),
                     [](const auto& a, const auto& b) { return a.line < b.line; });
    for (const auto& p : parsed.problems) printError(path + ":" + std::to_string(p.line) + ": " + p.message);
    printError("nothing imported: " + std::to_string(parsed.problems.size()) + " problem(s)");
    return kExitFailure;
  }
  if (parsed.questions.empty()) {
    std::cout << "no questions in " << path << "; nothing imported\n";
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
  if (!tablefile::ok(manager.open())) {
    printError(diskFileName(file) + " could not be opened");
  } else if (manager.openMode() != dictionary::kOpenReadWrite) {
    printError(diskFileName(file) + " can only be read; nothing imported");
  } else {
    Error e = manager.beginTransaction();
    if (!tablefile::ok(e)) {
      printError(diskFileName(file) + ": " + tablefile::describeError(e) + "; nothing imported");
    } else {
      bool added = true;
      for (const Question& q : parsed.questions) {
        dictionary::clearRecordBuffer(file);
        std::string memo;
        dataformats::toRecord(bank, q, dictionary::recordBuffer(file), &memo);
        dictionary::setMemoText(file, memo);
        if (manager.add() != dictionary::Answer::kDone) {
          printError(path + ":" + std::to_string(q.line) + ": the question could not be added");
          added = false;
          break;
        }
      }
      if (!added) {
        (void)manager.rollbackTransaction();
        printError("nothing imported");
      } else if (e = manager.commitTransaction(); !tablefile::ok(e)) {
        printError(diskFileName(file) + ": " + tablefile::describeError(e) + "; nothing imported");
      } else {
        std::cout << "imported " << parsed.questions.size() << " question(s) into "
                  << dataformats::bankName(bank) << "\n";
        status = kExitOk;
      }
    }
    (void)manager.close();
  }
  dictionary::disposeManagers();
  return status;
}

int runExport(const std::string& dir, const std::string& bankName, const std::string& path) {
  Bank bank;
  Format format;
  if (!bankAndFormat(bankName, path, &bank, &format)) return kExitUsage;
  ReadTable t(dir, dataformats::bankFile(bank));
  if (!t.open()) return kExitFailure;
  // Key order (topic, item), so that the text form groups by topic; records
  // left out of the key (topic and item both 0) follow in record order.
  std::vector<Question> questions;
  std::vector<std::string> problems;
  bool failed = false;
  auto collect = [&](bool keyOrder) {
    Error e = keyOrder ? t.table().setKeyOrder(dictionary::kNumgrKey) : t.table().setRecordOrder();
    while (tablefile::ok(e)) {
      e = t.table().next();
      if (e == Error::kRecordNotAvailable) return;
      if (!tablefile::ok(e)) break;
      Question q = dataformats::fromRecord(bank, t.record(), t.memos().empty() ? "" : t.memos()[0]);
      if (!keyOrder && (q.topic != 0 || q.item != 0)) continue;
      for (const std::string& p : dataformats::validate(bank, q)) {
        problems.push_back("record " + std::to_string(t.table().pointer().value) + ": " + p);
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
    printError("nothing exported: these records cannot be written as questions");
    return kExitFailure;
  }
  const std::string text = format == Format::kJsonLines ? dataformats::writeJsonLines(bank, questions)
                                                        : dataformats::writeGift(bank, questions);
  std::string error;
  if (!writeTextFile(path, text, &error)) {
    printError(error);
    return kExitFailure;
  }
  std::cout << "exported " << questions.size() << " question(s) from " << dataformats::bankName(bank)
            << " to " << path << "\n";
  return kExitOk;
}

}  // namespace kalvo::datatool
