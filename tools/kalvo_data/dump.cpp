// dump and export-results: records of a file written as text, JSON or CSV,
// formatted straight into the output buffer (no value objects, no stream per
// field) and written as they are read.
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "data_formats/ansi_text.h"
#include "data_formats/csv.h"
#include "kalvo_data/output.h"
#include "kalvo_data/reading.h"
#include "kalvo_data/tool.h"
#include "platform/codepage.h"
#include "platform/fileio.h"
#include "tablefile/record_image.h"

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
  if (dataformats::csvQuoted(cell)) {
    const std::string quoted = dataformats::csvField(cell);
    row->replace(start, std::string::npos, quoted);
  }
}

// A short fixed text (what goes between values) appended with one store of
// a fixed size; a longer one as it is.
class Piece {
 public:
  explicit Piece(std::string text) : text_(std::move(text)) {
    if (text_.size() <= kShort) std::memcpy(bytes_.data(), text_.data(), text_.size());
  }
  void appendTo(Output* out) const {
    if (text_.size() > kShort) {
      out->append(text_);
      return;
    }
    char* const o = out->room(kShort);
    std::memcpy(o, bytes_.data(), kShort);
    out->grow(o + text_.size());
  }

 private:
  static constexpr size_t kShort = 32;
  std::string text_;
  std::array<char, kShort> bytes_{};
};

// A BYTE's digits at o; the end.
char* writeByte(unsigned value, char* o) {
  if (value >= 100) {
    *o++ = static_cast<char>('0' + value / 100);
    value %= 100;
    *o++ = static_cast<char>('0' + value / 10);
    value %= 10;
  } else if (value >= 10) {
    *o++ = static_cast<char>('0' + value / 10);
    value %= 10;
  }
  *o++ = static_cast<char>('0' + value);
  return o;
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
  auto memo = [&](size_t m) -> std::string_view {
    return m < t.memos().size() ? std::string_view(t.memos()[m]) : std::string_view();
  };
  const bool json = format == "json", csv = format == "csv";
  // A table whose text is stored in the OEM page, in STRING fields alone:
  // the text is read as stored and converted straight into the output.
  dataformats::TextPage page = dataformats::TextPage::kAnsi;
  if (!t.absent() && t.table().storesOem() && tablefile::convertsWholeStrings(decl) &&
      tablefile::ok(t.table().readTextAsStored(true))) {
    page = dataformats::TextPage::kOem;
  }
  // Binary memos are never converted.
  auto memoPage = [&](size_t m) {
    return (decl.memos[m].flags & tablefile::kMemoBinary) != 0 ? dataformats::TextPage::kAnsi : page;
  };
  std::string row;  // a CSV row
  if (csv) {
    std::vector<std::string> header = {"record"};
    for (const auto& f : decl.fields) header.push_back(f.name);
    for (const auto& m : decl.memos) header.push_back(m.name);
    output.append(dataformats::csvRow(header));
  }
  // What goes between the values, made once. JSON: one list of objects, as
  // the JSON library writes it with an indent of 2 (the names are ASCII);
  // text: a line "  NAME = value" each. gap[k]: the end of value k and the
  // start of the next one, or the end of the record after the last.
  std::vector<std::string> leads;
  auto lead = [&](const std::string& name) {
    if (!json) return "  " + name + " = ";
    std::string line = ",\n    ";
    dataformats::appendJsonString(name, &line);
    return line + ": ";
  };
  for (const auto& f : decl.fields) leads.push_back(lead(f.name));
  for (const auto& m : decl.memos) leads.push_back(lead(m.name));
  const std::string recordEnd = json ? "\n  }" : "\n";
  const std::string lineEnd = json ? "" : "\n";
  std::vector<Piece> gap;
  for (size_t k = 0; k < leads.size(); ++k) gap.emplace_back(lineEnd + (k + 1 < leads.size() ? leads[k + 1] : recordEnd));
  const Piece firstHead(json ? "\n  {\n    \"record\": " : "record ");
  const Piece head(json ? ",\n  {\n    \"record\": " : "record ");
  const Piece firstLead(lineEnd + (leads.empty() ? recordEnd : leads[0]));
  const int indent = json ? 4 : -1;
  // The fields the data files have, a BYTE or a STRING of one element, are
  // written here; any other through appendFieldJson().
  enum class Kind : unsigned char { kByte, kString, kOther };
  std::vector<Kind> kinds;
  for (const auto& f : decl.fields) {
    kinds.push_back(f.elements > 1                             ? Kind::kOther
                    : f.type == tablefile::FieldType::kByte   ? Kind::kByte
                    : f.type == tablefile::FieldType::kString ? Kind::kString
                                                              : Kind::kOther);
  }
  bool first = true;
  if (json) output.append('[');
  const bool read = readAll(t, key, [&](uint32_t number) {
    if (csv) {
      char digits[12];
      row.assign(digits, static_cast<size_t>(std::to_chars(digits, digits + 12, number).ptr - digits));
      for (const auto& f : decl.fields) {
        row += ',';
        const size_t start = row.size();
        appendFieldText(f, t.record(), page, &row);
        quoteCell(&row, start);
      }
      for (size_t m = 0; m < decl.memos.size(); ++m) {
        row += ',';
        const size_t start = row.size();
        appendMemoText(memo(m), memoPage(m), &row);
        quoteCell(&row, start);
      }
      row += "\r\n";
      output.append(row);
    } else {
      (first ? firstHead : head).appendTo(&output);
      char* const digits = output.room(12);
      output.grow(std::to_chars(digits, digits + 12, number).ptr);
      firstLead.appendTo(&output);
      const char* const image = t.record();
      size_t k = 0;
      for (const auto& f : decl.fields) {
        const char* const at = image + f.offset;
        switch (kinds[k]) {
          case Kind::kByte:
            output.grow(writeByte(static_cast<unsigned char>(*at), output.room(3)));
            break;
          case Kind::kString: {
            const std::string_view text = withoutPadding(at, f.elementSize);
            output.grow(dataformats::writeJsonString(text, page, output.room(dataformats::jsonStringRoom(text.size()))));
            break;
          }
          case Kind::kOther:
            appendFieldJson(f, image, indent, page, &output);
            break;
        }
        gap[k++].appendTo(&output);
      }
      for (size_t m = 0; m < decl.memos.size(); ++m) {
        appendMemoJson(memo(m), memoPage(m), &output);
        gap[k++].appendTo(&output);
      }
    }
    first = false;
    output.sent();
  });
  if (json) output.append(first ? "]\n" : "\n]\n");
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
    output.append(out);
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
