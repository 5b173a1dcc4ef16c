/*
 * Operates the running GUI from a test script the way a user would, and reads back what it shows.
 * run() starts the program's main function and calls the script from a timer inside its event
 * loop, so script and GUI share one thread and the script has to pump events through waitFor or
 * processEvents. Window, control and menu calls look their widget up again by object name, hold no
 * pointer between calls, and report a missing one by false, an empty string or a similar value.
 * Rows and columns count from 1, and sizes are in dialog units. While a driver exists, the working
 * and configuration directories point into a temporary directory.
 */
#include "platform/gui/test_driver.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "platform/gui/dialog_units.h"
#include "platform/gui/frame.h"
#include "platform/gui/gui_internal.h"
#include "platform/gui/message_box_internal.h"
#include "platform/gui/window_internal.h"

namespace kalvo::gui {

using internal::fromQt;
using internal::toQt;

// Holds the temporary directory and the process settings to put back. QTemporaryDir deletes its
// directory when this struct is destroyed, which happens after the body of ~TestDriver has run.
struct TestDriver::Impl {
  QTemporaryDir tmp;
  QString oldCwd;
  bool hadXdg = false;
  QByteArray oldXdg;
  QString work;
  QString config;
};

// The current directory and the environment belong to the whole process, so code that read either
// one before this point keeps the old value. The old settings are saved first, before anything is
// changed.
TestDriver::TestDriver() : impl_(std::make_unique<Impl>()) {
  impl_->oldCwd = QDir::currentPath();
  // qgetenv gives an empty array both for an unset and for an empty variable; this flag lets the
  // destructor tell them apart and unset the variable where it was unset before.
  impl_->hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  impl_->oldXdg = qgetenv("XDG_CONFIG_HOME");
  impl_->work = impl_->tmp.path() + QStringLiteral("/work");
  impl_->config = impl_->tmp.path() + QStringLiteral("/config");
  QDir().mkpath(impl_->work);
  QDir().mkpath(impl_->config);
  QDir::setCurrent(impl_->work);
  qputenv("XDG_CONFIG_HOME", impl_->config.toLocal8Bit());
}

TestDriver::~TestDriver() {
  // Leaves the temporary directory before it is deleted along with impl_.
  QDir::setCurrent(impl_->oldCwd);
  if (impl_->hadXdg) {
    qputenv("XDG_CONFIG_HOME", impl_->oldXdg);
  } else {
    qunsetenv("XDG_CONFIG_HOME");
  }
}

std::string TestDriver::workDir() const { return fromQt(impl_->work); }
std::string TestDriver::configDir() const { return fromQt(impl_->config); }

namespace {

QMainWindow* frameWindow() { return Frame::current() ? Frame::current()->widget() : nullptr; }

// The most recently opened visible window of that name: an MDI child or a
// dialog.
QWidget* findWindow(const std::string& procedure) {
  const QString name = toQt(procedure);
  QWidget* found = nullptr;
  if (QMdiArea* area = internal::frameMdiArea()) {
    // Creation order with the last match kept gives the newest child. Hidden windows are passed
    // over, so a window that is closed but not yet deleted counts as gone.
    for (QMdiSubWindow* sub : area->subWindowList(QMdiArea::CreationOrder)) {
      if (sub->objectName() == name && sub->isVisible()) found = sub;
    }
  }
  // Dialogs are searched second, so a visible dialog takes precedence over an MDI child of the
  // same name. Only direct children of the frame are looked at.
  if (QMainWindow* f = frameWindow()) {
    for (QDialog* d : f->findChildren<QDialog*>(name, Qt::FindDirectChildrenOnly)) {
      if (d->isVisible()) found = d;
    }
  }
  return found;
}

// The client widget carries the procedure name with ":CLIENT" appended. A null window gives null,
// so callers can pass the result of findWindow straight in.
QWidget* clientOf(QWidget* window, const std::string& procedure) {
  return window ? window->findChild<QWidget*>(toQt(procedure + ":CLIENT")) : nullptr;
}

QWidget* findControl(const std::string& procedure, const std::string& label) {
  QWidget* w = findWindow(procedure);
  return w ? w->findChild<QWidget*>(toQt(label)) : nullptr;
}

// True when a modal window other than w's own would take the input meant
// for w, as the window system blocks it for a user.
bool blockedByModal(QWidget* w) {
  QWidget* modal = QApplication::activeModalWidget();
  // Controls in the modal window itself stay usable, as do widgets nested below it.
  if (modal == nullptr || modal == w->window() || modal->isAncestorOf(w)) return false;
  if (modal->windowModality() == Qt::ApplicationModal) return true;
  // Window-modal: blocks its parent's window and what lies in it.
  QWidget* parent = modal->parentWidget();
  return parent != nullptr && parent->window() == w->window();
}

// Guards the calls that act on a control. isVisibleTo looks at the parents up to the window, so a
// control on a tab page that is not selected is refused until chooseTab has brought the page up.
bool usable(QWidget* w) {
  return w != nullptr && w->isEnabled() && w->isVisibleTo(w->window()) && !blockedByModal(w);
}

QAction* findAction(const std::string& label) {
  QMainWindow* f = frameWindow();
  if (f == nullptr) return nullptr;
  const QString name = toQt(label);
  for (QAction* a : f->findChildren<QAction*>()) {
    if (a->objectName() == name) return a;
  }
  return nullptr;
}

// The boxes are listed in opening order, so the last one is the newest. The message box calls
// below read and answer that one; with two open, the second has to be answered before the first
// can be reached.
QMessageBox* lastBox() {
  auto boxes = internal::messageBoxes();
  return boxes.empty() ? nullptr : boxes.back();
}

// qobject_cast passes null through, so a missing window, a missing control and a control that is
// not a table all come back as null.
QTableView* findList(const std::string& procedure, const std::string& label) {
  return qobject_cast<QTableView*>(findControl(procedure, label));
}

// Types text key by key; characters beyond ASCII go as key events that
// carry their text, as an input method delivers them.
void typeKeys(QWidget* w, const QString& text) {
  for (const QChar c : text) {
    // A line break is sent as Return: it starts a new line in a multi-line field, while a one-line
    // field sees the key press itself.
    if (c == QLatin1Char('\n')) {
      QTest::keyClick(w, Qt::Key_Return);
    } else if (c.unicode() >= 0x20 && c.unicode() < 0x7f) {
      QTest::keyClick(w, static_cast<char>(c.unicode()));
    } else {
      QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
}

// Delivers the event straight to the widget, so work tied to leaving a field, such as
// editingFinished of a QLineEdit, runs before the caller goes on. Qt's focus itself does not move,
// and hasFocus() can still answer true afterwards.
void focusOut(QWidget* w) {
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(w, &out);
}

}  // namespace

// Queues the script on a timer and then lets runMain block. The application must already exist,
// because a QTimer needs the thread's event dispatcher. The lambda captures locals by reference,
// which holds because they outlive runMain.
int TestDriver::run(const std::function<int()>& runMain, const std::function<void(TestDriver&)>& script) {
  bool started = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
    // The timer can fire before the frame is shown, so the script waits for it. If the wait runs
    // out, started stays false and run() returns -1.
    if (!waitFor([] { return frameWindow() != nullptr && frameWindow()->isVisible(); })) return;
    started = true;
    script(*this);
    // Whatever the script left open goes with the frame.
    if (Frame::current() && Frame::current()->state() == Frame::State::kOpen) closeFrame();
    waitFor([this] { return frameClosed(); });
  });
  timer.start(0);
  const int rc = runMain();
  timer.stop();
  // Without this a runMain that returns 0 before the script ran would look like a pass.
  return started ? rc : -1;
}

// Tests the condition before the deadline, so one that already holds returns true at once without
// handling any event. Conditions should look widgets up afresh, because a pass may delete them.
bool TestDriver::waitFor(const std::function<bool()>& cond, int guardMs) {
  QDeadlineTimer guard(guardMs);
  while (!cond()) {
    if (guard.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Objects given to deleteLater wait for control to return to an outer event loop. This loop
    // runs inside the timer callback of run(), so they are flushed explicitly; otherwise closed
    // windows would linger for the whole script.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

void TestDriver::processEvents() { QCoreApplication::processEvents(); }

bool TestDriver::chooseMenu(const std::string& label) {
  QAction* a = findAction(label);
  if (a == nullptr || !a->isEnabled()) return false;
  a->trigger();
  return true;
}

bool TestDriver::isMenuItemEnabled(const std::string& label) {
  QAction* a = findAction(label);
  return a != nullptr && a->isEnabled();
}

std::string TestDriver::menuItemText(const std::string& label) {
  QAction* a = findAction(label);
  return a ? fromQt(a->text()) : "";
}

std::string TestDriver::menuItemHint(const std::string& label) {
  QAction* a = findAction(label);
  return a ? fromQt(a->statusTip()) : "";
}

// Emits the hovered signal without opening the menu. The enabled state is not tested, so a
// disabled item can be hovered as well.
bool TestDriver::hoverMenu(const std::string& label) {
  QAction* a = findAction(label);
  if (a == nullptr) return false;
  a->hover();
  return true;
}

std::string TestDriver::statusText(int zone) { return Frame::current() ? Frame::current()->statusText(zone) : ""; }

std::string TestDriver::frameCaption() {
  QMainWindow* f = frameWindow();
  return f ? fromQt(f->windowTitle()) : "";
}

// Only asks for the close and does not report the outcome; run() polls frameClosed() afterwards.
void TestDriver::closeFrame() {
  if (Frame::current()) Frame::current()->requestClose();
}

// Also true while no frame exists yet, so the answer means something only after a frame has been
// seen.
bool TestDriver::frameClosed() {
  return Frame::current() == nullptr || Frame::current()->state() == Frame::State::kClosed;
}

bool TestDriver::hasWindow(const std::string& procedure) { return findWindow(procedure) != nullptr; }

bool TestDriver::waitForWindow(const std::string& procedure) {
  return waitFor([&] { return findWindow(procedure) != nullptr; });
}

bool TestDriver::waitForNoWindow(const std::string& procedure) {
  return waitFor([&] { return findWindow(procedure) == nullptr; });
}

int TestDriver::windowCount() { return internal::registeredWindowCount(); }

std::string TestDriver::windowTitle(const std::string& procedure) {
  QWidget* w = findWindow(procedure);
  return w ? fromQt(w->windowTitle()) : "";
}

// True means that the window was found and asked to close. A close event can be refused, so
// waitForNoWindow is what tells whether it went.
bool TestDriver::closeWindow(const std::string& procedure) {
  QWidget* w = findWindow(procedure);
  if (w == nullptr) return false;
  w->close();
  return true;
}

// Measures the client widget, without title bar and borders. On false, width and height are left
// untouched.
bool TestDriver::windowSize(const std::string& procedure, int& width, int& height) {
  QWidget* client = clientOf(findWindow(procedure), procedure);
  if (client == nullptr) return false;
  const DialogUnits du = DialogUnits::forWindowFont();
  width = du.toUnitsX(client->width());
  height = du.toUnitsY(client->height());
  return true;
}

bool TestDriver::resizeWindow(const std::string& procedure, int width, int height) {
  QWidget* w = findWindow(procedure);
  QWidget* client = clientOf(w, procedure);
  if (client == nullptr) return false;
  const DialogUnits du = DialogUnits::forWindowFont();
  // The requested size is that of the client, but the outer window is what gets resized, so the
  // difference between them is added back. A 300x200 pixel client in a 310x230 window gives 10x30;
  // asking for 400x300 pixels then resizes the window to 410x330.
  const QSize extra = w->size() - client->size();
  w->resize(QSize(du.toPixelsX(width), du.toPixelsY(height)) + extra);
  // Lets pending layout and resize events run, so a windowSize or controlRect right after this
  // sees the new geometry.
  processEvents();
  return true;
}

bool TestDriver::hasControl(const std::string& procedure, const std::string& label) {
  return findControl(procedure, label) != nullptr;
}

bool TestDriver::press(const std::string& procedure, const std::string& label) {
  auto* b = qobject_cast<QAbstractButton*>(findControl(procedure, label));
  if (!usable(b)) return false;
  // click() runs directly connected handlers before it returns. A handler that starts a modal loop
  // on this thread holds the call until that loop ends.
  b->click();
  return true;
}

bool TestDriver::type(const std::string& procedure, const std::string& label, const std::string& utf8) {
  QWidget* w = findControl(procedure, label);
  if (!usable(w)) return false;
  // Focus moves before the read-only tests below, so a call refused by them has still moved it.
  w->setFocus(Qt::TabFocusReason);
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    if (e->isReadOnly()) return false;
    // Replaces the old content: everything is selected and deleted by a real key press, so the
    // field handles it as user input. An empty utf8 therefore just clears the field.
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Backspace);
    typeKeys(e, toQt(utf8));
    focusOut(e);
    return true;
  }
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
    if (m->isReadOnly()) return false;
    m->selectAll();
    QTest::keyClick(m, Qt::Key_Backspace);
    typeKeys(m, toQt(utf8));
    focusOut(m);
    return true;
  }
  return false;
}

bool TestDriver::key(const std::string& procedure, const std::string& label, const std::string& keys) {
  QWidget* w = findControl(procedure, label);
  if (!usable(w)) return false;
  w->setFocus(Qt::TabFocusReason);
  const QString k = toQt(keys);
  // A single visible character is typed as itself. Anything longer is read as a key name or
  // combination, such as "F2", "Space" or "Ctrl+A".
  if (k.size() == 1 && !k.at(0).isSpace()) {
    const QChar c = k.at(0);
    if (c.unicode() < 0x80 && c != QLatin1Char('\'')) {
      QTest::keyClick(w, static_cast<char>(c.unicode()));
    } else if (c == QLatin1Char('\'')) {
      QTest::keyClick(w, Qt::Key_Apostrophe);
    } else {
      QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, k, Qt::NoModifier);
    }
    return true;
  }
  const QKeySequence seq = QKeySequence::fromString(k, QKeySequence::PortableText);
  if (seq.isEmpty()) return false;
  // Only the first combination of a sequence is sent.
  const QKeyCombination kc = seq[0];
  QTest::keyClick(w, kc.key(), kc.keyboardModifiers());
  return true;
}

