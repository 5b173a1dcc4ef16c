// A list window: one file browsed in one key's order, a page of rows at a
// time, with insert, change and delete through the file's record form. The
// question lists, the results list and the result picker are each a
// ListSetup (definition, file, key, row format, form) run by runList().
//
// Use:
//   ListSetup setup;
//   setup.procedure = "Verno";                  // settings section, name stack
//   setup.window = vernoWindow();               // WindowDef with ?BROWSE:1 (a
//                                               // kPagedList), the buttons, ?CLOSE
//   setup.file = FileId::kVerno;  setup.key = kNumgrKey;
//   setup.rows = RowFormat{...};                // cells in column order, key, locator
//   setup.form = VernoUp;                       // called on this thread
//   setup.countsRecords = true;                 // recount into kk, shown in ?KK
//   runList(setup);                             // returns when the window closes
//   A list with buttons of its own handles them in setup.onEvent; a list
//   without actions (the picker) sets setup.actions = false.
//
// Opening order: the procedure skeleton (windows/procedure.h) pushes the
// name, takes over the request and opens the file; then the window opens
// with ?SELECT:2 hidden and disabled, its place is restored, the page size
// is taken from the list, the first page is read from the start of the key
// (first row highlighted), the recount runs and the controls are displayed.
//
// Events (each acting only while its button is enabled, windows/list_actions.h):
//   insert, change, delete (buttons, keys, double-click, pop-up) -> form call
//   (windows/form_call.h), then recount, buttons, focus on the list
//   Up, Down, PageUp, PageDown, Ctrl+Home, Ctrl+End, wheel, scroll arrows -> pager
//   a character -> step locator;  the thumb moved -> repositioned by key value
//   a row clicked -> highlighted;  a new size with other visible rows -> page
//   read again around the highlighted row, recount
//   ?CLOSE, close box -> closed, response cancelled
// A read failure shows message 1 and closes the list; a positioning failure
// shows message 40 and the list goes on with what it has.
//
// Thread rules: runList runs on the list's own thread; everything it calls
// (the form included) runs there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/gui/window.h"
#include "windows/list_actions.h"
#include "windows/list_pager.h"

namespace kalvo::windows {

class ListWindow;

struct ListSetup {
  std::string procedure;
  gui::WindowDef window;
  dictionary::FileId file = dictionary::FileId::kProbel;
  int key = dictionary::kNumgrKey;
  RowFormat rows;
  ActionButtons buttons;
  std::string selectLabel = "?SELECT:2";
  std::string closeLabel = "?CLOSE";
  bool actions = true;              // insert/change/delete through the form
  std::function<void()> form;       // the record form procedure
  bool countsRecords = false;       // question lists: recount into kk
  std::string countLabel = "?KK";   // shows kk (picture of the control)
  // Events the list does not handle itself; answers false to close.
  std::function<bool(ListWindow&, const gui::Event&)> onEvent;
  // The traversal the list reads through (empty: the file's key on this
  // thread); tests put a cursor here that fails on purpose.
  std::function<std::unique_ptr<KeyCursor>(dictionary::FileId, int key)> cursor;
};

// The running list, for setup.onEvent.
class ListWindow {
 public:
  ListWindow(const ListSetup& setup, gui::Window& window, ListPager& pager, KeyCursor& cursor,
             ListActions& actions)
      : setup_(setup), window_(window), pager_(pager), cursor_(cursor), actions_(actions) {}
  gui::Window& window() { return window_; }
  ListPager& pager() { return pager_; }
  KeyCursor& cursor() { return cursor_; }
  // Shows the pager's page, highlight, thumb and the buttons' state.
  void show();
  // Runs the recount (wait cursor; kk for question lists) and redisplays.
  bool recount();
  // Handles a pager failure: message 1 (answers false: close) or message 40.
  bool failed();

 private:
  const ListSetup& setup_;
  gui::Window& window_;
  ListPager& pager_;
  KeyCursor& cursor_;
  ListActions& actions_;
  uint64_t shownGeneration_ = ~uint64_t{0};
  uint8_t kkShown_ = 0;
  bool kkBound_ = false;
};

// Runs the list procedure; returns when its window closes.
// Requires: setup.window holds the list (a kPagedList), the three action
// buttons, selectLabel and closeLabel, and countLabel when countsRecords
// (the window layer throws gui::DefinitionError for a label it lacks); the
// thread's pending request was set by the caller (0 from the menu).
void runList(const ListSetup& setup);

// The cells of a row as the window layer shows them.
gui::Row toGuiRow(const ListRow& row);

}  // namespace kalvo::windows
