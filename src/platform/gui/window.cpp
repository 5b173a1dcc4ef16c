// The Window handle: the procedure thread's side of one window. Every member
// checks its label against the definition first (DefinitionError), does its
// work on bound variables here, and hands widget work to the GUI thread with
// runOnGui. Thread-modality lives here too: of the windows of one thread only
// the one opened last takes input, and none while a message box of that
// thread is open.
#include "platform/gui/window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/codepage.h"
#include "platform/gui/application.h"
#include "platform/gui/dialog_units.h"
#include "platform/gui/gui_internal.h"
#include "platform/gui/list_view.h"
#include "platform/gui/look.h"
#include "platform/gui/window_impl.h"
#include "platform/gui/window_internal.h"

namespace kalvo::gui {

using internal::ansiToQt;
using internal::fromQt;
using internal::qtToAnsi;
using internal::toQt;

// ---- queue -------------------------------------------------------------------

void Window::Impl::push(Event e) {
  // One mutex guards the queue and the closed flag together, so an event either gets in before the
  // window closes or is dropped; nothing can follow the final kClosed.
  std::lock_guard<std::mutex> lock(mu);
  if (closed) return;
  // Resizes in a row collapse into one: ten reports from a single drag leave one event, and the
  // earliest is kept. Only the back of the queue is compared, so a resize after some other event
  // is queued anew.
  if (e.kind == EventKind::kResized && !queue.empty() && queue.back().kind == EventKind::kResized) return;
  queue.push_back(std::move(e));
  cv.notify_all();
}

// Throws away unread events and wakes a waiting nextEvent, which then sees closed and answers
// kClosed. The flag is set under mu so that a reader about to sleep cannot miss the change.
void Window::Impl::markClosed() {
  std::lock_guard<std::mutex> lock(mu);
  closed = true;
  queue.clear();
  cv.notify_all();
}

namespace {

// Open windows in opening order, and message boxes open per thread: GUI
// thread only. An entry is removed by close() or closeByFrame() before its
// Impl can go (the handle's destructor closes first).
std::vector<Window::Impl*>& openWindows() {
  // The pointers own nothing. New windows are appended at the back, and refreshThread depends on
  // that order to find the one opened last.
  static std::vector<Window::Impl*> list;
  return list;
}

// A count rather than a flag, because a thread may open a second box over the first: closing one
// of two leaves its windows disabled.
std::map<std::thread::id, int>& boxesByThread() {
  static std::map<std::thread::id, int> boxes;
  return boxes;
}

// Of a thread's windows only the last opened takes input, and none while a
// box of that thread is open.
void refreshThread(std::thread::id owner) {
  // Works the state out anew from the list each time instead of toggling it. With windows A1, B1,
  // A2 of threads A and B, a call for A disables A1, enables A2 and leaves B1 alone. The form is
  // disabled, not top, so the window's own frame keeps responding.
  auto& list = openWindows();
  const bool boxOpen = boxesByThread()[owner] > 0;
  Window::Impl* last = nullptr;
  for (Window::Impl* w : list) {
    if (w->owner == owner) last = w;
  }
  for (Window::Impl* w : list) {
    if (w->owner == owner && w->form) w->form->setEnabled(w == last && !boxOpen);
  }
}

// The close box of a window asks its procedure instead of closing; only the
// procedure's own close (allowClose) lets the window go.
void closeOrAsk(const ImplRef& ref, QCloseEvent* e) {
  // When the Impl is already gone there is no procedure left to ask, so the close is simply
  // accepted.
  auto d = ref.lock();
  if (!d || d->allowClose) {
    e->accept();
    return;
  }
  // The widget stays open; the procedure reads the request from nextEvent and decides for itself
  // whether to call close().
  e->ignore();
  d->push(Event{EventKind::kCloseRequested});
}

// The window inside the frame's MDI area. It reaches its Impl through lock(), so a close event
// that arrives after the Impl has gone finds nothing instead of a dangling pointer.
class ChildWindow : public QMdiSubWindow {
 public:
  explicit ChildWindow(ImplRef impl) : impl_(std::move(impl)) {}

 protected:
  void closeEvent(QCloseEvent* e) override { closeOrAsk(impl_, e); }

 private:
  ImplRef impl_;
};

// The same arrangement for windows defined with kModalDialog, which stand outside the MDI area as
// dialogs of the frame.
class ChildDialog : public QDialog {
 public:
  ChildDialog(ImplRef impl, QWidget* parent) : QDialog(parent), impl_(std::move(impl)) {}
  // QDialog calls this for the Escape key, and its own version would hide the dialog at once. Here
  // Escape becomes the same request as the close box.
  void reject() override {
    if (auto d = impl_.lock()) d->push(Event{EventKind::kCloseRequested});
  }

 protected:
  void closeEvent(QCloseEvent* e) override { closeOrAsk(impl_, e); }

