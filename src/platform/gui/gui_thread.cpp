#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <vector>

#include "platform/codepage.h"
#include "platform/gui/application.h"
#include "platform/gui/gui_internal.h"

namespace kalvo::gui {

bool isGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

namespace internal {

bool runOnGui(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  if (QThread::currentThread() == app->thread()) {
    fn();
    return true;
  }
  // Blocking queued call: the GUI thread runs fn in its event loop while this
  // thread waits. Never used from the GUI thread itself (it would deadlock).
  return QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

QString toQt(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string fromQt(const QString& s) { return s.toUtf8().toStdString(); }

QString ansiToQt(std::string_view ansi) { return toQt(platform::ansiToUtf8(ansi)); }

std::string qtToAnsi(const QString& s) { return platform::utf8ToAnsi(fromQt(s)); }

namespace {
std::vector<ClosableWindow*>& windows() {
  static std::vector<ClosableWindow*> list;  // GUI thread only
  return list;
}
}  // namespace

void registerWindow(ClosableWindow* w) { windows().push_back(w); }

void unregisterWindow(ClosableWindow* w) {
  auto& list = windows();
  list.erase(std::remove(list.begin(), list.end(), w), list.end());
}

void closeAllWindows() {
  // closeByFrame may unregister; walk a copy.
  std::vector<ClosableWindow*> copy = windows();
  for (ClosableWindow* w : copy) w->closeByFrame();
}

int registeredWindowCount() { return static_cast<int>(windows().size()); }

}  // namespace internal
}  // namespace kalvo::gui
