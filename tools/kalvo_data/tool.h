// The commands of the data tool kalvo-data and what they share: the data
// directory, the names of the four data files, console output of the error
// reporter's messages, and whole-file reads and writes.
//
// Invariants:
//  1. Every command returns the process exit status: 0 for success, 1 for a
//     failure it reported on standard error (or, for check, for a problem it
//     found), 2 for a usage error. A failed command leaves every data file as
//     it was.
//  2. Output is UTF-8; record text is converted from Windows-1251 on the way
//     out and to it on the way in.
//  3. Read-only commands (check, dump, export, export-results, report) open the data
//     files read only and never create one.
//
// Thread rules: the tool runs on one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dictionary/record_layouts.h"

namespace kalvo::datatool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// Exit status after a fatal message of the data layer.
inline constexpr int kExitFatal = 3;
// Seconds an import waits for the table lock of its transaction (the
// program's forms wait 2): imports started together queue one behind the
// other.
inline constexpr int kImportTransactionWait = 30;

// "probel", "PROBEL", "probel.tps", "PROBEL.TPS" (any case) -> the file.
std::optional<dictionary::FileId> fileByName(const std::string& name);
// fileByName() of a name given on the command line; an unknown one is
// reported on standard error (the caller exits with kExitUsage).
std::optional<dictionary::FileId> namedFile(const std::string& name);
// "PROBEL.TPS": the file's name on disk.
std::string diskFileName(dictionary::FileId file);
// dir + "/" + diskFileName(file).
std::string dataPath(const std::string& dir, dictionary::FileId file);
// A declaration of file whose name carries dir, for opening it directly.
tablefile::TableDecl declIn(const std::string& dir, dictionary::FileId file);

// Prints "kalvo-data: " + text to standard error.
void printError(const std::string& text);

// Routes the error reporter's messages to standard error: a question is
// answered No, a fatal message ends the tool with kExitFatal.
void installConsoleMessages();

// Whole-file text reads and writes. writeTextFile writes a temporary file
// beside path and renames it over path, so a failure leaves path as it was.
bool readTextFile(const std::string& path, std::string* out, std::string* error);
bool writeTextFile(const std::string& path, const std::string& text, std::string* error);

// Whether the file at path (shown as label) has a sound structure: pages
// that decode, a sound tree and area map (a pending log that recovery drops
// does not count). Otherwise prints the first problem, that command cannot
// work on it and that salvage can, and returns false.
bool structureSound(const std::string& path, const std::string& label, const std::string& command);

// The commands.
int runCheck(const std::string& dir, const std::vector<std::string>& files);
int runRepair(const std::string& dir, const std::string& file);
int runDump(const std::string& dir, const std::string& file, const std::string& order,
            const std::string& format);
int runExportResults(const std::string& dir, const std::string& csvFile);

// The question file formats of import and export.
inline constexpr const char* kFormatNames = "jsonl, gift, xml or aiken";

struct ImportOptions {
  std::string format;             // "" = by the file name's ending
  long topic = -1;                // --topic: for questions the file gives none; -1 = none
  bool skipUnsupported = false;   // --skip-unsupported
};
int runImport(const std::string& dir, const std::string& bank, const std::string& file,
              const ImportOptions& options);
struct ExportOptions {
  std::string format;             // "" = by the file name's ending
  bool skipUnsupported = false;   // --skip-unsupported: leave out what the format cannot hold
};
int runExport(const std::string& dir, const std::string& bank, const std::string& file,
              const ExportOptions& options);
// Reads what can be read of a damaged file and writes the records found
// whole into the new file out (salvage.cpp); the damaged file stays as it is.
int runSalvage(const std::string& dir, const std::string& file, const std::string& out);

// report: the figures of the stored attempts, as text on standard output or
// as an HTML page and/or a CSV file. Empty strings mean "not given".
struct ReportOptions {
  std::string group;
  std::string from, to;  // dates, day.month.year or year-month-day
  std::string htmlFile, csvFile;
};
int runReport(const std::string& dir, const ReportOptions& options);

}  // namespace kalvo::datatool