 private:
  ImplRef impl_;
};

}  // namespace

namespace internal {

// The count goes up before the refresh, which reads it to decide that all windows of this thread
// lose input.
void threadBoxOpened(std::thread::id owner) {
  ++boxesByThread()[owner];
  refreshThread(owner);
}

void threadBoxClosed(std::thread::id owner) {
  auto& boxes = boxesByThread();
  if (--boxes[owner] <= 0) boxes.erase(owner);
  refreshThread(owner);
  if (boxes.count(owner) != 0) return;
  // The window the box interrupted takes the keyboard back.
  Window::Impl* last = nullptr;
  for (Window::Impl* w : openWindows()) {
    if (w->owner == owner) last = w;
  }
  if (last == nullptr || !last->top) return;
  if (auto* sub = qobject_cast<QMdiSubWindow*>(last->top.data()); sub && sub->mdiArea()) {
    if (QWidget* frame = sub->window()) frame->activateWindow();
    sub->mdiArea()->setActiveSubWindow(sub);
  } else {
    last->top->raise();
    last->top->activateWindow();
  }
}

}  // namespace internal

// ---- widgets' life -------------------------------------------------------------

WindowGeometry Window::Impl::computeGeometry() const {
  // GUI thread only, as it reads live widgets. The position is that of the outer window but the
  // size is that of the client area, both turned from pixels into dialog units. Once the widgets
  // are gone it answers with the geometry saved last.
  WindowGeometry g;
  if (!top || !form) return lastGeometry;
  const DialogUnits du = DialogUnits::forWindowFont();
  g.maximised = top->isMaximized();
  g.minimised = top->isMinimized();
  g.resizable = (def.flags & kResizable) != 0;
  QSize client = form->size();
  QPoint pos = top->pos();
  if (g.maximised || g.minimised) {
    // The normal geometry is what a later opening restores.
    const QRect normal = top->normalGeometry();
    if (normal.isValid()) {
      pos = normal.topLeft();
      // normalGeometry covers the outer window, so the border and title are taken off. If top is
      // 1000x700 around a form of 990x670, the difference is 10x30, and a normal size of 420x330
      // gives a client of 410x300.
      client = normal.size() - (top->size() - form->size());
    }
  }
  g.x = du.toUnitsX(pos.x());
  g.y = du.toUnitsY(pos.y());
  g.width = du.toUnitsX(client.width());
  g.height = du.toUnitsY(client.height());
  return g;
}

// Ends the widgets' life on the GUI thread. A pop-up menu whose parent is this form would be
// destroyed along with it, so it is closed first; a menu of another window is left open.
void Window::Impl::destroyWidgets() {
  if (QMenu* popup = internal::currentPopup(); popup && form && popup->parent() == form) popup->close();
  allowClose = true;
  // The maps go first: nothing may reach a widget while it is destroyed.
  controls.clear();
  order.clear();
  if (top) {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(top.data())) {
      // The area lets go of the sub-window before it is deleted, so it holds no entry for a dying
      // widget.
      if (QMdiArea* area = sub->mdiArea()) area->removeSubWindow(sub);
    }
    // The form and its controls are children of top, so this one delete takes them all.
    delete top.data();
  }
}

// The frame's way of closing a window while its procedure may still be running. The widgets are
// only hidden here; they are destroyed when the procedure, or the handle's destructor, calls
// close().
void Window::Impl::closeByFrame() {
  // Measured before hiding, and kept: close() sees that the window is no longer open and does not
  // overwrite it.
  lastGeometry = computeGeometry();
  allowClose = true;
  if (top) top->hide();
  internal::unregisterWindow(this);
  registered = false;
  auto& list = openWindows();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  // Set before the event is queued, so a procedure woken by kClosed already reads the state as
  // closed.
  state = static_cast<int>(State::kClosed);
  {
    std::lock_guard<std::mutex> lock(mu);
    // Whatever was waiting is replaced by a single kClosed. Queue and flag change under one lock,
    // so no reader sees the one without the other, and later pushes are refused.
    queue.clear();
    queue.push_back(Event{EventKind::kClosed});
    closed = true;
    cv.notify_all();
  }
}

// ---- Window ------------------------------------------------------------------

Window::Window(WindowDef def) : def_(std::move(def)), impl_(std::make_shared<Impl>()) {
  // The window belongs to the thread that constructs it, and modality is worked out among windows
  // with the same owner, so construct it on the procedure's own thread.
  impl_->owner = std::this_thread::get_id();
  // The Impl gets its own copy for building and naming the widgets, while label checks and
  // bindings use def_ in the handle.
  impl_->def = def_;
}

// Runs close() even for a window the frame has closed already, since its hidden widgets still have
// to be destroyed.
Window::~Window() { close(); }

Window::State Window::state() const { return static_cast<State>(impl_->state.load()); }

namespace {

// Turns a mistyped label into an exception that names the procedure, the call and the label. The
// reference points into the definition itself; bind keeps its address, so def_ must not change
// while bindings exist.
const ControlDef& require(const WindowDef& def, const std::string& label, const char* call) {
  const ControlDef* d = findDef(def.controls, label);
  if (d == nullptr) {
    throw DefinitionError(def.procedure + ": " + call + "(\"" + label + "\"): no control has this label");
  }
  return *d;
}

// Checked on the calling thread before any widget is touched, because the widget code casts by
// kind without testing the real class.
void requireKind(const WindowDef& def, const ControlDef& c, std::initializer_list<ControlKind> kinds,
                 const char* call) {
  if (std::find(kinds.begin(), kinds.end(), c.kind) == kinds.end()) {
    throw DefinitionError(def.procedure + ": " + call + "(\"" + c.label + "\"): not a control of that kind");
  }
}

}  // namespace

