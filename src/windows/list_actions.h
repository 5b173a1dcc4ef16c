// The list behaviour: which action button an input on a list stands for.
// Enter presses the default button (the window layer does that itself),
// double-click and Ctrl+Enter stand for the change button, Insert for the
// insert button, Delete for the delete button, and the pop-up items press
// their buttons. Each acts only while its button is enabled; the pop-up is
// built from the buttons' captions, in the order insert, change, delete.
//
// Invariants:
//  1. The enabled state of the three buttons is the one set through
//     setHasRows(): insert always, change and delete exactly while the list
//     has rows. action() answers kNone for an input whose button is disabled.
//  2. The pop-up items mirror the buttons (pressLabel), so the window layer
//     enables each item exactly when its button is.
//
// Thread rules: on the list's thread.
#pragma once

#include <optional>
#include <string>

#include "platform/gui/window.h"

namespace kalvo::windows {

enum class ListAction { kNone, kInsert, kChange, kDelete };

struct ActionButtons {
  std::string list = "?BROWSE:1";
  std::string insert = "?INSERT:3";
  std::string change = "?CHANGE:3";
  std::string remove = "?DELETE:3";
};

class ListActions {
 public:
  explicit ListActions(ActionButtons buttons = {}) : buttons_(std::move(buttons)) {}

  const ActionButtons& buttons() const { return buttons_; }

  // Adds the pop-up items to the list's definition in def (before open).
  void buildPopup(gui::WindowDef& def) const;

  // Enables change and delete exactly when the list has rows (insert is
  // always enabled while the procedure allows actions at all).
  void setHasRows(gui::Window& window, bool hasRows);
  // Switches every action off (a list that only selects) or back on.
  void setAllowed(gui::Window& window, bool allowed);

  // The action an event stands for, or kNone.
  ListAction action(const gui::Event& e) const;

  bool enabled(ListAction a) const;

 private:
  ActionButtons buttons_;
  bool allowed_ = true;
  bool hasRows_ = false;
  std::optional<bool> shown_;  // change/delete state last set on the window
};

}  // namespace kalvo::windows
