// The Window handle: what a procedure thread uses to open, drive and close
// one window built from a WindowDef. Nothing here touches a QWidget on the
// calling thread: every request is marshalled to the GUI thread (a blocking
// queued call), and user input comes back as Events through a thread-safe
// queue that nextEvent() waits on (the accept loop).
//
// Request/response cycle of one window:
//
//   kDefined --open()--> kOpen --(user input)--> events queued
//      |                  |  ^                      |
//      |                  |  +----- nextEvent() ----+  (procedure handles
//      |                  |                            one event, may call
//      |                  |                            setters/display/update,
//      |                  |                            then asks for the next)
//      |                  |--close()---------------------> kClosed
//      |                  |--frame closes: kClosed event --> kClosed
//      +--open() while the frame closes / without a frame --> kClosed
//
//   kDefined: no widgets exist; bind() is allowed, setters are ignored.
//   kOpen:    widgets exist on the GUI thread; setters and reads act on them.
//   kClosed:  widgets are gone (or hidden, when the frame closed them);
//             nextEvent() answers kClosed at once, for ever; geometry() gives
//             the state the window had when it closed, so the procedure can
//             still save it; setters are ignored.
//   A user's close box does not close the window: it queues kCloseRequested
//   and the procedure decides (normally: save the position, then close()).
//
// Invariants:
//  1. A Window belongs to the thread that constructed it; only that thread
//     calls its members. On the GUI thread nextEvent() never waits (that
//     would stop the thread that delivers events): it answers a queued event
//     or kClosed.
//  2. Bound variables live on the procedure thread and are read and written
//     only there: display() formats them here and sends texts; update()
//     fetches texts and parses them here.
//  3. While a window is open, the other open windows of the same thread are
//     disabled (a form blocks its list); closing it enables the one below.
//     While a message box of the thread is open, all its windows are. A
//     kModalDialog is modal to its own thread only, like a form.
//  4. A window never becomes smaller than its designed size (the resizer);
//     when it grows, lists, sheets, groups and memos grow with it, entries
//     widen but keep their height, buttons, checks and prompts keep their
//     size, and every position follows the window's new size.
//
//  5. A label that names no control of the definition, or a control of the
//     wrong kind for the call (setRows on a button), is a fault in the
//     program: every member taking a label throws DefinitionError for it,
//     in every state, so tests catch it. open() throws it for a definition
//     that validateWindowDef (window_def.h) finds wrong.
//
// Thread rules: see invariant 1. The handle owns the GUI side (window_impl.h
// draws it); widgets and their callbacks hold only weak references to it, and
// the handle's destructor closes the window, so no widget outlives its
// window. Every member may wait for the GUI thread, so none may be called
// from a thread_local destructor of a procedure thread (the GUI thread joins
// those threads while the frame closes) nor from the GUI thread while it
// waits for a procedure thread.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/gui/binding.h"
#include "platform/gui/picture.h"
#include "platform/gui/window_geometry.h"
#include "platform/gui/window_def.h"

namespace kalvo::gui {

enum class EventKind {
  kNone,
  kAccepted,          // a field was completed (entry left or Enter, check
                      // toggled, radio chosen, tab changed): label
  kPressed,           // a button was pressed (also by Enter or a pop-up item)
  kSelectionChanged,  // list highlight moved by the user: label, row
  kDoubleClick,       // list row double-clicked: label, row
  kKey,               // a key the procedure handles: label, key, text
  kMenuChoice,        // pop-up item without pressLabel: label, value = id
  kScroll,            // paged list's scroll thumb moved: label, value 0..range
  kResized,           // the window's size changed (coalesced)
  kCloseRequested,    // the user asked to close the window
  kClosed,            // the window is closed (by the frame or by close())
};

enum class Key {
  kNone,
  kInsert,
  kDelete,
  kEnter,      // Enter on a list (the default button is pressed as well)
  kCtrlEnter,
  kDitto,      // Ctrl+' : recall the field's last saved value
  kUp,
  kDown,
  kPageUp,
  kPageDown,
  kHome,       // Ctrl+Home on a list: to the first row of the file
  kEnd,        // Ctrl+End
  kChar,       // a key that yields a character: text holds it (UTF-8)
};

struct Event {
  Event() = default;
  explicit Event(EventKind k, std::string l = {}, int r = 0, Key k2 = Key::kNone, std::string t = {},
                 int v = 0)
      : kind(k), label(std::move(l)), row(r), key(k2), text(std::move(t)), value(v) {}