namespace {
QPoint rowCenter(QTableView* view, int row) {
  return view->visualRect(view->model()->index(row - 1, 0)).center();
}
// Tests the centre of the row, since that is where the clicks land: a row cut off by the edge
// counts as on screen while its centre is still inside the viewport.
bool rowOnScreen(QTableView* view, int row) {
  const QRect r = view->visualRect(view->model()->index(row - 1, 0));
  return r.isValid() && view->viewport()->rect().contains(r.center());
}
}  // namespace

bool TestDriver::selectRow(const std::string& procedure, const std::string& label, int row) {
  QTableView* view = findList(procedure, label);
  if (!usable(view) || row < 1 || row > view->model()->rowCount()) return false;
  if (rowOnScreen(view, row)) {
    // A table receives its mouse events through the viewport, and visualRect is in viewport
    // coordinates, so the click goes there and not to the view.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rowCenter(view, row));
  } else {
    // A row scrolled out of sight has no point to click. It is selected through the view instead,
    // so the selection changes but no mouse event is sent.
    view->selectRow(row - 1);
  }
  return true;
}

bool TestDriver::doubleClickRow(const std::string& procedure, const std::string& label, int row) {
  QTableView* view = findList(procedure, label);
  // Unlike selectRow there is no way around the mouse here, so a row that is not on screen is
  // refused.
  if (!usable(view) || row < 1 || row > view->model()->rowCount() || !rowOnScreen(view, row)) return false;
  const QPoint p = rowCenter(view, row);
  // The plain click comes first, as in a user's double click, so the row has already been pressed
  // when the second event arrives.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, p);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, p);
  return true;
}

