#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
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

namespace {

// One call of runOnGui from a procedure thread; mu guards done and ran.
struct PendingCall {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // fn ran, or Qt dropped the call unrun
  bool ran = false;

  void finish(bool hasRun) {
    std::lock_guard<std::mutex> lock(mu);
    if (done) return;
    done = true;
    ran = hasRun;
    cv.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [this] { return done; });
    return ran;
  }
};

// Orders the hand-over of each posted call (below); held only for an instant.
std::mutex& handoverMutex() {
  static std::mutex mu;
  return mu;
}

// The functor Qt carries to the GUI thread. Qt builds its slot object on the
// calling thread and hands it over under Qt's own locks, which our race
// checks cannot see; so the hand-over also goes through handoverMutex(). The
// last step of building the slot object is moving this functor in, which
// takes the mutex once the slot object is complete; the GUI thread takes it
// before it reads anything of the functor. Back the other way, finish()
// publishes what fn did under PendingCall::mu. Destroyed without having run
// (Qt dropping the event), it still ends the wait.
class GuiCall {
 public:
  GuiCall(std::shared_ptr<PendingCall> call, const std::function<void()>* fn)
      : call_(std::move(call)), fn_(fn) {}
  GuiCall(GuiCall&& other) noexcept : call_(std::move(other.call_)), fn_(other.fn_) {
    std::lock_guard<std::mutex> lock(handoverMutex());
  }
  GuiCall(const GuiCall&) = delete;
  GuiCall& operator=(const GuiCall&) = delete;
  GuiCall& operator=(GuiCall&&) = delete;
  ~GuiCall() {
    std::lock_guard<std::mutex> lock(handoverMutex());  // also when dropped unrun
    if (call_) call_->finish(false);
  }

  void operator()() {
    { std::lock_guard<std::mutex> lock(handoverMutex()); }
    (*fn_)();
    call_->finish(true);
  }

 private:
  std::shared_ptr<PendingCall> call_;
  const std::function<void()>* fn_;
};

}  // namespace

bool runOnGui(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  if (QThread::currentThread() == app->thread()) {
    fn();
    return true;
  }
  // Queued call that this thread waits for: the GUI thread runs fn in its
  // event loop. Never used from the GUI thread itself (it would deadlock).
  // We wait on our own mutex rather than on Qt's blocking connection, so the
  // hand-over in both directions is ordered by a primitive our race checks see.
  auto call = std::make_shared<PendingCall>();
  if (!QMetaObject::invokeMethod(app, GuiCall(call, &fn), Qt::QueuedConnection)) return false;
  return call->wait();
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
