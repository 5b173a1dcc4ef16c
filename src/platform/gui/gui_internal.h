// Helpers the window layer keeps to itself: the marshalling call to the GUI
// thread, text conversion at the widget border, and the registries of open
// windows and message boxes that the frame walks when it closes.
//
// Invariants:
//  1. runOnGui never blocks the GUI thread: called there it runs the function
//     directly; elsewhere it waits for the GUI thread to run it.
//  2. The registries are touched on the GUI thread only.
//
// Thread rules: runOnGui and the text helpers from any thread; everything
// else on the GUI thread.
#pragma once

#include <QRect>
#include <QString>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

class QMainWindow;
class QMdiArea;
class QWidget;

namespace kalvo::gui::internal {

// Runs fn on the GUI thread and returns when it has run. False (fn not run)
// when no QApplication exists.
bool runOnGui(const std::function<void()>& fn);

QString toQt(std::string_view utf8);
std::string fromQt(const QString& s);
QString ansiToQt(std::string_view ansi);
std::string qtToAnsi(const QString& s);

// The frame's parts, for windows and boxes (nullptr without a frame).
QMainWindow* frameWidget();
QMdiArea* frameMdiArea();
// False while the frame is closing or closed (or absent).
bool frameAcceptsWindows();
// Status-line text of the frame's first zone (control hints).
void setFrameHint(const QString& text);

// A window the frame must close when it closes.
class ClosableWindow {
 public:
  virtual ~ClosableWindow() = default;
  // Snapshot the geometry, hide the widgets, queue kClosed.
  virtual void closeByFrame() = 0;
};
void registerWindow(ClosableWindow* w);
void unregisterWindow(ClosableWindow* w);
void closeAllWindows();
int registeredWindowCount();

// Answers every open message box with its fallback (Cancel, No, OK).
void closeAllMessageBoxes();

// A message box of a procedure thread opened or closed: while one is open,
// that thread's windows take no input (window.cpp).
void threadBoxOpened(std::thread::id owner);
void threadBoxClosed(std::thread::id owner);

// Where a window of rect's size goes so that it can be seen and grabbed in
// room: rect itself when its title strip shows enough of itself in room,
// else rect moved (and, if it is larger, anchored at room's top left) to
// lie inside room.
QRect placeOnScreen(const QRect& rect, const QRect& room);

}  // namespace kalvo::gui::internal