bool TestDriver::rightClickRow(const std::string& procedure, const std::string& label, int row) {
  QTableView* view = findList(procedure, label);
  if (!usable(view)) return false;
  // Without a usable row, 0 for example, the click goes to the middle of the viewport near its
  // lower edge: (200, 198) in one of 400x200. That is empty space unless the rows reach that far
  // down.
  QPoint p(view->viewport()->width() / 2, view->viewport()->height() - 2);
  if (row >= 1 && row <= view->model()->rowCount() && rowOnScreen(view, row)) p = rowCenter(view, row);
  QTest::mouseClick(view->viewport(), Qt::RightButton, Qt::NoModifier, p);
  return true;
}

bool TestDriver::tick(const std::string& procedure, const std::string& label, bool checked) {
  auto* c = qobject_cast<QCheckBox*>(findControl(procedure, label));
  if (!usable(c)) return false;
  // Clicks only when the state differs, so a box that is already right sends no signal and its
  // handlers do not run.
  if (c->isChecked() != checked) c->click();
  return true;
}

bool TestDriver::chooseRadio(const std::string& procedure, const std::string& label) {
  auto* r = qobject_cast<QRadioButton*>(findControl(procedure, label));
  if (!usable(r)) return false;
  if (!r->isChecked()) r->click();
  return true;
}