// Builds and shows the window in one blocking call to the GUI thread and returns 0 on success.
// Every failure found there is reported through rc, never by an exception.
int Window::open() {
  // A handle opens only once: calling again while open answers 0 and does nothing, and after a
  // close, or a failed open, the answer is kFrameClosing.
  if (state() != State::kDefined) return state() == State::kOpen ? 0 : kFrameClosing;
  // All the problems go into one exception, thrown before any widget exists, so the state stays
  // kDefined.
  if (auto problems = validateWindowDef(def_); !problems.empty()) {
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    throw DefinitionError(all);
  }
  // Also the answer if the GUI call never gets to run its body.
  int rc = kNoFrame;
  Impl* d = impl_.get();
  internal::runOnGui([&] {
    QMdiArea* area = internal::frameMdiArea();
    if (area == nullptr) {
      rc = kNoFrame;
      return;
    }
    if (!internal::frameAcceptsWindows()) {
      rc = kFrameClosing;
      return;
    }
    // Both refusals above come before this, so a failed open leaves no widgets behind.
    d->build();
    const uint32_t flags = d->def.flags;
    const bool resizable = (flags & kResizable) != 0;
    // CustomizeWindowHint switches off the default title bar buttons; only those the flags ask for
    // are added back.
    Qt::WindowFlags wf = Qt::WindowTitleHint | Qt::CustomizeWindowHint;
    if (flags & kSystemMenu) wf |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (flags & kMaximizeBox) wf |= Qt::WindowMaximizeButtonHint;
    if (flags & kMinimizeBox) wf |= Qt::WindowMinimizeButtonHint;
    if (flags & kModalDialog) {
      // Modal to its own thread only (refreshThread), not to the frame.
      auto* dialog = new ChildDialog(ImplRef(impl_), internal::frameWidget());
      dialog->setWindowFlags(Qt::Dialog | wf);
      auto* lay = new QVBoxLayout(dialog);
      lay->setContentsMargins(0, 0, 0, 0);
      lay->addWidget(d->form);
      // Ties the dialog to the size its layout asks for, which is that of the form.
      if (!resizable) lay->setSizeConstraint(QLayout::SetFixedSize);
      d->top = dialog;
    } else {
      auto* sub = new ChildWindow(ImplRef(impl_));
      sub->setWidget(d->form);
      sub->setWindowFlags(Qt::SubWindow | wf);
      // With the rubber band off, the window and its contents follow the mouse during a resize
      // instead of showing only an outline.
      sub->setOption(QMdiSubWindow::RubberBandResize, false);
      area->addSubWindow(sub);
      d->top = sub;
    }
    d->top->setObjectName(toQt(d->def.procedure));
    d->top->setWindowTitle(toQt(d->def.caption));
    d->top->setAccessibleName(toQt(d->def.caption));
    // Closing must not delete the widget behind the Impl's back; destroyWidgets alone does that.
    d->top->setAttribute(Qt::WA_DeleteOnClose, false);
    // Has to come before the sizes below are read, as both the fixed and the minimum size are
    // taken from the result.
    d->top->adjustSize();
    if (!resizable) {
      d->top->setFixedSize(d->top->size());
    } else {
      // The resizer: the frame around the client never shrinks it below its
      // designed size.
      d->top->setMinimumSize(d->designedPx + (d->top->size() - d->form->size()));
    }
    // Appended before the refresh, so that this window counts as the last one of its thread and
    // the one opened before it is disabled.
    openWindows().push_back(d);
    refreshThread(d->owner);
    internal::registerWindow(d);
    d->registered = true;
    d->applyVisibility();
    d->top->show();
    if (auto* sub = qobject_cast<QMdiSubWindow*>(d->top.data())) {
      // The area places a new window as it sees fit, and one larger than
      // the area can land with its left or top part (its title, its first
      // columns) outside: keep its top left corner inside.
      const QPoint at = sub->pos();
      // Each axis is corrected alone: a window placed at (-30, 12) moves to (0, 12).
      if (at.x() < 0 || at.y() < 0) sub->move(std::max(0, at.x()), std::max(0, at.y()));
      area->setActiveSubWindow(sub);
    }
    d->lastReportedSize = d->form->size();
    d->opened = true;
    d->state = static_cast<int>(State::kOpen);
    rc = 0;
  });
  // After a failed open the queue is closed too, so a procedure that goes on to call nextEvent
  // gets kClosed instead of waiting for ever.
  if (rc != 0) {
    impl_->state = static_cast<int>(State::kClosed);
    impl_->markClosed();
  }
  return rc;
}

// May be called in any state and more than once. The calling thread waits while the GUI thread
// takes the window off the lists and destroys its widgets.
void Window::close() {
  Impl* d = impl_.get();
  // A window that was never opened has no widgets and is on no list, so the GUI thread is not
  // needed.
  if (state() == State::kDefined) {
    d->state = static_cast<int>(State::kClosed);
    d->markClosed();
    return;
  }
  // False when the frame closed the window first; its geometry was saved then and must not be
  // measured again from hidden widgets.
  const bool wasOpen = state() == State::kOpen;
  internal::runOnGui([d, wasOpen] {
    if (wasOpen) d->lastGeometry = d->computeGeometry();
    if (d->registered) {
      internal::unregisterWindow(d);
      d->registered = false;
    }
    auto& list = openWindows();
    // Off the list before the widgets go, so the refresh below picks among the remaining windows
    // only.
    list.erase(std::remove(list.begin(), list.end(), d), list.end());
    d->destroyWidgets();
    refreshThread(d->owner);  // the window below this one takes over
    d->state = static_cast<int>(State::kClosed);
  });
  // Repeated outside the GUI call, so the state ends as closed even if that call did not run.
  d->state = static_cast<int>(State::kClosed);
  d->markClosed();
}

