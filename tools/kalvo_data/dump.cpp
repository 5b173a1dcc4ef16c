// dump and export-results: records of a file written as text, JSON or CSV.
#include <iostream>
#include <sstream>

#include "data_formats/csv.h"
#include "kalvo_data/reading.h"
#include "kalvo_data/tool.h"
#include "platform/codepage.h"
#include "platform/fileio.h"

namespace kalvo::datatool {

namespace {

using tablefile::Error;


std::string jsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A CSV cell: text and numbers as they are, lists as JSON lists.
std::string csvCell(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return jsonText(value);
}

// Reads every record in the chosen order, calling visit(recordNumber) with
// the record in the table's buffers. False when a read failed (printed).
template <typename Visit>
bool readAll(ReadTable& t, int key, Visit visit) {
  if (t.absent()) return true;
  Error e = key < 0 ? t.table().setRecordOrder() : t.table().setKeyOrder(key);
  while (tablefile::ok(e)) {
    e = t.table().next();
    if (e == Error::kRecordNotAvailable) return true;  // the end
    if (!tablefile::ok(e)) break;
    visit(t.table().pointer().value);
  }
  printError(readFailure(t.table(), e));
  return false;
}

}  // namespace

int runDump(const std::string& dir, const std::string& fileName, const std::string& order,
            const std::string& format) {
  const auto file = fileByName(fileName);
  if (!file) {
    printError("unknown file \"" + fileName + "\" (probel, otvet, verno or uchenik)");
    return kExitUsage;
  }
  ReadTable t(dir, *file);
  int key = -1;
  if (order != "record") {
    key = keyByName(t.decl(), order);
    if (key < 0) {
      std::string keys;
      for (const auto& k : t.decl().keys) keys += " " + k.name;
      printError("unknown order \"" + order + "\": record or one of" + keys);
      return kExitUsage;
    }
  }
  if (!t.open()) return kExitFailure;

  const tablefile::TableDecl& decl = t.decl();
  std::ostringstream out;
  Json all = Json::array();
  if (format == "csv") {
    std::vector<std::string> header = {"record"};
    for (const auto& f : decl.fields) header.push_back(f.name);
    for (const auto& m : decl.memos) header.push_back(m.name);
    out << dataformats::csvRow(header);
  }
  const bool read = readAll(t, key, [&](uint32_t number) {
    Json row;
    row["record"] = number;
    for (const auto& f : decl.fields) row[f.name] = fieldValue(f, t.record());
    for (size_t m = 0; m < decl.memos.size(); ++m) {
      row[decl.memos[m].name] = memoValue(m < t.memos().size() ? t.memos()[m] : std::string());
    }
    if (format == "json") {
      all.push_back(std::move(row));
    } else if (format == "csv") {
      std::vector<std::string> cells;
      for (const auto& [name, value] : row.items()) cells.push_back(csvCell(value));
      out << dataformats::csvRow(cells);
    } else {
      out << "record " << number << "\n";
      for (const auto& [name, value] : row.items()) {
        if (name != "record") out << "  " << name << " = " << jsonText(value) << "\n";
      }
      out << "\n";
    }
  });
  if (!read) return kExitFailure;
  if (format == "json") out << all.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  std::cout << out.str() << std::flush;
  return std::cout ? kExitOk : kExitFailure;
}

int runExportResults(const std::string& dir, const std::string& csvFile) {
  std::string out = dataformats::csvRow({"Дата", "Группа", "Фамилия И.О.", "Вопросов",
                                         "Правильных ответов", "Заполнить пробелы",
                                         "Верно или неверно", "Выбрать правильный ответ"});
  // No results file yet: no attempt is stored, which is the header alone.
  const bool stored = platform::fileExists(dataPath(dir, dictionary::FileId::kUchenik));
  ReadTable t(dir, dictionary::FileId::kUchenik);
  if (stored && !t.open()) return kExitFailure;
  const bool read = !stored || readAll(t, -1, [&](uint32_t) {
    const auto* r = reinterpret_cast<const dictionary::UchenikRecord*>(t.record());
    out += dataformats::csvRow({
        formatDate(r->data),
        platform::ansiToUtf8(dictionary::trimmedText(r->gruppa, sizeof r->gruppa)),
        platform::ansiToUtf8(dictionary::trimmedText(r->fam, sizeof r->fam)),
        std::to_string(r->nn),
        std::to_string(r->o),
        std::to_string(r->nn1),
        std::to_string(r->nn2),
        std::to_string(r->nn3),
    });
  });
  if (!read) return kExitFailure;
  if (csvFile.empty()) {
    std::cout << out << std::flush;
    return std::cout ? kExitOk : kExitFailure;
  }
  std::string error;
  if (!writeTextFile(csvFile, out, &error)) {
    printError(error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace kalvo::datatool