bool TestDriver::chooseTab(const std::string& procedure, const std::string& label) {
  QWidget* page = findControl(procedure, label);
  if (page == nullptr) return false;
  // The direct parent of a page is the stack inside the QTabWidget, so the search climbs until it
  // meets the tab widget. The page itself may be hidden, which is why usable() is asked about the
  // tab widget instead.
  for (QWidget* p = page->parentWidget(); p; p = p->parentWidget()) {
    if (auto* t = qobject_cast<QTabWidget*>(p)) {
      const int i = t->indexOf(page);
      // indexOf gives -1 when the label names a control inside a page and not the page itself.
      if (i < 0 || !t->isTabEnabled(i) || !usable(t)) return false;
      t->setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

std::string TestDriver::text(const std::string& procedure, const std::string& label) {
  QWidget* w = findControl(procedure, label);
  if (w == nullptr) return "";
  if (auto* e = qobject_cast<QLineEdit*>(w)) return fromQt(e->text());
  if (auto* l = qobject_cast<QLabel*>(w)) return fromQt(l->text());
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return fromQt(b->text());
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return fromQt(m->toPlainText());
  if (auto* g = qobject_cast<QGroupBox*>(w)) return fromQt(g->title());
  if (auto* t = qobject_cast<QTabWidget*>(w)) return fromQt(t->tabText(t->currentIndex()));
  // A widget with no text of its own may be a tab page, whose title is kept by the enclosing tab
  // widget. For another widget inside a page indexOf gives -1, and the text for that is empty.
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    if (auto* t = qobject_cast<QTabWidget*>(p)) return fromQt(t->tabText(t->indexOf(w)));
  }
  return "";
}

std::string TestDriver::accessibleName(const std::string& procedure, const std::string& label) {
  QWidget* w = findControl(procedure, label);
  if (w == nullptr) return "";
  // What assistive technology reads: the accessible interface's name.
  if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w)) return fromQt(a->text(QAccessible::Name));
  return fromQt(w->accessibleName());
}

