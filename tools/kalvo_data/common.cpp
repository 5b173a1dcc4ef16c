/*
 * Shared ground of the tool's commands: turns the names typed by the user into data files and
 * paths, sends messages to stderr, and reads and writes whole text files. Message boxes raised by
 * the shell code reach the console through a presenter, which answers them without waiting for a
 * user; installConsoleMessages() must run before any box is raised for that to hold. The text file
 * functions print nothing themselves: they return false and leave the reason in *error for the
 * caller to report.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <unistd.h>

#include "kalvo_data/tool.h"
#include "shell/error_reporter.h"
#include "shell/globals.h"
#include "tablefile/table_name.h"

namespace kalvo::datatool {

namespace {

class ConsolePresenter : public shell::MessagePresenter {
 public:
  shell::Button show(const shell::MessageBoxRequest& request) override {
    // The second box of the fatal path only repeats the title.
    if (request.caption != shell::kHaltCaption) {
      std::string text = request.text;
      // A command line has no OK to press: the tool ends by itself.
      const std::string pressOk = shell::kFatalSuffix;
      // Compared before the line breaks are replaced below, so that the suffix is matched as the
      // shell wrote it.
      if (text.size() >= pressOk.size() && text.compare(text.size() - pressOk.size(), pressOk.size(), pressOk) == 0) {
        text.resize(text.size() - pressOk.size());
      }
      for (char& c : text) {
        if (c == '\n') c = ' ';
      }
      printError(request.caption + ": " + text);
    }
    // Nobody is there to answer: a box that offers No gets No, even if its default is another
    // button.
    if (shell::has(request.buttons, shell::Button::kNo)) return shell::Button::kNo;
    return request.defaultButton;
  }
};

}  // namespace

std::optional<dictionary::FileId> fileByName(const std::string& name) {
  std::string n = tablefile::upperCase(name);
  // Case and the extension do not matter: "otvet.tps" becomes "OTVET.TPS", then "OTVET". A bare
  // ".tps" is left as it is and matches no file.
  if (n.size() > 4 && n.substr(n.size() - 4) == ".TPS") n.resize(n.size() - 4);
  for (int f = 0; f < dictionary::kFileCount; ++f) {
    const auto id = static_cast<dictionary::FileId>(f);
    if (n == dictionary::diskName(id)) return id;
  }
  return std::nullopt;
}

std::optional<dictionary::FileId> namedFile(const std::string& name) {
  const auto file = fileByName(name);
  if (!file) printError("unknown file \"" + name + "\" (probel, otvet, verno or uchenik)");
  return file;
}

std::string diskFileName(dictionary::FileId file) {
  return std::string(dictionary::diskName(file)) + tablefile::kDefaultExtension;
}

std::string dataPath(const std::string& dir, dictionary::FileId file) {
  std::string d = dir.empty() ? "." : dir;
  // back() needs a non-empty string, which the "." above ensures.
  if (d.back() != '/') d += '/';
  return d + diskFileName(file);
}

tablefile::TableDecl declIn(const std::string& dir, dictionary::FileId file) {
  tablefile::TableDecl decl = dictionary::tableDecl(file);
  std::string d = dir.empty() ? "." : dir;
  if (d.back() != '/') d += '/';
  decl.fileName = d + decl.fileName;
  return decl;
}

void printError(const std::string& text) {
  std::cerr << "kalvo-data: " << text << std::endl;
}

void installConsoleMessages() {
  // Static, because the reporter is handed its address and uses it after this function has
  // returned.
  static ConsolePresenter presenter;
  shell::ErrorReporter& r = shell::errorReporter();
  r.init();
  r.setPresenter(&presenter);
  r.setFatalExitHook([] {
    std::cerr.flush();
    std::fflush(stderr);
    // Ends the process without destructors or exit handlers, hence the flushes first.
    std::_Exit(kExitFatal);
  });
}

bool readTextFile(const std::string& path, std::string* out, std::string* error) {
  // A directory opens as a stream that reads nothing: it is no input.
  if (std::filesystem::is_directory(path)) {
    *error = path + " is a directory, not a file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  // A regular file is read in one piece into a string of its size (and
  // whatever was added since, by the stream below).
  std::error_code ec;
  // Stays 0 for a pipe or when the size cannot be had; the stream below then reads everything.
  size_t size = 0;
  if (std::filesystem::is_regular_file(path, ec)) size = std::filesystem::file_size(path, ec);
  if (ec) size = 0;
  out->resize(size);
  in.read(out->data(), static_cast<std::streamsize>(size));
  // The file may have shrunk since it was measured: keep only what was read.
  out->resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  // A short read sets the fail bit. A read of exactly size bytes does not, so the rest is still
  // looked for.
  if (!in) return true;  // the end came first
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  *out += s.str();
  return true;
}

bool writeTextFile(const std::string& path, const std::string& text, std::string* error) {
  // Beside the target, thus on the same file system, where rename() replaces the old file in one
  // step.
  const std::string temporary = path + ".kalvo-data.tmp";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) {
    *error = "cannot write " + path;
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The call stands before "&& ok" so that it runs even after a failure; fclose() below must, to
  // release the file.
  ok = std::fflush(f) == 0 && ok;
  // On disk before the rename, so that a crash does not leave the final name on missing data.
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    // Whatever path held before is still there, since only the temporary file was written.
    std::remove(temporary.c_str());
    *error = "cannot write " + path;
  }
  return ok;
}

}  // namespace kalvo::datatool
