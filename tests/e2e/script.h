// The copy script: a plain-text list of user actions that a driven copy of
// the program (kalvo_copy) carries out through the test driver, one per line,
// so that a test can run several real processes of the program on one data
// folder and tell each what to do, and when.
//
//   menu LABEL                    choose a menu item of the frame
//   menuon LABEL                  the menu item is enabled
//   window PROC / gone PROC       wait until the window is open / closed
//   windows N                     wait until N child windows and dialogs are open
//   focus PROC LABEL              wait until the control has the focus (a form
//                                 is ready for typing once its first field has it)
//   press PROC LABEL              press a button (once it is enabled)
//   title PROC TEXT               wait until the window's title reads TEXT
//   type PROC LABEL TEXT          replace an entry's text, as typed
//   key PROC LABEL KEYS           a key or key sequence ("Down", "Ctrl+'")
//   tick PROC LABEL 0|1           set a check box
//   radio PROC LABEL              choose a radio button
//   select PROC LABEL ROW         highlight a list row (1-based)
//   rows PROC LABEL N             wait until the list shows N rows
//   cell PROC LABEL ROW COL TEXT  wait until that cell reads TEXT
//   lastcell PROC LABEL COL TEXT  wait until that cell of the last row reads TEXT
//   text PROC LABEL TEXT          wait until the control reads TEXT (blanks
//                                 around it aside)
//   nonempty PROC LABEL           wait until the control shows some text
//   enabled PROC LABEL 0|1        wait until the control is (not) usable
//   message CAPTION [TEXT]        wait for a message box with that caption
//                                 (and text); it is printed either way
//   answer ok|yes|no|cancel       answer the newest message box
//   nomessage                     no message box is open
//   print PROC LABEL              print "value PROC LABEL = text"
//   grab PROC FILE.png            screenshot ("" grabs the frame)
//   close PROC                    the window's close box
//   signal NAME / await NAME      create / wait for the file NAME in the
//                                 sync folder: how copies meet
//   quit                          close the frame
// Blank lines and lines starting with '#' are skipped; TEXT with spaces is
// written in double quotes (\" and \\ inside).
//
// Output, one line each, flushed at once (a fatal message may end the
// process in the middle of a script): "ok N" after line N succeeds,
// "message: CAPTION|TEXT" for every box the script waited for (line breaks
// of the text written as "|"),
// "FAIL N: why" when line N fails (the script stops there), and
// "script done" at the end.
//
// Invariants:
//  1. Every wait ends after the driver's guard; await has a longer one, as
//     another process may take its time to get there.
//  2. A failed line creates the sync file ABORT, which ends every other
//     copy's await at once (as a failure).
//  3. A wait other than "message" fails at once when a message box opens
//     that the script did not ask for, and prints it.
//
// Thread rules: GUI thread, inside TestDriver::run.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/test_driver.h"

namespace kalvo::e2e {

struct ScriptLine {
  int number = 0;
  std::vector<std::string> words;
};

// Splits a script into its lines of words; problems (an open quote) come
// back in error with the line number.
std::vector<ScriptLine> parseScript(const std::string& text, std::string* error);

// Runs the lines; true when every line succeeded.
bool runScript(gui::TestDriver& driver, const std::vector<ScriptLine>& lines,
               const std::string& syncDir);

}  // namespace kalvo::e2e