  EventKind kind = EventKind::kNone;
  std::string label{};  // the control's label; "" for window events
  int row = 0;        // list row, 1-based; 0 = none
  Key key = Key::kNone;
  std::string text{};   // kChar: the character, UTF-8
  int value = 0;      // kMenuChoice id, kScroll position
};

// A definition or a label that does not fit it (invariant 5).
class DefinitionError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class Window {
 public:
  enum class State { kDefined, kOpen, kClosed };

  explicit Window(WindowDef def);
  ~Window();  // closes the window if open
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creates the widgets in the frame's MDI area (or as a dialog modal to the
  // frame, for kModalDialog) and shows them at the designed size.
  // Returns 0; kNoFrame when no frame exists; kFrameClosing when the frame is
  // closing (the window is then kClosed and nextEvent answers kClosed).
  static constexpr int kNoFrame = 1;
  static constexpr int kFrameClosing = 2;
  [[nodiscard]] int open();
  // Destroys the widgets. Idempotent; a closed window stays closed.
  void close();
  State state() const;
  const WindowDef& definition() const { return def_; }

  // The accept loop: blocks until an event arrives. After kClosed it answers
  // kClosed at once, for ever.
  Event nextEvent();
  // Queues an event as if the user had caused it (a procedure pressing its
  // own button, for instance).
  void post(Event e);

  // Binds a variable to a control. The picture defaults to the control's.
  // Requires: the variable outlives the binding (normally the window).
  void bind(const std::string& label, VarRef var, std::string picture = "");
  // Display: pushes the bound values into their controls (all, or one).
  void display();
  void display(const std::string& label);
  // Update: pulls the controls' texts back into their variables, in window
  // order. A number or date the picture cannot hold (31.02.2024) is refused:
  // the variable keeps its value, the field keeps the text and says why,
  // and the focus goes to the first refused field; the answer is then false.
  // A text too long is cut, and the control shows the stored value.
  bool update();
  bool update(const std::string& label);

  // Controls. Texts are UTF-8 (setText) or Windows-1251 (setTextAnsi).
  void setTitle(std::string_view utf8);
  void setText(const std::string& label, std::string_view utf8);
  void setTextAnsi(const std::string& label, std::string_view ansi);
  std::string text(const std::string& label);  // UTF-8; "" for no control
  void setEnabled(const std::string& label, bool enabled);
  void setHidden(const std::string& label, bool hidden);
  void setBold(const std::string& label, bool bold);
  void setRed(const std::string& label, bool red);
  void setFocus(const std::string& label);
  bool isEnabled(const std::string& label);

  // Lists: the rows shown (cells formatted by the column pictures), the
  // highlighted row (1-based, 0 = none) and, for a paged list, the number of
  // whole rows that fit and the scroll thumb (0..range).
  void setRows(const std::string& label, const std::vector<Row>& rows);
  void setSelectedRow(const std::string& label, int row);
  int selectedRow(const std::string& label);
  int visibleRows(const std::string& label);
  void setScroll(const std::string& label, int value, int range);

  // Tab sheets: the current tab by its label.
  void setCurrentTab(const std::string& sheet, const std::string& tab);

  // Geometry in dialog units (client area; position within the MDI area).
  WindowGeometry geometry();
  void setPosition(int x, int y);
  void setSize(int width, int height);  // never below the designed size
  void setMaximised(bool maximised);    // false = normal

  struct Impl;  // GUI-side state, defined in window.cpp

 private:
  WindowDef def_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kalvo::gui
