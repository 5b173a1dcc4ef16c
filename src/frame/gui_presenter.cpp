/*
 * Shows a message request in the window layer's box and returns the pressed button. One table of
 * button pairs serves both directions of the translation, so a new button needs a single entry
 * there.
 */
#include "frame/gui_presenter.h"

#include "platform/gui/message_box.h"

namespace kalvo::frame {

using namespace kalvo::shell;  // the services below the frame

namespace {

constexpr std::pair<Button, gui::Button> kButtons[] = {
    {Button::kOk, gui::kOk},
    {Button::kYes, gui::kYes},
    {Button::kNo, gui::kNo},
    {Button::kCancel, gui::kCancel},
};

gui::Button toGui(Button b) {
  for (auto [ours, theirs] : kButtons) {
    if (ours == b) return theirs;
  }
  // Reached by values outside the table, such as Button::kNone as a default.
  return gui::kNoButton;
}

Button fromGui(gui::Button b) {
  for (auto [ours, theirs] : kButtons) {
    if (theirs == b) return ours;
  }
  return Button::kNone;
}

gui::Icon toGui(Icon icon) {
  switch (icon) {
    case Icon::kQuestion:
      return gui::Icon::kQuestion;
    case Icon::kExclamation:
      return gui::Icon::kExclamation;
    case Icon::kNone:
      break;
  }
  return gui::Icon::kNone;
}

}  // namespace

Button GuiMessagePresenter::show(const MessageBoxRequest& request) {
  gui::MessageBoxRequest box;
  box.caption = request.caption;
  box.text = request.text;
  box.icon = toGui(request.icon);
  box.buttons = 0;
  // The box takes its buttons as one bit mask: a request for yes and no gives gui::kYes |
  // gui::kNo.
  for (auto [ours, theirs] : kButtons) {
    if (has(request.buttons, ours)) box.buttons |= theirs;
  }
  box.defaultButton = toGui(request.defaultButton);
  return fromGui(gui::showMessageBox(box));
}

}  // namespace kalvo::frame