// Hands the procedure its next event in the order of arrival, and blocks until there is one or the
// window closes.
Event Window::nextEvent() {
  Impl* d = impl_.get();
  if (isGuiThread()) {
    // Waiting here would stop the very thread that delivers events.
    std::lock_guard<std::mutex> lock(d->mu);
    // On the GUI thread an empty queue is answered with kClosed as well, so a loop reading events
    // there ends instead of freezing the program.
    if (!d->closed && !d->queue.empty()) {
      Event e = std::move(d->queue.front());
      d->queue.pop_front();
      return e;
    }
    return Event{EventKind::kClosed};
  }
  std::unique_lock<std::mutex> lock(d->mu);
  // The condition is tested before sleeping and after each wake-up, so an event queued earlier is
  // not missed and a spurious wake-up returns nothing.
  d->cv.wait(lock, [d] { return d->closed || !d->queue.empty(); });
  // The kClosed left by closeByFrame is always at the front, since it emptied the queue first.
  if (!d->queue.empty() && d->queue.front().kind == EventKind::kClosed) {
    d->queue.clear();
    return Event{EventKind::kClosed};
  }
  // Once closed, each further call lands here at once, so a loop that reads on after kClosed does
  // not hang.
  if (d->closed) return Event{EventKind::kClosed};
  Event e = std::move(d->queue.front());
  d->queue.pop_front();
  return e;
}

// Follows the same rules as events from the widgets: dropped after closing, and a resize right
// behind another is merged.
void Window::post(Event e) { impl_->push(std::move(e)); }

// ---- bound variables ---------------------------------------------------------

namespace {

// What display sends to one control (formatted on the procedure thread).
struct ShownValue {
  // Holds finished copies only, so the GUI thread never reads the procedure's bound variables.
  std::string label;
  ControlKind kind;
  QString text;
  bool checked = false;
};

ShownValue showValue(const Binding& b) {
  ShownValue v{b.label, b.def->kind, {}, false};
  switch (b.def->kind) {
    // Definition texts are UTF-8 and variables hold ANSI, hence the conversion. Any value other
    // than the ticked one shows as unticked.
    case ControlKind::kCheck: v.checked = holdsValue(b.var, platform::utf8ToAnsi(b.def->value)); break;
    // Trimmed because applyShown compares it with the trimmed values of the radio buttons: a field
    // holding "2  " still finds the button with value "2".
    case ControlKind::kOption: v.text = ansiToQt(valueText(b.var)).trimmed(); break;
    // Only blanks at the end go: "  ab  " becomes "  ab", and a memo of nothing but blanks becomes
    // empty.
    case ControlKind::kMemo: {
      // A memo comes back from its file blank-padded: the padding is not text.
      std::string t = valueText(b.var);
      while (!t.empty() && t.back() == ' ') t.pop_back();
      v.text = ansiToQt(t);
      break;
    }
    default: v.text = ansiToQt(showText(b.var, b.picture)); break;
  }
  return v;
}

// A control of natural size (0 in its definition) takes the size its text
// needs now.
void fitNatural(ControlInfo& c) {
  // Tab pages, memos and lists do not take their size from a text. For the rest, width and height
  // are judged separately: a width of 0 with a height of 10 measures only the width. Just the
  // designed size changes here; it takes effect when the caller runs layout().
  const ControlKind k = c.def->kind;
  if (k == ControlKind::kTab || k == ControlKind::kMemo || k == ControlKind::kList) return;
  const QSize hint = c.widget->sizeHint();
  if (c.def->at.width <= 0) c.designed.setWidth(hint.width());
  if (c.def->at.height <= 0) c.designed.setHeight(hint.height());
}

void applyShown(Window::Impl* d, const std::vector<ShownValue>& values) {
  bool relayout = false;
  // Marks the changes in the loop as the program's own rather than the user's; it is lowered again
  // before the layout.
  d->programmatic = true;
  for (const ShownValue& v : values) {
    ControlInfo* c = d->find(v.label);
    if (c == nullptr) continue;
    switch (v.kind) {
      case ControlKind::kEntry: {
        auto* e = static_cast<QLineEdit*>(c->widget);
        e->setText(v.text);
        // The shown text becomes the entry's accepted one, and the tooltip and property that
        // updateBindings leaves on a refused entry are cleared below.
        c->lastAccepted = v.text;
        e->setToolTip(QString());
        e->setProperty("kalvoRefused", QVariant());
        break;
      }
      case ControlKind::kText:
      case ControlKind::kPrompt:
        static_cast<QLabel*>(c->widget)->setText(v.text);
        fitNatural(*c);
        relayout = true;
        break;
      case ControlKind::kMemo: {
        auto* m = static_cast<QPlainTextEdit*>(c->widget);
        // setPlainText resets the cursor and the undo history, so an unchanged memo is left
        // untouched.
        if (m->toPlainText() != v.text) m->setPlainText(v.text);
        break;
      }
      case ControlKind::kCheck: static_cast<QCheckBox*>(c->widget)->setChecked(v.checked); break;
      case ControlKind::kOption: {
        if (!c->radios) break;
        // The place of a label in radioLabels is also its button's id in the group. A value that
        // matches no button leaves chosen at -1, and all buttons end up off.
        int chosen = -1;
        for (size_t i = 0; i < c->radioLabels.size(); ++i) {
          ControlInfo* r = d->find(c->radioLabels[i]);
          if (r && toQt(r->def->value).trimmed() == v.text) chosen = static_cast<int>(i);
        }
        // An exclusive group does not let its checked button be switched off, so exclusivity is
        // lifted while all are cleared and the right one is set.
        c->radios->setExclusive(false);
        for (QAbstractButton* b : c->radios->buttons()) b->setChecked(false);
        if (chosen >= 0) c->radios->button(chosen)->setChecked(true);
        c->radios->setExclusive(true);
        break;
      }
      default: break;
    }
  }
  d->programmatic = false;
  // Run once after the loop, however many texts have changed.
  if (relayout) d->layout();
}

struct TakenValue {
  bool present = false;
  QString text;
  bool checked = false;
  int radio = -1;
  std::string radioValue;
};

}  // namespace

