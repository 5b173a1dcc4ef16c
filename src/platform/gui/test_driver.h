// The test driver: runs the program's frame in-process under the offscreen
// platform and works it the way a user would, through the real widgets:
// menu items by label, windows by procedure name, controls by label.
//
// How a test runs:
//
//   TestDriver driver;                     // temporary working directory and
//                                          // settings location (XDG_CONFIG_HOME)
//   driver.run(runMain, [&](TestDriver& d) {
//     d.chooseMenu("?3");                  // the script runs inside the frame's
//     ASSERT_TRUE(d.waitForWindow("Probel"));   // event loop; every wait
//     d.press("Probel", "?CLOSE");         // processes events until its
//   });                                    // condition holds
//   EXPECT_TRUE(driver.allWindowsClosed());
//
//   runMain builds and runs the frame (for the program: its whole start-up
//   and shut-down) and returns when the frame has closed; the driver does not
//   know what it builds. The script starts once the frame is shown. When the
//   script returns, the driver answers any open message box with Cancel/No,
//   closes the frame if it is still open, and waits for runMain to return.
//
// Invariants:
//  1. Every wait ends when its condition holds or after a guard of
//     kGuardMs (a hung program fails the test instead of hanging it); no
//     wait ever sleeps for a fixed time.
//  2. The working directory and XDG_CONFIG_HOME are restored, and the
//     temporary folder removed, when the driver is destroyed.
//  3. A window is found by its objectName (the procedure name); with several
//     of one name the most recently opened one counts.
//
// Thread rules: GUI thread only; the script runs on the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/message_box.h"

namespace kalvo::gui {

class TestDriver {
 public:
  static constexpr int kGuardMs = 20000;

  TestDriver();
  ~TestDriver();
  TestDriver(const TestDriver&) = delete;
  TestDriver& operator=(const TestDriver&) = delete;

  // The temporary working directory and settings location.
  std::string workDir() const;
  std::string configDir() const;

  // Runs runMain with the script inside it (see above). Returns runMain's
  // result, or -1 when the frame never appeared.
  int run(const std::function<int()>& runMain, const std::function<void(TestDriver&)>& script);

  // Processes events until cond() holds; false after the guard.
  bool waitFor(const std::function<bool()>& cond, int guardMs = kGuardMs);
  // Processes the events already pending.
  void processEvents();

  // The frame.
  bool chooseMenu(const std::string& label);
  bool isMenuItemEnabled(const std::string& label);
  std::string menuItemText(const std::string& label);
  std::string menuItemHint(const std::string& label);
  // Highlights a menu item (as the mouse does), so its hint shows.
  bool hoverMenu(const std::string& label);
  std::string statusText(int zone);
  std::string frameCaption();
  void closeFrame();
  bool frameClosed();

  // Windows by procedure name.
  bool hasWindow(const std::string& procedure);
  bool waitForWindow(const std::string& procedure);
  bool waitForNoWindow(const std::string& procedure);
  int windowCount();  // open child windows and dialogs
  std::string windowTitle(const std::string& procedure);
  bool closeWindow(const std::string& procedure);  // the close box
  // Client size in dialog units, and a resize as the user's mouse does it
  // (to a client size in dialog units; the resizer may refuse to shrink).
  bool windowSize(const std::string& procedure, int& width, int& height);
  bool resizeWindow(const std::string& procedure, int width, int height);

  // Controls by label, in a window by procedure name. Each answers false when
  // the window or control is missing (or the control is disabled or hidden,
  // for the actions a user could not do).
  bool hasControl(const std::string& procedure, const std::string& label);
  bool press(const std::string& procedure, const std::string& label);
  bool type(const std::string& procedure, const std::string& label, const std::string& utf8);
  bool key(const std::string& procedure, const std::string& label, const std::string& keys);
  bool selectRow(const std::string& procedure, const std::string& label, int row);  // 1-based
  bool doubleClickRow(const std::string& procedure, const std::string& label, int row);
  bool rightClickRow(const std::string& procedure, const std::string& label, int row);
  bool tick(const std::string& procedure, const std::string& label, bool checked);
  bool chooseRadio(const std::string& procedure, const std::string& label);
  bool chooseTab(const std::string& procedure, const std::string& label);
  std::string text(const std::string& procedure, const std::string& label);
  std::string accessibleName(const std::string& procedure, const std::string& label);
  bool isEnabled(const std::string& procedure, const std::string& label);
  bool isVisible(const std::string& procedure, const std::string& label);
  bool isChecked(const std::string& procedure, const std::string& label);
  bool isBold(const std::string& procedure, const std::string& label);
  bool isRed(const std::string& procedure, const std::string& label);
  bool hasFocus(const std::string& procedure, const std::string& label);
  int rowCount(const std::string& procedure, const std::string& label);
  int columnCount(const std::string& procedure, const std::string& label);
  std::string cell(const std::string& procedure, const std::string& label, int row, int column);
  std::string header(const std::string& procedure, const std::string& label, int column);
  int selectedRow(const std::string& procedure, const std::string& label);
  // Geometry of a control in dialog units of its window's client area.
  bool controlRect(const std::string& procedure, const std::string& label, int& x, int& y, int& w,
                   int& h);
  // The open pop-up menu's items ("" for none open), and choosing one.
  std::vector<std::string> popupItems();
  bool popupItemEnabled(const std::string& text);
  bool choosePopupItem(const std::string& text);

  // Message boxes: the most recently opened one.
  bool waitForMessageBox(int count = 1);
  int messageBoxCount();
  std::string messageBoxCaption();
  std::string messageBoxText();
  unsigned messageBoxButtons();
  bool answerMessageBox(Button button);

  // Screenshots (QWidget::grab) to PNG; procedure "" grabs the frame.
  bool grab(const std::string& procedure, const std::string& pngPath);

  // True when no child window, dialog or message box is open.
  bool allWindowsClosed();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kalvo::gui