bool TestDriver::isEnabled(const std::string& procedure, const std::string& label) {
  QWidget* w = findControl(procedure, label);
  return w != nullptr && w->isEnabled();
}

// Leaves blocking by a modal window out of account, as does isEnabled; a control can pass both and
// still be refused by press.
bool TestDriver::isVisible(const std::string& procedure, const std::string& label) {
  QWidget* w = findControl(procedure, label);
  return w != nullptr && w->isVisibleTo(w->window());
}

bool TestDriver::isChecked(const std::string& procedure, const std::string& label) {
  auto* b = qobject_cast<QAbstractButton*>(findControl(procedure, label));
  return b != nullptr && b->isChecked();
}

bool TestDriver::isBold(const std::string& procedure, const std::string& label) {
  QWidget* w = findControl(procedure, label);
  return w != nullptr && w->font().bold();
}

bool TestDriver::isRed(const std::string& procedure, const std::string& label) {
  QWidget* w = findControl(procedure, label);
  return w != nullptr && w->property(internal::kRedProperty).toBool();
}

bool TestDriver::hasFocus(const std::string& procedure, const std::string& label) {
  QWidget* w = findControl(procedure, label);
  // The second test covers a window that is not active: its focusWidget still names the control
  // that would get the keys, though hasFocus() is false.
  return w != nullptr && (w->hasFocus() || w->window()->focusWidget() == w);
}

