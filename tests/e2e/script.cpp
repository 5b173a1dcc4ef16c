/*
 * Turns a plain-text script into numbered lines of words and carries them out one by one on the
 * GUI test driver. The parser keeps quoting rules apart from command rules, so the runner only
 * sees words and checks their count itself. Conditions are polled through the driver until they
 * hold or a guard runs out, and a failing command leaves its reason behind for the loop to print.
 * The first failure stops the script and leaves a file in the sync folder, the one place this
 * process shares with other copies.
 */
#include "e2e/script.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace kalvo::e2e {

namespace {

constexpr int kAwaitGuardMs = 60000;

// Blanks around a control's text do not count (number pictures pad).
std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  // Both ends are trimmed, though newlines only at the right: "  15 \n" becomes "15". Expected
  // words from the script are not trimmed, so one written with outer blanks never matches.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// A message's line breaks are written as the bars they came from.
std::string oneLine(std::string s) {
  for (char& ch : s) {
    if (ch == '\n') ch = '|';
  }
  return s;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Holds the driver by reference, so the driver must outlive it. The reason in why_ is set on
// failure and not cleared on success: read it only after run() returned false.
class Runner {
 public:
  Runner(gui::TestDriver& d, std::string syncDir) : d_(d), sync_(std::move(syncDir)) {}

  // Runs one line; on failure sets why_.
  bool run(const ScriptLine& line) {
    // There is at least one word here, because parseScript drops lines without any.
    const auto& w = line.words;
    const std::string& c = w[0];
    // n counts the command word too: need(4) means three arguments. It must come before any use of
    // w[1] and up, and the && chains and early returns below rely on that.
    auto need = [&](size_t n) {
      if (w.size() != n) why_ = c + " takes " + std::to_string(n - 1) + " argument(s)";
      return w.size() == n;
    };
    auto act = [&](bool done, const char* what) {
      if (!done) why_ = std::string(what) + " failed (missing, disabled or hidden?)";
      return done;
    };
    if (c == "menu") return need(2) && act(d_.chooseMenu(w[1]), "menu");
    if (c == "menuon") return need(2) && act(d_.isMenuItemEnabled(w[1]), "menu item enabled");
    if (c == "window") return need(2) && wait([&] { return d_.hasWindow(w[1]); }, "window " + w[1]);
    if (c == "focus") {
      return need(3) && wait([&] { return d_.hasFocus(w[1], w[2]); }, "focus in " + w[2]);
    }
    if (c == "windows") {
      if (!need(2)) return false;
      const int n = std::atoi(w[1].c_str());
      return wait([&] { return d_.windowCount() == n; },
                  "windows " + w[1] + " (open: " + std::to_string(d_.windowCount()) + ")");
    }
    if (c == "gone") return need(2) && wait([&] { return !d_.hasWindow(w[1]); }, "no window " + w[1]);
    if (c == "press") {
      // As a user does: wait until the button can be pressed.
      return need(3) && wait([&] { return d_.isEnabled(w[1], w[2]); }, "enabled " + w[2]) &&
             act(d_.press(w[1], w[2]), "press");
    }
    if (c == "title") {
      return need(3) && wait([&] { return d_.windowTitle(w[1]) == w[2]; }, "title " + w[2]);
    }
    if (c == "type") return need(4) && act(d_.type(w[1], w[2], w[3]), "type");
    if (c == "key") return need(4) && act(d_.key(w[1], w[2], w[3]), "key");
    if (c == "tick") return need(4) && act(d_.tick(w[1], w[2], w[3] == "1"), "tick");
    if (c == "radio") return need(3) && act(d_.chooseRadio(w[1], w[2]), "radio");
    if (c == "select") return need(4) && act(d_.selectRow(w[1], w[2], std::atoi(w[3].c_str())), "select");
    if (c == "close") return need(2) && act(d_.closeWindow(w[1]), "close");
    if (c == "rows") {
      if (!need(4)) return false;
      const int n = std::atoi(w[3].c_str());
      return wait([&] { return d_.rowCount(w[1], w[2]) == n; },
                  "rows " + std::to_string(n) + " (shows " + std::to_string(d_.rowCount(w[1], w[2])) + ")");
    }
    if (c == "cell") {
      if (!need(6)) return false;
      const int row = std::atoi(w[3].c_str()), col = std::atoi(w[4].c_str());
      // On failure the cell is read once more, untrimmed, so the report shows the padding and the
      // value at the end of the wait.
      const bool ok = wait([&] { return trimRight(d_.cell(w[1], w[2], row, col)) == w[5]; }, "cell");
      if (!ok) why_ += ": reads \"" + d_.cell(w[1], w[2], row, col) + "\"";
      return ok;
    }
    if (c == "lastcell") {
      if (!need(5)) return false;
      const int col = std::atoi(w[3].c_str());
      // The row count is asked anew at each poll, since rows may still be arriving. Rows are
      // 1-based, so the count is also the last row's number; the check for > 0 keeps the condition
      // from asking for row 0.
      auto last = [&] { return trimRight(d_.cell(w[1], w[2], d_.rowCount(w[1], w[2]), col)); };
      const bool ok = wait([&] { return d_.rowCount(w[1], w[2]) > 0 && last() == w[4]; }, "last cell");
      if (!ok) why_ += ": reads \"" + last() + "\"";
      return ok;
    }
    if (c == "nonempty") {
      return need(3) && wait([&] { return !trimRight(d_.text(w[1], w[2])).empty(); }, "a text in " + w[2]);
    }
    if (c == "text") {
      if (!need(4)) return false;
      const bool ok = wait([&] { return trimRight(d_.text(w[1], w[2])) == w[3]; }, "text");
      if (!ok) why_ += ": reads \"" + d_.text(w[1], w[2]) + "\"";
      return ok;
    }
    if (c == "enabled") {
      if (!need(4)) return false;
      const bool want = w[3] == "1";
      return wait([&] { return d_.isEnabled(w[1], w[2]) == want; }, "enabled " + w[3]);
    }
    if (c == "message") {
      if (w.size() != 2 && w.size() != 3) {
        why_ = "message takes a caption and perhaps a text";
        return false;
      }
      // Uses the driver's waitFor directly, because wait() below would treat the expected box as
      // an unexpected one. A box that was already open counts as well.
      const bool seen = d_.waitFor([&] { return d_.messageBoxCount() > 0 && d_.messageBoxCaption() == w[1]; });
      const std::string shown =
          d_.messageBoxCount() > 0 ? d_.messageBoxCaption() + "|" + oneLine(d_.messageBoxText()) : "(none)";
      say("message: " + shown);
      if (!seen) {
        why_ = "no message box \"" + w[1] + "\"";
        return false;
      }
      // Compared in bar form: a box text of two lines "a" and "b" is matched by "a|b". A script
      // cannot write a line break itself, as \n inside quotes gives a plain n.
      if (w.size() == 3 && oneLine(d_.messageBoxText()) != w[2]) {
        why_ = "the message reads \"" + d_.messageBoxText() + "\"";
        return false;
      }
      return true;
    }
    if (c == "answer") {
      if (!need(2)) return false;
      // Words other than yes, no and cancel leave the choice at OK.
      gui::Button b = gui::kOk;
      if (w[1] == "yes") b = gui::kYes;
      if (w[1] == "no") b = gui::kNo;
      if (w[1] == "cancel") b = gui::kCancel;
      return act(d_.answerMessageBox(b), "answer");
    }
    if (c == "nomessage") {
      // Looks once without waiting, so it says nothing about a box that opens later.
      if (d_.messageBoxCount() == 0) return true;
      why_ = "a message box is open: " + d_.messageBoxCaption() + "|" + d_.messageBoxText();
      return false;
    }
    if (c == "print") {
      if (!need(3)) return false;
      say("value " + w[1] + " " + w[2] + " = " + d_.text(w[1], w[2]));
      return true;
    }
    if (c == "grab") return need(3) && act(d_.grab(w[1], w[2]), "grab");
    if (c == "signal") {
      if (!need(2)) return false;
      std::filesystem::create_directories(sync_);
      // Waiting copies test only that the file exists; the process id in it is not read here.
      std::ofstream(sync_ + "/" + w[1]) << getpid() << "\n";
      return true;
    }
    if (c == "await") {
      if (!need(2)) return false;
      const std::string path = sync_ + "/" + w[1], abort = sync_ + "/ABORT";
      const bool ok = wait([&] { return std::filesystem::exists(path) || std::filesystem::exists(abort); },
                           "await " + w[1], kAwaitGuardMs);
      // The awaited file wins when both exist: a copy that signalled and failed afterwards still
      // lets this await succeed.
      if (ok && !std::filesystem::exists(path)) {
        why_ = "another copy failed (ABORT)";
        return false;
      }
      return ok;
    }
    if (c == "quit") {
      d_.closeFrame();
      return wait([&] { return d_.frameClosed(); }, "frame closed");
    }
    why_ = "unknown command " + c;
    return false;
  }

  const std::string& why() const { return why_; }

 private:
  // Waits for cond; fails early when a message box opens meanwhile.
  bool wait(const std::function<bool()>& cond, const std::string& what,
            int guardMs = gui::TestDriver::kGuardMs) {
    // Only boxes beyond those open at the start count as unexpected. With one box open, the wait
    // goes on at a count of 1 and fails at 2.
    const int boxes = d_.messageBoxCount();
    bool unexpected = false;
    const bool ok = d_.waitFor(
        [&] {
          // The condition is tested first, so it wins if a box opens in the same poll.
          if (cond()) return true;
          unexpected = d_.messageBoxCount() > boxes;
          return unexpected;
        },
        guardMs);
    // waitFor also returns true when the box ended the wait, so both values are needed to tell
    // success.
    if (ok && !unexpected) return true;
    why_ = unexpected ? "unexpected message: " + d_.messageBoxCaption() + "|" + oneLine(d_.messageBoxText())
                      : "timed out waiting for " + what;
    return false;
  }

  gui::TestDriver& d_;
  std::string sync_;
  std::string why_;
};

}  // namespace

std::vector<ScriptLine> parseScript(const std::string& text, std::string* error) {
  std::vector<ScriptLine> lines;
  int number = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // Blank and comment lines are counted too, so the number in "FAIL N" is the line's place in
    // the script text, starting at 1.
    ++number;
    ScriptLine parsed;
    parsed.number = number;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      if (i >= line.size()) break;
      // A '#' starts a comment only as the first word; later, as in "#5", it is ordinary text.
      if (parsed.words.empty() && line[i] == '#') break;
      std::string word;
      if (line[i] == '"') {
        ++i;
        bool closed = false;
        while (i < line.size()) {
          // A backslash takes the next character as it is, whatever it is; one at the very end of
          // the line stays a backslash.
          if (line[i] == '\\' && i + 1 < line.size()) {
            word += line[i + 1];
            i += 2;
          } else if (line[i] == '"') {
            closed = true;
            ++i;
            break;
          } else {
            word += line[i++];
          }
        }
        // A quote cannot run over a line end. Parsing goes on with the rest of the line as the
        // word, and a later unclosed quote overwrites the message. The error is not cleared on
        // success, so the caller must pass it in empty.
        if (!closed && error) *error = "line " + std::to_string(number) + ": unclosed quote";
      } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
      }
      // An empty pair of quotes still adds a word, which keeps the argument count right.
      parsed.words.push_back(word);
    }
    if (!parsed.words.empty()) lines.push_back(parsed);
    if (end == text.size()) break;
  }
  return lines;
}

bool runScript(gui::TestDriver& driver, const std::vector<ScriptLine>& lines, const std::string& syncDir) {
  Runner runner(driver, syncDir);
  for (const auto& line : lines) {
    if (!runner.run(line)) {
      say("FAIL " + std::to_string(line.number) + ": " + runner.why());
      // The other copies stop waiting for this one.
      std::error_code ec;
      // The error_code form does not throw when the folder cannot be made, so the failure is still
      // returned as false.
      std::filesystem::create_directories(syncDir, ec);
      std::ofstream(syncDir + "/ABORT") << "line " << line.number << "\n";
      return false;
    }
    say("ok " + std::to_string(line.number));
  }
  say("script done");
  return true;
}

}  // namespace kalvo::e2e
