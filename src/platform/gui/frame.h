// The multi-document frame: one main window with a menu built from a
// declarative definition, an MDI area for the procedures' windows, a status
// line of four zones, the window list with tile, cascade and arrange, and the
// printer set-up dialog.
//
// Life of the frame:
//
//   kBuilt --show()--> kOpen --close request--> kClosing --threads ended--> kClosed
//
//   kOpen:    menu commands run; procedure windows open into the MDI area.
//   kClosing: entered by one function, the frame's close handling: onClosing
//             runs first (the frame still shown, its geometry valid); every
//             child window is closed (its accept loop gets kClosed), every
//             open message box is answered (Cancel, else No, else OK); new
//             windows and boxes are refused. The GUI thread keeps running
//             its event loop while it waits for runningThreadCount() == 0.
//   kClosed:  the frame is hidden; exec() returns.
//
// Invariants:
//  1. At most one Frame exists at a time; Window::open uses it.
//  2. Menu field numbers count from -1 in menu order, depth first, skipping
//     separators, so the definition fixes them.
//  3. The status line's first zone takes the width the others leave; the
//     other zones have the widths given (dialog units). The first zone shows
//     the hint of the highlighted menu item (empty when it has none).
//  4. Each item's label is its action's objectName; a drop-down menu's label
//     is its QMenu's objectName.
//
// Thread rules: GUI thread only (construct, show, exec, every member).
// Procedure threads reach the frame only through Window and showMessageBox.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/window_geometry.h"

class QMainWindow;

namespace kalvo::gui {

// What the window system does for an item by itself.
enum class MenuRole {
  kCommand,     // calls FrameDef::onMenu with the item's field number
  kPrintSetup,  // the printer set-up dialog
  kExit,        // closes the frame
  kWindowList,  // a drop-down to which the open child windows are appended
  kTile,
  kCascade,
  kArrange,     // arrange the icons of minimised child windows
};

struct MenuItemDef {
  std::string text{};   // "&Файл"
  std::string label{};  // "?FILEMENU"
  std::string hint{};   // status-line text while highlighted
  MenuRole role = MenuRole::kCommand;
  bool separator = false;  // a separator line; other fields unused
  bool enabled = true;
  std::vector<MenuItemDef> items{};  // non-empty: a drop-down menu
};

struct FrameDef {
  std::string procedure = "Main";  // objectName
  std::string caption{};             // UTF-8
  int width = 310;                 // dialog units
  int height = 190;
  std::vector<MenuItemDef> menu{};
  std::vector<int> statusZones = {0, 80, 120, 45};  // 0 = takes the rest
  std::string icon{};  // a Qt resource path; "" = the program's icon (16 to 256 px)
  // Runs on the GUI thread when a kCommand item is chosen.
  std::function<void(int field)> onMenu{};
  // Runs on the GUI thread once, when closing begins (see kClosing).
  std::function<void()> onClosing{};
};

class Frame {
 public:
  enum class State { kBuilt, kOpen, kClosing, kClosed };

  // Requires: a QApplication exists; no other Frame exists.
  explicit Frame(FrameDef def);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // The frame that exists, or nullptr.
  static Frame* current();

  void show();
  // Runs a local event loop until the frame is kClosed (shows it first if
  // needed). Returns 0.
  int exec();
  // Starts closing, as the close box or "Exit" does.
  void requestClose();
  State state() const;

  void setItemEnabled(const std::string& label, bool enabled);
  bool isItemEnabled(const std::string& label) const;
  void setStatusText(int zone, const std::string& utf8);
  std::string statusText(int zone) const;
  // Field number of an item by label; 0 when there is none.
  int fieldOf(const std::string& label) const;

  // Geometry in dialog units (the frame's own position on the screen).
  WindowGeometry geometry() const;
  void setPosition(int x, int y);
  void setSize(int width, int height);
  void setMaximised(bool maximised);

  QMainWindow* widget() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kalvo::gui