// Ties a variable to a control without showing anything yet. display reads and update writes
// through var later, so the variable must still exist whenever they are called.
void Window::bind(const std::string& label, VarRef var, std::string picture) {
  const ControlDef& d = require(def_, label, "bind");
  requireKind(def_, d,
              {ControlKind::kEntry, ControlKind::kText, ControlKind::kPrompt, ControlKind::kMemo, ControlKind::kCheck,
               ControlKind::kOption},
              "bind");
  // A picture given in the call wins over the one in the definition. If both are empty, the
  // variable's default is used below; only a picture that is present but cannot be parsed throws.
  const std::string pictureText = picture.empty() ? d.picture : picture;
  std::optional<Picture> parsed = parsePicture(pictureText);
  if (!pictureText.empty() && !parsed) {
    throw DefinitionError(def_.procedure + ": bind(\"" + label + "\"): picture " + pictureText + " not understood");
  }
  const Picture pic = parsed.value_or(defaultPicture(var));
  for (Binding& existing : impl_->bindings) {
    // One label has one binding: binding again replaces the old one in its place.
    if (existing.label == label) {
      existing = Binding{label, var, pic, &d};
      return;
    }
  }
  impl_->bindings.push_back(Binding{label, var, pic, &d});
}

// Formats on the calling thread, where the variables live, then sends all values over in a single
// GUI call.
void Window::display() {
  if (state() != State::kOpen) return;
  std::vector<ShownValue> values;
  for (const Binding& b : impl_->bindings) values.push_back(showValue(b));
  Impl* d = impl_.get();
  internal::runOnGui([d, &values] { applyShown(d, values); });
}

void Window::display(const std::string& label) {
  // The label is checked before the state, so a mistyped one throws even when the window is
  // closed. A label that exists but is not bound shows nothing.
  require(def_, label, "display");
  if (state() != State::kOpen) return;
  std::vector<ShownValue> values;
  for (const Binding& b : impl_->bindings) {
    if (b.label == label) values.push_back(showValue(b));
  }
  Impl* d = impl_.get();
  internal::runOnGui([d, &values] { applyShown(d, values); });
}

// Works in three steps: copy the widgets' contents on the GUI thread, store them into the
// variables on the calling thread, then go back to the GUI thread to mark what was refused.
static bool updateBindings(Window& w, Window::Impl* d, const std::vector<Binding*>& bindings) {
  // Runs parallel to bindings: the entry at index i belongs to the binding at i, and present stays
  // false if its control is missing.
  std::vector<TakenValue> taken(bindings.size());
  internal::runOnGui([&] {
    for (size_t i = 0; i < bindings.size(); ++i) {
      ControlInfo* c = d->find(bindings[i]->label);
      if (c == nullptr) continue;
      TakenValue& t = taken[i];
      t.present = true;
      switch (c->def->kind) {
        case ControlKind::kEntry: t.text = static_cast<QLineEdit*>(c->widget)->text(); break;
        case ControlKind::kMemo: t.text = static_cast<QPlainTextEdit*>(c->widget)->toPlainText(); break;
        case ControlKind::kCheck: t.checked = static_cast<QCheckBox*>(c->widget)->isChecked(); break;
        case ControlKind::kOption:
          if (c->radios) {
            t.radio = c->radios->checkedId();
            if (t.radio >= 0) {
              if (ControlInfo* r = d->find(c->radioLabels[static_cast<size_t>(t.radio)])) t.radioValue = r->def->value;
            }
          }
          break;
        // Texts and prompts are only for display, so nothing is written back from them.
        default: t.present = false; break;
      }
    }
  });
  std::vector<std::pair<std::string, QString>> refused;  // label, reason
  for (size_t i = 0; i < bindings.size(); ++i) {
    const TakenValue& t = taken[i];
    Binding& b = *bindings[i];
    if (!t.present) continue;
    Stored result = Stored::kStored;
    switch (b.def->kind) {
      case ControlKind::kEntry: {
        const std::string ansi = qtToAnsi(t.text);
        // A refusal does not stop the loop. Even when the result is false, the other controls'
        // variables may already hold their new values.
        result = storeTyped(b.var, b.picture, ansi);
        if (result == Stored::kRefused) {
          std::string why = refusalReason(b.picture, ansi);
          // Used when the picture itself has no objection to the text, yet it could not be stored.
          if (why.empty()) why = "Значение не помещается в поле";
          refused.emplace_back(b.label, toQt(why));
        }
        break;
      }
      case ControlKind::kMemo: result = storeMemo(b.var, qtToAnsi(t.text), b.def->maxLength); break;
      case ControlKind::kCheck:
        // An unticked box stores its own falseValue, not an empty one.
        storeValue(b.var, platform::utf8ToAnsi(t.checked ? b.def->value : b.def->falseValue));
        break;
      case ControlKind::kOption:
        // With no button chosen the id is -1 and the variable keeps its value.
        if (t.radio >= 0) storeValue(b.var, platform::utf8ToAnsi(t.radioValue));
        break;
      default: break;
    }
    // What was stored differs from what was typed, so the control is shown again with the stored
    // value.
    if (result == Stored::kAdjusted) w.display(b.label);
  }
  if (refused.empty()) return true;
  internal::runOnGui([&] {
    for (size_t i = 0; i < refused.size(); ++i) {
      ControlInfo* c = d->find(refused[i].first);
      if (c == nullptr) continue;
      // Only the first refusal goes through refuseEntry; the others just carry their reason as a
      // tooltip and property until they are next displayed.
      if (i == 0) {
        d->refuseEntry(*c, refused[i].second);
      } else {
        c->widget->setToolTip(refused[i].second);
        c->widget->setProperty("kalvoRefused", refused[i].second);
      }
    }
  });
  return false;
}

