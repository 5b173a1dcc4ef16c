/*
 * Turns list and button events into insert, change or delete actions, and keeps the buttons'
 * enabled state in step with two flags: whether actions are allowed and whether the list has rows.
 * Both the window updates and the event filter go through enabled(), so they follow one rule.
 */
#include "windows/list_actions.h"

#include <functional>

namespace kalvo::windows {

namespace {

// Searches depth first and returns the first match; the pointer refers into the given vector, so
// it holds only while that vector is not resized.
gui::ControlDef* findControl(std::vector<gui::ControlDef>& controls, const std::string& label) {
  for (gui::ControlDef& c : controls) {
    if (c.label == label) return &c;
    if (gui::ControlDef* inner = findControl(c.children, label)) return inner;
  }
  return nullptr;
}

}  // namespace

void ListActions::buildPopup(gui::WindowDef& def) const {
  gui::ControlDef* list = findControl(def.controls, buttons_.list);
  if (list == nullptr) return;
  // Emptied first, so building twice does not duplicate the items.
  list->popup.clear();
  for (const std::string* b : {&buttons_.insert, &buttons_.change, &buttons_.remove}) {
    if (gui::ControlDef* button = findControl(def.controls, *b)) {
      list->popup.push_back(gui::PopupItemDef{button->caption, *b, 0});
    }
  }
}

bool ListActions::enabled(ListAction a) const {
  switch (a) {
    case ListAction::kInsert: return allowed_;
    case ListAction::kChange:
    case ListAction::kDelete: return allowed_ && hasRows_;
    case ListAction::kNone: break;
  }
  return false;
}

void ListActions::setHasRows(gui::Window& window, bool hasRows) {
  hasRows_ = hasRows;
  const bool now = enabled(ListAction::kChange);
  // shown_ starts empty, which differs from both true and false, so the first call reaches the
  // window; later calls do so only on a change.
  if (shown_ != now) {
    window.setEnabled(buttons_.change, now);
    window.setEnabled(buttons_.remove, now);
    shown_ = now;
  }
}

void ListActions::setAllowed(gui::Window& window, bool allowed) {
  // hasRows_ stays untouched, so allowing actions again brings back change and delete only if the
  // list has rows.
  allowed_ = allowed;
  window.setEnabled(buttons_.insert, enabled(ListAction::kInsert));
  window.setEnabled(buttons_.change, enabled(ListAction::kChange));
  window.setEnabled(buttons_.remove, enabled(ListAction::kDelete));
  shown_ = enabled(ListAction::kChange);
}

ListAction ListActions::action(const gui::Event& e) const {
  ListAction a = ListAction::kNone;
  if (e.kind == gui::EventKind::kPressed) {
    if (e.label == buttons_.insert) a = ListAction::kInsert;
    if (e.label == buttons_.change) a = ListAction::kChange;
    if (e.label == buttons_.remove) a = ListAction::kDelete;
  } else if (e.label == buttons_.list) {
    if (e.kind == gui::EventKind::kDoubleClick) a = ListAction::kChange;
    if (e.kind == gui::EventKind::kKey) {
      if (e.key == gui::Key::kCtrlEnter) a = ListAction::kChange;
      if (e.key == gui::Key::kInsert) a = ListAction::kInsert;
      if (e.key == gui::Key::kDelete) a = ListAction::kDelete;
    }
  }
  // A disabled action becomes kNone, for example Delete pressed on an empty list.
  return enabled(a) ? a : ListAction::kNone;
}

}  // namespace kalvo::windows
