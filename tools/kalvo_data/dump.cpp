// dump and export-results: records of a file written as text, JSON or CSV,
// formatted straight into the output buffer (no value objects, no stream per
// field) and written as they are read.
#include <string>
#include <vector>

#include "data_formats/ansi_text.h"
#include "data_formats/csv.h"
#include "kalvo_data/output.h"
#include "kalvo_data/reading.h"
#include "kalvo_data/tool.h"
#include "platform/codepage.h"
#include "platform/fileio.h"

namespace kalvo::datatool {

namespace {

using tablefile::Error;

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

// A CSV cell of text already in the row: quoted when it must be (csvField).
void quoteCell(std::string* row, size_t start) {
  const std::string_view cell = std::string_view(*row).substr(start);
  const bool quote = cell.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
  if (quote) {
    const std::string quoted = dataformats::csvField(cell);
    row->replace(start, std::string::npos, quoted);
  }
}

}  // namespace

int runDump(const std::string& dir, const std::string& fileName, const std::string& order,
            const std::string& format) {
  const auto file = namedFile(fileName);
  if (!file) return kExitUsage;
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
  Output output;
  std::string& out = output.text();
  auto memo = [&](size_t m) -> std::string_view {
    return m < t.memos().size() ? std::string_view(t.memos()[m]) : std::string_view();
  };
  const bool json = format == "json", csv = format == "csv";
  if (csv) {
    std::vector<std::string> header = {"record"};
    for (const auto& f : decl.fields) header.push_back(f.name);
    for (const auto& m : decl.memos) header.push_back(m.name);
    out += dataformats::csvRow(header);
  }
  // JSON: one list of objects, as the JSON library writes it with an
  // indent of 2. The names are ASCII.
  auto name = [&](const std::string& n) { dataformats::appendJsonString(n, &out); };
  // The text form's line starts, "  NAME = ", made once.
  std::vector<std::string> fieldLead, memoLead;
  for (const auto& f : decl.fields) fieldLead.push_back("  " + f.name + " = ");
  for (const auto& m : decl.memos) memoLead.push_back("  " + m.name + " = ");
  bool first = true;
  if (json) out += '[';
  const bool read = readAll(t, key, [&](uint32_t number) {
    const std::string recordNumber = std::to_string(number);
    if (json) {
      out += first ? "\n  {\n    \"record\": " : ",\n  {\n    \"record\": ";
      out += recordNumber;
      for (const auto& f : decl.fields) {
        out += ",\n    ";
        name(f.name);
        out += ": ";
        appendFieldJson(f, t.record(), 4, &out);
      }
      for (size_t m = 0; m < decl.memos.size(); ++m) {
        out += ",\n    ";
        name(decl.memos[m].name);
        out += ": ";
        appendMemoJson(memo(m), &out);
      }
      out += "\n  }";
    } else if (csv) {
      out += recordNumber;
      for (const auto& f : decl.fields) {
        out += ',';
        const size_t start = out.size();
        appendFieldText(f, t.record(), &out);
        quoteCell(&out, start);
      }
      for (size_t m = 0; m < decl.memos.size(); ++m) {
        out += ',';
        const size_t start = out.size();
        appendMemoText(memo(m), &out);
        quoteCell(&out, start);
      }
      out += "\r\n";
    } else {
      out += "record ";
      out += recordNumber;
      out += '\n';
      for (size_t i = 0; i < decl.fields.size(); ++i) {
        out += fieldLead[i];
        appendFieldJson(decl.fields[i], t.record(), -1, &out);
        out += '\n';
      }
      for (size_t m = 0; m < decl.memos.size(); ++m) {
        out += memoLead[m];
        appendMemoJson(memo(m), &out);
        out += '\n';
      }
      out += '\n';
    }
    first = false;
    output.sent();
  });
  if (json) out += first ? "]\n" : "\n]\n";
  const bool written = output.finish();
  if (!read || !written) return kExitFailure;
  return kExitOk;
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
    Output output;
    output.text() = std::move(out);
    return output.finish() ? kExitOk : kExitFailure;
  }
  std::string error;
  if (!writeTextFile(csvFile, out, &error)) {
    printError(error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace kalvo::datatool