bool Window::update() {
  // A window that is not open has nothing to refuse, so this counts as success.
  if (state() != State::kOpen) return true;
  std::vector<Binding*> list;
  for (Binding& b : impl_->bindings) list.push_back(&b);
  // In window order.
  std::vector<std::string> labels;
  // Bindings stand in the order of the bind calls. Sorted by the definition, the first refused
  // entry is the first in the window: with "B" bound before "A" but "A" placed first, "A" is
  // reported first.
  collectLabels(def_.controls, labels);
  std::stable_sort(list.begin(), list.end(), [&labels](const Binding* a, const Binding* b) {
    return std::find(labels.begin(), labels.end(), a->label) < std::find(labels.begin(), labels.end(), b->label);
  });
  return updateBindings(*this, impl_.get(), list);
}

bool Window::update(const std::string& label) {
  require(def_, label, "update");
  if (state() != State::kOpen) return true;
  std::vector<Binding*> list;
  for (Binding& b : impl_->bindings) {
    if (b.label == label) list.push_back(&b);
  }
  return updateBindings(*this, impl_.get(), list);
}

// ---- controls ----------------------------------------------------------------

namespace {

void setControlText(ControlInfo* c, const QString& t) {
  switch (c->def->kind) {
    case ControlKind::kPrompt:
    case ControlKind::kText: static_cast<QLabel*>(c->widget)->setText(t); break;
    case ControlKind::kEntry:
      static_cast<QLineEdit*>(c->widget)->setText(t);
      // Text set by the program counts as accepted, just as in applyShown.
      c->lastAccepted = t;
      break;
    case ControlKind::kMemo: static_cast<QPlainTextEdit*>(c->widget)->setPlainText(t); break;
    case ControlKind::kButton:
    case ControlKind::kCheck:
    case ControlKind::kRadio: static_cast<QAbstractButton*>(c->widget)->setText(t); break;
    case ControlKind::kGroup:
    case ControlKind::kOption: static_cast<QGroupBox*>(c->widget)->setTitle(t); break;
    default: break;
  }
  // A caption that names the control names it anew.
  const ControlKind k = c->def->kind;
  if (!c->namedExplicitly && (k == ControlKind::kButton || k == ControlKind::kCheck || k == ControlKind::kRadio ||
                              k == ControlKind::kGroup || k == ControlKind::kOption)) {
    // The mnemonic mark is not part of the name: "&Save" is announced as "Save". A control named
    // explicitly keeps its name.
    c->widget->setAccessibleName(QString(t).remove(QLatin1Char('&')).trimmed());
  }
  fitNatural(*c);
}

QString controlText(const ControlInfo* c) {
  switch (c->def->kind) {
    case ControlKind::kPrompt:
    case ControlKind::kText: return static_cast<QLabel*>(c->widget)->text();
    case ControlKind::kEntry: return static_cast<QLineEdit*>(c->widget)->text();
    case ControlKind::kMemo: return static_cast<QPlainTextEdit*>(c->widget)->toPlainText();
    case ControlKind::kButton:
    case ControlKind::kCheck:
    case ControlKind::kRadio: return static_cast<QAbstractButton*>(c->widget)->text();
    case ControlKind::kGroup:
    case ControlKind::kOption: return static_cast<QGroupBox*>(c->widget)->title();
    case ControlKind::kTab: {
      // QTabWidget keeps its pages inside an inner stack, so the tab widget is the page's
      // grandparent, not its parent.
      if (auto* t = qobject_cast<QTabWidget*>(c->widget->parentWidget() ? c->widget->parentWidget()->parentWidget()
                                                                          : nullptr)) {
        return t->tabText(c->tabIndex);
      }
      return c->widget->accessibleName();
    }
    default: return {};
  }
}

}  // namespace

// Runs body on the GUI thread with the control c of an open window; the label
// is checked against the definition in every state.
#define KALVO_ON_CONTROL(label, call, body)   \
  do {                                        \
    require(def_, label, call);               \
    if (state() != State::kOpen) return;      \
    Impl* d = impl_.get();                    \
    internal::runOnGui([&] {                  \
      ControlInfo* c = d->find(label);        \
      if (c == nullptr) return;               \
      d->programmatic = true;                 \
      body;                                   \
      d->programmatic = false;                \
    });                                       \
  } while (0)

// Concerns the window and not a control, so no label is checked. The accessible name is kept equal
// to the title, as open() sets it.
void Window::setTitle(std::string_view utf8) {
  if (state() != State::kOpen) return;
  Impl* d = impl_.get();
  const QString t = toQt(utf8);
  internal::runOnGui([d, &t] {
    if (d->top) {
      d->top->setWindowTitle(t);
      d->top->setAccessibleName(t);
    }
  });
}

