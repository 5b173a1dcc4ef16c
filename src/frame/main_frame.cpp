/*
 * Describes the main frame as data and runs it until it closes. Main() takes that description,
 * adds the callbacks for menu choices and for closing, and then enters the event loop. A chosen
 * field is looked up among the procedures and started on its own thread, so the loop stays free.
 * The window's place is restored after show() and saved on closing, both through section "Main".
 */
#include "frame/main_frame.h"

#include <new>

#include "shell/error_reporter.h"
#include "frame/procedures.h"
#include "shell/globals.h"

namespace kalvo::frame {

using namespace kalvo::shell;  // the services below the frame

const char* const kMainCaption =
    "Тест «Информатика», ред. 1 — авторы: кафедра информатики";

namespace {

using gui::MenuItemDef;
using gui::MenuRole;

MenuItemDef item(const char* text, const char* label, const char* hint = "",
                 MenuRole role = MenuRole::kCommand) {
  MenuItemDef m;
  m.text = text;
  m.label = label;
  m.hint = hint;
  m.role = role;
  return m;
}

MenuItemDef dropDown(const char* text, const char* label, std::vector<MenuItemDef> items,
                     const char* hint = "", MenuRole role = MenuRole::kCommand) {
  MenuItemDef m = item(text, label, hint, role);
  m.items = std::move(items);
  return m;
}

MenuItemDef separator() {
  MenuItemDef m;
  m.separator = true;
  return m;
}

// A command item of a procedure: enabled only when the procedure exists.
MenuItemDef command(const char* text, const char* label, int field) {
  MenuItemDef m = item(text, label);
  // Evaluated once, while the menu is being built; a procedure registered later does not change
  // the item.
  m.enabled = static_cast<bool>(procedureFor(field));
  return m;
}

}  // namespace

gui::FrameDef mainFrameDef() {
  gui::FrameDef def;
  def.procedure = "Main";
  def.caption = kMainCaption;
  def.width = 310;
  def.height = 190;
  def.statusZones = {0, 80, 120, 45};
  // Fields count down through this order, each drop-down before its items and the separator
  // skipped: "&Файл" is -1, its items -2 and -3, "&Вопросы" -4. Inserting an item shifts all later
  // numbers, so the ones given to command() and the procedure table must follow.
  def.menu = {
      dropDown("&Файл", "?FILEMENU",
               {item("&Установка принтера", "?PRINTSETUP", "Setup Printer", MenuRole::kPrintSetup),
                separator(),
                item("&Выход", "?EXIT", "Exit this application", MenuRole::kExit)}),
      dropDown("&Вопросы", "?2",
               {command("&Заполнить пробелы", "?3", -5), command("&Верно или неверно ?", "?4", -6),
                command("Выбрать &правильный ответ", "?5", -7)}),
      dropDown("&Тест", "?6",
               {command("&Тестирование", "?7", -9), command("&Работа над ошибками", "?8", -10)}),
      dropDown("&Окно", "",
               {item("&Часть", "?TILE", "Make all open windows visible", MenuRole::kTile),
                item("&Каскад", "?CASCADE", "Stack all open windows", MenuRole::kCascade),
                item("&Выровнить", "?ARRANGE", "Align all window icons", MenuRole::kArrange)},
               "Create and Arrange windows", MenuRole::kWindowList),
  };
  return def;
}

void Main() {
  ErrorReporter& reporter = errorReporter();
  // Opening.
  reporter.pushProcedureName("Main");
  const uint8_t ownRequest = takePendingRequest();  // the frame serves no request
  (void)ownRequest;

  gui::FrameDef def = mainFrameDef();
  // The definition is moved into the frame before the frame's address exists, so onClosing
  // captures this pointer by reference and sees the value set below.
  gui::Frame* self = nullptr;
  def.onMenu = [](int field) {
    if (std::function<void()> procedure = procedureFor(field)) {
      // A thread that cannot be started opens nothing; the frame has no
      // message of its own for it.
      (void)startProcedure(std::move(procedure));
    }
  };
  def.onClosing = [&self, &reporter] {
    FrameWindowState state(*self);
    (void)settingsManager().saveWindow("Main", state);
    reporter.popProcedureName();
  };
  gui::Frame frame(std::move(def));
  self = &frame;
  frame.show();
  FrameWindowState state(frame);
  settingsManager().restoreWindow("Main", state);

  // Event loop.
  try {
    frame.exec();
  } catch (const std::bad_alloc&) {
    // Covers the event loop on this thread only; startProcedure() has its own handler for the
    // procedure threads.
    reporter.raiseFatal(kOutOfMemoryTitle, kOutOfMemoryText);
  }
}

}  // namespace kalvo::frame