// A missing list gives -1, which keeps it apart from an empty one with 0 rows.
int TestDriver::rowCount(const std::string& procedure, const std::string& label) {
  QTableView* v = findList(procedure, label);
  return v ? v->model()->rowCount() : -1;
}

int TestDriver::columnCount(const std::string& procedure, const std::string& label) {
  QTableView* v = findList(procedure, label);
  return v ? v->model()->columnCount() : -1;
}

std::string TestDriver::cell(const std::string& procedure, const std::string& label, int row, int column) {
  QTableView* v = findList(procedure, label);
  if (v == nullptr) return "";
  return fromQt(v->model()->index(row - 1, column - 1).data().toString());
}

std::string TestDriver::header(const std::string& procedure, const std::string& label, int column) {
  QTableView* v = findList(procedure, label);
  if (v == nullptr) return "";
  return fromQt(v->model()->headerData(column - 1, Qt::Horizontal, internal::kColumnHeaderRole).toString());
}

int TestDriver::selectedRow(const std::string& procedure, const std::string& label) {
  QTableView* v = findList(procedure, label);
  if (v == nullptr) return 0;
  const QModelIndex cur = v->currentIndex();
  // The current index can remain without a selection, so the row must also be selected. 0 stands
  // for no selection and for a missing list alike.
  return cur.isValid() && v->selectionModel()->isRowSelected(cur.row(), QModelIndex()) ? cur.row() + 1 : 0;
}

bool TestDriver::controlRect(const std::string& procedure, const std::string& label, int& x, int& y, int& w,
                             int& h) {
  QWidget* window = findWindow(procedure);
  QWidget* client = clientOf(window, procedure);
  QWidget* c = findControl(procedure, label);
  if (client == nullptr || c == nullptr) return false;
  const DialogUnits du = DialogUnits::forWindowFont();
  // The position is relative to the client widget and so does not depend on where the window
  // stands. mapTo requires the control to lie inside the client.
  const QPoint p = c->mapTo(client, QPoint(0, 0));
  x = du.toUnitsX(p.x());
  y = du.toUnitsY(p.y());
  w = du.toUnitsX(c->width());
  h = du.toUnitsY(c->height());
  return true;
}

std::vector<std::string> TestDriver::popupItems() {
  std::vector<std::string> out;
  QMenu* m = internal::currentPopup();
  if (m == nullptr || !m->isVisible()) return out;
  // Texts are returned as the menu holds them, including any '&' of a shortcut, and separators
  // appear as entries too. The two calls below compare with exactly this text.
  for (QAction* a : m->actions()) out.push_back(fromQt(a->text()));
  return out;
}