void Window::setText(const std::string& label, std::string_view utf8) {
  // Converted before the GUI call and passed by reference, which works because that call blocks
  // until the body is done.
  const QString t = toQt(utf8);
  KALVO_ON_CONTROL(label, "setText", {
    setControlText(c, t);
    d->layout();
  });
}

// For text taken from the program's variables, which hold ANSI; the rest is as in setText.
void Window::setTextAnsi(const std::string& label, std::string_view ansi) {
  const QString t = ansiToQt(ansi);
  KALVO_ON_CONTROL(label, "setTextAnsi", {
    setControlText(c, t);
    d->layout();
  });
}

// Reads what the control shows now, not the bound variable, so text typed since the last update is
// included. Empty when the window is not open.
std::string Window::text(const std::string& label) {
  require(def_, label, "text");
  std::string out;
  if (state() != State::kOpen) return out;
  Impl* d = impl_.get();
  internal::runOnGui([&] {
    if (ControlInfo* c = d->find(label)) out = fromQt(controlText(c));
  });
  return out;
}

void Window::setEnabled(const std::string& label, bool enabled) {
  KALVO_ON_CONTROL(label, "setEnabled", {
    if (c->def->kind == ControlKind::kTab) {
      // A tab is switched through its sheet, which governs both the tab's heading and its page.
      if (ControlInfo* s = d->find(c->parent); s && c->tabIndex >= 0) {
        static_cast<QTabWidget*>(s->widget)->setTabEnabled(c->tabIndex, enabled);
      }
    }
    std::vector<std::string> labels{label};
    collectLabels(c->def->children, labels);
    for (const std::string& l : labels) {
      // The state goes to the controls collected from the children too, so enabling a group also
      // enables a control in it that had been disabled on its own. Pages are skipped, as their
      // sheet governs them, and a list's separate scroll bar follows the list.
      if (ControlInfo* x = d->find(l)) {
        if (x->def->kind == ControlKind::kTab) continue;
        x->widget->setEnabled(enabled);
        if (x->scroll) x->scroll->setEnabled(enabled);
      }
    }
  });
}

// Records the wish and lets applyVisibility work out what shows, rather than hiding the widget
// directly.
void Window::setHidden(const std::string& label, bool hidden) {
  KALVO_ON_CONTROL(label, "setHidden", {
    c->userHidden = hidden;
    d->applyVisibility();
  });
}

// Bold text takes more room, so the control's own text is set again to measure its natural size
// anew before the layout.
void Window::setBold(const std::string& label, bool bold) {
  KALVO_ON_CONTROL(label, "setBold", {
    look::setBold(c->widget, bold);
    setControlText(c, controlText(c));
    d->layout();
  });
}

// Colour does not change the size, so no layout follows.
void Window::setRed(const std::string& label, bool red) {
  KALVO_ON_CONTROL(label, "setRed", look::setRed(c->widget, red));
}

void Window::setFocus(const std::string& label) {
  KALVO_ON_CONTROL(label, "setFocus", {
    // As the Tab key gives it: an entry's text is selected, also when the
    // focus arrives only once the window becomes active, so the first key
    // typed replaces it.
    c->widget->setFocus(Qt::TabFocusReason);
    if (auto* e = qobject_cast<QLineEdit*>(c->widget)) e->selectAll();
  });
}

// Qt counts a control as disabled when its parent is, so this answers false for all controls while
// a later window or a message box of the thread has the input.
bool Window::isEnabled(const std::string& label) {
  require(def_, label, "isEnabled");
  bool out = false;
  if (state() != State::kOpen) return out;
  Impl* d = impl_.get();
  internal::runOnGui([&] {
    if (ControlInfo* c = d->find(label)) out = c->widget->isEnabled();
  });
  return out;
}

void Window::setRows(const std::string& label, const std::vector<Row>& rows) {
  const ControlDef& def = require(def_, label, "setRows");
  requireKind(def_, def, {ControlKind::kList}, "setRows");
  // Columns listed in the definition win; otherwise they are read from its format string.
  const std::vector<ColumnDef> cols = def.columns.empty() ? parseListFormat(def.format) : def.columns;
  std::vector<std::optional<Picture>> pics;
  for (const ColumnDef& c : cols) pics.push_back(parsePicture(c.picture));
  std::vector<QStringList> texts;
  texts.reserve(rows.size());
  for (const Row& r : rows) {
    QStringList line;
    // A cell beyond the last column has no picture: with three columns, the fourth cell of a row
    // is formatted without one.
    for (size_t i = 0; i < r.size(); ++i) line << toQt(cellText(r[i], i < pics.size() ? pics[i] : std::nullopt));
    texts.push_back(std::move(line));
  }
  KALVO_ON_CONTROL(label, "setRows", {
    if (c->model) c->model->setRows(std::move(texts));
  });
}

// Rows count from 1, so row 3 selects the view's row 2. Zero, a negative number or one past the
// last row clears the selection.
void Window::setSelectedRow(const std::string& label, int row) {
  requireKind(def_, require(def_, label, "setSelectedRow"), {ControlKind::kList}, "setSelectedRow");
  KALVO_ON_CONTROL(label, "setSelectedRow", {
    auto* view = qobject_cast<QTableView*>(c->widget);
    if (view == nullptr) return;
    if (row <= 0 || row > view->model()->rowCount()) {
      view->clearSelection();
      // Clearing the selection leaves the current index where it was, so that is reset too.
      view->setCurrentIndex(QModelIndex());
    } else {
      view->selectRow(row - 1);
    }
  });
}

