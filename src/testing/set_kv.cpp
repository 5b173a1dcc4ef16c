#include "testing/set_kv.h"

#include "platform/gui/message_box.h"
#include "platform/gui/window.h"
#include "shell/globals.h"
#include "windows/procedure.h"

namespace kalvo::testing {

gui::WindowDef setKvDef() {
  using gui::ControlKind;
  return gui::WindowDef{
      .procedure = "SetKv",
      .caption = "Задайте количество вопросов",
      .width = 166,
      .height = 46,
      .flags = gui::kModalDialog,
      .controls = {
          {.kind = ControlKind::kText,
           .label = "?PROMPT1",
           .caption = "Задайте количество вопросов одной из тем. Примечание: Максимальное количество = 10",
           .at = {4, 2, 116, 42},
           .flags = gui::kMultiLine},
          {.kind = ControlKind::kEntry, .label = "?KV", .at = {124, 6, 38, 11}, .picture = "@n3"},
          {.kind = ControlKind::kButton,
           .label = "?OKBUTTON",
           .caption = "Ввод",
           .at = {124, 27, 38, 14},
           .flags = gui::kDefaultButton},
          {.kind = ControlKind::kButton,
           .label = "?CANCELBUTTON",
           .caption = "Отмена",
           .at = {80, 27, 38, 14},
           .flags = gui::kHidden | gui::kDisabled},
      }};
}

namespace {

class SetKvBody : public windows::ProcedureBody {
 public:
  gui::WindowDef window() override { return setKvDef(); }

  bool opened(gui::Window& w) override {
    entered_ = shell::KV.load();
    w.bind("?KV", &entered_);
    w.display();
    w.setFocus("?KV");
    return true;
  }

  bool handle(gui::Window& w, const gui::Event& e) override {
    if (e.kind == gui::EventKind::kPressed && e.label == "?OKBUTTON") {
      entered_ = 0;  // a text the entry's picture refuses reads as 0: refused
      w.update();
      if (acceptKv(entered_)) {
        response = shell::kResponseCompleted;
        return false;
      }
      // The entry keeps what was typed; KV keeps its last accepted value.
      gui::showMessageBox({.caption = "Подсказка", .text = "Введите число не более 10"});
      w.setFocus("?KV");
      return true;
    }
    // Only an accepted "Ввод" closes the dialog: the close box and Escape do
    // nothing, so the sheet never runs without a count.
    return true;
  }

 private:
  uint16_t entered_ = 0;  // the entry: up to three digits
};

}  // namespace

void SetKv() {
  SetKvBody body;
  windows::runProcedure("SetKv", {}, body);
}

}  // namespace kalvo::testing