bool TestDriver::popupItemEnabled(const std::string& text) {
  QMenu* m = internal::currentPopup();
  if (m == nullptr) return false;
  for (QAction* a : m->actions()) {
    if (fromQt(a->text()) == text) return a->isEnabled();
  }
  return false;
}

bool TestDriver::choosePopupItem(const std::string& text) {
  QMenu* m = internal::currentPopup();
  if (m == nullptr || !m->isVisible()) return false;
  for (QAction* a : m->actions()) {
    if (fromQt(a->text()) == text && a->isEnabled()) {
      // The popup is closed first, so the handler runs with the menu already gone from the screen.
      // The return right after the trigger keeps the loop from going on over a menu that the
      // handler may have changed.
      m->close();
      a->trigger();
      return true;
    }
  }
  return false;
}

bool TestDriver::waitForMessageBox(int count) {
  return waitFor([count] {
    int visible = 0;
    // Counts the boxes actually on screen, whereas messageBoxCount() counts the listed ones. More
    // boxes than asked for also satisfy the wait.
    for (QMessageBox* b : internal::messageBoxes()) visible += b->isVisible() ? 1 : 0;
    return visible >= count;
  });
}

int TestDriver::messageBoxCount() { return static_cast<int>(internal::messageBoxes().size()); }

std::string TestDriver::messageBoxCaption() {
  QMessageBox* b = lastBox();
  return b ? fromQt(b->windowTitle()) : "";
}

std::string TestDriver::messageBoxText() {
  QMessageBox* b = lastBox();
  return b ? fromQt(b->text()) : "";
}

unsigned TestDriver::messageBoxButtons() {
  QMessageBox* b = lastBox();
  if (b == nullptr) return 0;
  // Translates Qt's flags into the Button bits; a box with Yes and No gives 2 | 4 = 6.
  unsigned out = 0;
  const auto std = b->standardButtons();
  if (std & QMessageBox::Ok) out |= kOk;
  if (std & QMessageBox::Yes) out |= kYes;
  if (std & QMessageBox::No) out |= kNo;
  if (std & QMessageBox::Cancel) out |= kCancel;
  return out;
}

bool TestDriver::answerMessageBox(Button button) {
  QMessageBox* b = lastBox();
  if (b == nullptr) return false;
  QMessageBox::StandardButton std = QMessageBox::NoButton;
  switch (button) {
    case kOk: std = QMessageBox::Ok; break;
    case kYes: std = QMessageBox::Yes; break;
    case kNo: std = QMessageBox::No; break;
    case kCancel: std = QMessageBox::Cancel; break;
    // Exactly one button must be named: kNoButton or several bits together answer nothing.
    default: return false;
  }
  QAbstractButton* btn = b->button(std);
  // The box lacks this button, so it stays open and unanswered.
  if (btn == nullptr) return false;
  btn->click();
  return true;
}

// An empty procedure name takes the picture of the whole frame. False also covers a file that
// could not be written.
bool TestDriver::grab(const std::string& procedure, const std::string& pngPath) {
  QWidget* w = procedure.empty() ? static_cast<QWidget*>(frameWindow()) : findWindow(procedure);
  if (w == nullptr) return false;
  return w->grab().save(toQt(pngPath), "PNG");
}

bool TestDriver::allWindowsClosed() {
  // The program's own counts are checked first, then Qt's widgets, so a window still on screen is
  // noticed even when it is no longer counted.
  if (internal::registeredWindowCount() != 0 || openMessageBoxCount() != 0) return false;
  if (QMdiArea* area = internal::frameMdiArea()) {
    for (QMdiSubWindow* sub : area->subWindowList()) {
      if (sub->isVisible()) return false;
    }
  }
  // Goes through the top-level widgets of the application and not the frame's children, so dialogs
  // with another parent or none are found too.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<QDialog*>(w) && w->isVisible()) return false;
  }
  return true;
}

}  // namespace kalvo::gui