int Window::selectedRow(const std::string& label) {
  requireKind(def_, require(def_, label, "selectedRow"), {ControlKind::kList}, "selectedRow");
  int out = 0;
  if (state() != State::kOpen) return out;
  Impl* d = impl_.get();
  internal::runOnGui([&] {
    ControlInfo* c = d->find(label);
    if (c == nullptr) return;
    if (auto* view = qobject_cast<QTableView*>(c->widget)) {
      const QModelIndex cur = view->currentIndex();
      // The current row counts only if it is also selected, since a view can have a current row
      // with nothing highlighted; otherwise the answer is 0.
      out = cur.isValid() && view->selectionModel()->isRowSelected(cur.row(), QModelIndex()) ? cur.row() + 1 : 0;
    }
  });
  return out;
}

int Window::visibleRows(const std::string& label) {
  requireKind(def_, require(def_, label, "visibleRows"), {ControlKind::kList}, "visibleRows");
  int out = 0;
  if (state() != State::kOpen) return out;
  Impl* d = impl_.get();
  internal::runOnGui([&] {
    ControlInfo* c = d->find(label);
    if (c && c->def->kind == ControlKind::kList) out = d->visibleRowsOf(*c);
  });
  return out;
}

void Window::setScroll(const std::string& label, int value, int range) {
  requireKind(def_, require(def_, label, "setScroll"), {ControlKind::kList}, "setScroll");
  KALVO_ON_CONTROL(label, "setScroll", {
    if (c->scroll) {
      // Without this, moving the bar from here would send out the same signals as a user's scroll.
      QSignalBlocker block(c->scroll);
      // The range comes first because the bar limits a value to the range it has at that moment. A
      // value of 50 with a range of 20 ends at 20, and a negative range counts as 0.
      c->scroll->setRange(0, std::max(0, range));
      c->scroll->setValue(std::clamp(value, 0, std::max(0, range)));
    }
  });
}

void Window::setCurrentTab(const std::string& sheet, const std::string& tab) {
  // tab must be a page of this very sheet, because its index is applied to the sheet as it stands.
  requireKind(def_, require(def_, sheet, "setCurrentTab"), {ControlKind::kSheet}, "setCurrentTab");
  requireKind(def_, require(def_, tab, "setCurrentTab"), {ControlKind::kTab}, "setCurrentTab");
  KALVO_ON_CONTROL(sheet, "setCurrentTab", {
    auto* t = qobject_cast<QTabWidget*>(c->widget);
    ControlInfo* page = d->find(tab);
    if (t && page && page->tabIndex >= 0) t->setCurrentIndex(page->tabIndex);
  });
}

#undef KALVO_ON_CONTROL

// ---- geometry ----------------------------------------------------------------

WindowGeometry Window::geometry() {
  Impl* d = impl_.get();
  WindowGeometry g;
  // A closed window still answers with the geometry saved when it closed, so a procedure can store
  // it afterwards.
  if (state() != State::kOpen) {
    // Written on the GUI thread before the state became closed.
    WindowGeometry out;
    internal::runOnGui([&] { out = d->lastGeometry; });
    // With no application object there is no GUI thread to ask, so the saved value is read
    // directly.
    if (QCoreApplication::instance() == nullptr) out = d->lastGeometry;
    return out;
  }
  internal::runOnGui([&] { g = d->computeGeometry(); });
  return g;
}

void Window::setPosition(int x, int y) {
  if (state() != State::kOpen) return;
  Impl* d = impl_.get();
  internal::runOnGui([&] {
    if (!d->top) return;
    const DialogUnits du = DialogUnits::forWindowFont();
    // The units count from the corner of the MDI area for a child window, and from the screen for
    // a dialog.
    QPoint at(du.toPixelsX(x), du.toPixelsY(y));
    // A place off the area (or the screen) is brought back where the window
    // can be seen and grabbed.
    QRect room;
    if (auto* sub = qobject_cast<QMdiSubWindow*>(d->top.data()); sub && sub->mdiArea()) {
      room = sub->mdiArea()->viewport()->rect();
    } else if (d->top->screen()) {
      room = d->top->screen()->availableGeometry();
    }
    // If no room could be determined, the position is used as given.
    if (room.isValid()) at = internal::placeOnScreen(QRect(at, d->top->size()), room).topLeft();
    d->top->move(at);
  });
}

void Window::setSize(int width, int height) {
  if (state() != State::kOpen) return;
  Impl* d = impl_.get();
  internal::runOnGui([&] {
    // A window of fixed size ignores the call.
    if (!d->top || !d->form || !(d->def.flags & kResizable)) return;
    const DialogUnits du = DialogUnits::forWindowFont();
    QSize client(du.toPixelsX(width), du.toPixelsY(height));
    // Each side is limited alone: with a designed 400x300, a request for 350x500 gives 400x500,
    // and 10x30 of border makes the outer window 410x530.
    client = client.expandedTo(d->designedPx);  // never below the designed size
    const QSize extra = d->top->size() - d->form->size();
    d->top->resize(client + extra);
  });
}

void Window::setMaximised(bool maximised) {
  if (state() != State::kOpen) return;
  Impl* d = impl_.get();
  internal::runOnGui([&] {
    if (!d->top) return;
    if (maximised) {
      d->top->showMaximized();
    } else if (d->top->isMaximized() || d->top->isMinimized()) {
      d->top->showNormal();
    }
  });
}

}  // namespace kalvo::gui
