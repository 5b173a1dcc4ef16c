// kalvo-data: the command-line data tool for the teacher who keeps the data
// files. Parses the command line and runs one command (see tool.h).
#include <CLI/CLI.hpp>

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "kalvo_data/tool.h"

namespace {

// Reads the arguments into locals and hands them to one command function, whose result becomes the
// exit status. CLI11 keeps references to these locals and fills them in parse, so they must
// outlive it. For example, "check -C data probel" sets dir to "data" and checkFiles to one name,
// and ends in runCheck("data", {"probel"}).
int run(int argc, char** argv) {
  using namespace kalvo::datatool;
  CLI::App app{
      "kalvo-data: checks, repairs, dumps, imports and exports the data files of kalvo\n"
      "(PROBEL.TPS, OTVET.TPS, VERNO.TPS, UCHENIK.TPS). Output is UTF-8 text."};
  app.name("kalvo-data");
  // Exactly one subcommand: a command line without one is a parse error, so the dispatch below
  // finds one parsed.
  app.require_subcommand(1, 1);
  // Lets -C stand after the subcommand too: an option the subcommand does not know goes up to app.
  // Subcommands copy this setting when they are created, so it must come before the first
  // add_subcommand.
  app.fallthrough();
  std::string dir = ".";
  app.add_option("-C,--dir", dir, "directory of the data files (default: the current one)");

  std::vector<std::string> checkFiles;
  CLI::App* check = app.add_subcommand(
      "check",
      "checks the files' integrity: structure, every key entry against its record, statistics "
      "counts and memo pieces; one line per problem; exit status 0 only when all are sound; "
      "never writes");
  // Takes several names or none. An empty list makes runCheck go through every data file and
  // accept missing ones, while a missing file named here fails the check. The parser does not test
  // the names; runCheck answers an unknown one with kExitUsage.
  check->add_option("FILE", checkFiles, "probel, otvet, verno or uchenik (default: every file present)");

  std::string repairFile;
  CLI::App* repair = app.add_subcommand(
      "repair",
      "recovers a pending commit log, rebuilds every key and the statistics of a file and says "
      "what it changed; refuses while another process is writing the file");
  repair->add_option("FILE", repairFile, "probel, otvet, verno or uchenik")->required();

  // These values are the defaults, and capture_default_str copies them into the help text when it
  // is called, so they must be set before the options are added.
  std::string dumpFile, order = "record", format = "text";
  CLI::App* dump = app.add_subcommand(
      "dump", "prints every record of a file with every field decoded and its memo");
  dump->add_option("FILE", dumpFile, "probel, otvet, verno or uchenik")->required();
  dump->add_option("--order", order, "record (record-number order) or a key name such as UCH:FAM_KEY")
      ->capture_default_str();
  dump->add_option("--format", format, "text, json or csv")
      ->check(CLI::IsMember({"text", "json", "csv"}))
      ->capture_default_str();

  std::string csvFile;
  CLI::App* results = app.add_subcommand(
      "export-results",
      "one CSV row per stored attempt of uchenik: date, group, surname, questions, right answers "
      "and the questions of each kind");
  results->add_option("--csv", csvFile, "write to this file instead of standard output");

  std::string importBank, importFile;
  ImportOptions importOptions;
  CLI::App* import = app.add_subcommand(
      "import",
      "adds the questions of a file to a bank: .jsonl (JSON Lines), .gift/.txt (question text "
      "format), .xml (XML question format) or .aiken (Aiken, otvet only); checks every question first and adds all of them or none. Questions without an "
      "item number get the next free ones of their topic");
  import->add_option("BANK", importBank, "probel, verno or otvet")->required();
  import->add_option("FILE", importFile, "the questions")->required();
  import->add_option("--format", importOptions.format, std::string(kFormatNames) + " (default: by the file name)")
      ->check(CLI::IsMember({"jsonl", "gift", "xml", "aiken"}));
  import->add_option("--topic", importOptions.topic,
                     "topic (0 to 9) of the questions whose category does not end in a topic number")
      ->check(CLI::Range(0, 9));
  import->add_flag("--skip-unsupported", importOptions.skipUnsupported,
                   "skip (and list) the questions of kinds the bank cannot hold instead of refusing the file");

  std::string exportBank, exportFile;
  ExportOptions exportOptions;
  CLI::App* exportCommand = app.add_subcommand(
      "export", "writes every question of a bank to a file: .jsonl, .gift/.txt, .xml or .aiken (otvet only)");
  exportCommand->add_option("BANK", exportBank, "probel, verno or otvet")->required();
  exportCommand->add_option("FILE", exportFile, "the file to write")->required();
  exportCommand->add_flag("--skip-unsupported", exportOptions.skipUnsupported,
                          "leave out (and list) the questions the format cannot hold instead of refusing");
  // IsMember compares case too, so "JSONL" is a usage error before any file is opened.
  exportCommand->add_option("--format", exportOptions.format, std::string(kFormatNames) + " (default: by the file name)")
      ->check(CLI::IsMember({"jsonl", "gift", "xml", "aiken"}));

  ReportOptions reportOptions;
  CLI::App* reportCommand = app.add_subcommand(
      "report",
      "what the stored attempts say: per question and per topic the share answered right, the "
      "spread of the scores, per group the median and best score, and the attempts whose turns "
      "disagree with their counts; text on standard output, or an HTML page and a CSV file");
  reportCommand->add_option("--group", reportOptions.group, "only the attempts of this group");
  // The dates have no validator here, unlike the formats above; runReport gets them as parsed.
  reportCommand->add_option("--from", reportOptions.from, "only attempts on or after this date (05.03.2024)");
  reportCommand->add_option("--to", reportOptions.to, "only attempts on or before this date");
  reportCommand->add_option("--html", reportOptions.htmlFile, "write the report as one HTML page with charts");
  reportCommand->add_option("--csv", reportOptions.csvFile, "write one CSV row per question");

  std::string salvageFile, salvageOut;
  CLI::App* salvage = app.add_subcommand(
      "salvage",
      "reads every page of a damaged file that can still be read, without trusting its tree, and "
      "writes every record found whole (with its memo) into a new, sound file; says how many "
      "records were saved and how many lost; the damaged file is left as it is");
  salvage->add_option("FILE", salvageFile, "probel, otvet, verno or uchenik")->required();
  // Positionals fill in the order they are added: the damaged file first, the new one second.
  // Swapping these two lines would swap their roles.
  salvage->add_option("NEW_FILE", salvageOut, "the new file to write (must not exist)")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for help also arrives as a ParseError, with status 0. exit prints the help or the
    // message, and every nonzero CLI11 code becomes kExitUsage.
    const int status = app.exit(e);
    return status == 0 ? kExitOk : kExitUsage;
  }

  installConsoleMessages();
  // A mistyped folder must not read as an empty, sound course.
  if (!std::filesystem::is_directory(dir)) {
    // This stops every command, not only check. If is_directory cannot read the path's status it
    // throws instead, and main reports that with the same exit status.
    printError(dir + " is not a directory");
    return kExitFailure;
  }
  if (check->parsed()) return runCheck(dir, checkFiles);
  if (repair->parsed()) return runRepair(dir, repairFile);
  if (dump->parsed()) return runDump(dir, dumpFile, order, format);
  if (results->parsed()) return runExportResults(dir, csvFile);
  if (import->parsed()) return runImport(dir, importBank, importFile, importOptions);
  if (exportCommand->parsed()) return runExport(dir, exportBank, exportFile, exportOptions);
  if (reportCommand->parsed()) return runReport(dir, reportOptions);
  if (salvage->parsed()) return runSalvage(dir, salvageFile, salvageOut);
  // Not reached while every subcommand has its line above; a new one added without a line would
  // end here.
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Parse errors are already handled in run. Other standard exceptions, such as a filesystem
  // error, end here as one message and kExitFailure instead of terminating the program.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "kalvo-data: " << e.what() << std::endl;
    return kalvo::datatool::kExitFailure;
  }
}
