/*
 * Turns a FrameDef into a main window with a menu, an MDI area and status zones, and runs it until
 * it has closed. A chosen menu item passes through runRole, which acts only while the state is
 * kOpen. A close request reaches handleClose through the window's closeEvent; it shuts child
 * windows and boxes and starts a timer, and checkClosed then polls until the procedure threads
 * have ended and quits the loop of exec(). The functions in the internal namespace work on the
 * frame held in g_frame, which the constructor sets and the destructor clears.
 */
#include "platform/gui/frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QGuiApplication>
#include <QPrintDialog>
#include <QScreen>
#include <QPointer>
#include <QPrinter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <algorithm>
#include <map>

#include "platform/gui/dialog_units.h"
#include "platform/gui/gui_internal.h"
#include "platform/thread.h"

namespace kalvo::gui {
namespace {

Frame* g_frame = nullptr;  // GUI thread only (invariant 1)

using internal::fromQt;
using internal::toQt;

// The main window: forwards its close and status-tip events to the frame.
class FrameWindow : public QMainWindow {
 public:
  std::function<bool()> onClose;  // true: accept the close
  std::function<void(const QString&)> onStatusTip;

 protected:
  // The answer comes from handleClose by way of onClose. An ignored event leaves the window open,
  // so closing can go on in the background; with no callback set the close is accepted.
  void closeEvent(QCloseEvent* e) override {
    if (onClose && !onClose()) {
      e->ignore();
    } else {
      e->accept();
    }
  }
  bool event(QEvent* e) override {
    // Returning true here keeps QMainWindow from showing the tip as a temporary status bar
    // message, which would cover the zones.
    if (e->type() == QEvent::StatusTip && onStatusTip) {
      onStatusTip(static_cast<QStatusTipEvent*>(e)->tip());
      return true;
    }
    return QMainWindow::event(e);
  }
};

}  // namespace

// The signal handlers and the window's callbacks hold a raw pointer to this struct, so it must
// outlive the window.
struct Frame::Impl {
  FrameDef def;
  State state = State::kBuilt;
  FrameWindow* window = nullptr;  // owned; deleted in ~Frame
  QMdiArea* mdi = nullptr;
  std::vector<QLabel*> zones;
  // Filled while the menu is built, from non-empty labels; drop-down menus are entered by their
  // menuAction. If two items share a label, the later one replaces the earlier.
  std::map<std::string, QAction*> actions;
  std::map<std::string, int> fields;
  QMenu* windowMenu = nullptr;
  // Created once, on the first rebuild, and then kept; the window entries are appended after it.
  QAction* windowListSeparator = nullptr;
  std::vector<QAction*> windowListActions;
  std::unique_ptr<QPrinter> printer;
  // Becomes null by itself when the dialog is deleted on close, which is how printSetup knows
  // whether one is still open.
  QPointer<QPrintDialog> printDialog;
  QTimer* closeTimer = nullptr;
  // Points to the local loop of exec() and is null outside it, so checkClosed tests it before
  // quitting.
  QEventLoop* loop = nullptr;
  // Counts downwards, so a real field number is negative and 0 is free to mean "no such item" in
  // fieldOf.
  int nextField = -1;

  void buildMenu(QMenuBar* bar);
  void addItems(QMenu* menu, const std::vector<MenuItemDef>& items);
  QAction* addCommand(QMenu* menu, const MenuItemDef& item, int field);
  void runRole(MenuRole role, int field);
  void rebuildWindowList();
  void arrangeIcons();
  void printSetup();
  bool handleClose();
  void checkClosed();
};

void Frame::Impl::buildMenu(QMenuBar* bar) {
  for (const MenuItemDef& item : def.menu) {
    if (item.separator) {
      bar->addSeparator();
      continue;
    }
    // The number is taken before the sub-items are added, so a parent comes before its children.
    // With File holding Open, a separator and Exit, followed by Edit, the numbers are File -1,
    // Open -2, Exit -3, Edit -4.
    const int field = nextField--;
    // A window list gets a drop-down even without items of its own, because its entries are added
    // later, when it is about to show.
    if (item.items.empty() && item.role != MenuRole::kWindowList) {
      QAction* a = addCommand(nullptr, item, field);
      bar->addAction(a);
      continue;
    }
    QMenu* menu = bar->addMenu(toQt(item.text));
    menu->setObjectName(toQt(item.label));
    QAction* a = menu->menuAction();
    a->setObjectName(toQt(item.label));
    a->setStatusTip(toQt(item.hint));
    a->setEnabled(item.enabled);
    if (!item.label.empty()) actions[item.label] = a;
    fields[item.label] = field;
    QObject::connect(a, &QAction::hovered, window, [this, hint = toQt(item.hint)] {
      if (!zones.empty()) zones[0]->setText(hint);
    });
    addItems(menu, item.items);
    if (item.role == MenuRole::kWindowList) {
      windowMenu = menu;
      // Rebuilding just before the menu shows means that windows opened, closed or renamed since
      // the last time need no tracking.
      QObject::connect(menu, &QMenu::aboutToShow, window, [this] { rebuildWindowList(); });
    }
  }
}

void Frame::Impl::addItems(QMenu* menu, const std::vector<MenuItemDef>& items) {
  for (const MenuItemDef& item : items) {
    if (item.separator) {
      menu->addSeparator();
      continue;
    }
    const int field = nextField--;
    if (!item.items.empty()) {
      QMenu* sub = menu->addMenu(toQt(item.text));
      sub->setObjectName(toQt(item.label));
      sub->menuAction()->setStatusTip(toQt(item.hint));
      if (!item.label.empty()) actions[item.label] = sub->menuAction();
      fields[item.label] = field;
      // The recursion draws on the same counter, so numbering carries on through the sub-menu
      // before the next sibling.
      addItems(sub, item.items);
      continue;
    }
    menu->addAction(addCommand(menu, item, field));
  }
}

QAction* Frame::Impl::addCommand(QMenu* menu, const MenuItemDef& item, int field) {
  // An item placed directly on the menu bar has no menu, so the window becomes the action's owner.
  QObject* parent = menu ? static_cast<QObject*>(menu) : static_cast<QObject*>(window);
  auto* a = new QAction(toQt(item.text), parent);
  a->setObjectName(toQt(item.label));
  a->setStatusTip(toQt(item.hint));
  a->setEnabled(item.enabled);
  switch (item.role) {
    case MenuRole::kTile: a->setIcon(QIcon(QStringLiteral(":/kalvo/icons/tile.png"))); break;
    case MenuRole::kCascade: a->setIcon(QIcon(QStringLiteral(":/kalvo/icons/cascade.png"))); break;
    case MenuRole::kArrange: a->setIcon(QIcon(QStringLiteral(":/kalvo/icons/arrange.png"))); break;
    default: break;
  }
  if (!item.label.empty()) actions[item.label] = a;
  fields[item.label] = field;
  QObject::connect(a, &QAction::hovered, window, [this, hint = toQt(item.hint)] {
    // The menu is built before the status zones and a definition may have no zones at all, hence
    // the test.
    if (!zones.empty()) zones[0]->setText(hint);
  });
  QObject::connect(a, &QAction::triggered, window,
                   [this, role = item.role, field] { runRole(role, field); });
  return a;
}

void Frame::Impl::runRole(MenuRole role, int field) {
  // Commands chosen before show() or after closing has begun are dropped, so onMenu is not called
  // during shut-down.
  if (state != State::kOpen) return;
  switch (role) {
    case MenuRole::kCommand:
      if (def.onMenu) def.onMenu(field);
      break;
    case MenuRole::kPrintSetup: printSetup(); break;
    // Takes the same path as the close box: closeEvent, then handleClose.
    case MenuRole::kExit: window->close(); break;
    case MenuRole::kWindowList: break;
    case MenuRole::kTile: mdi->tileSubWindows(); break;
    case MenuRole::kCascade: mdi->cascadeSubWindows(); break;
    case MenuRole::kArrange: arrangeIcons(); break;
  }
}

void Frame::Impl::rebuildWindowList() {
  for (QAction* a : windowListActions) {
    // Removed from the menu at once, since deleteLater leaves the action alive until control
    // returns to the event loop.
    windowMenu->removeAction(a);
    a->deleteLater();
  }
  windowListActions.clear();
  if (windowListSeparator == nullptr) windowListSeparator = windowMenu->addSeparator();
  int n = 0;
  for (QMdiSubWindow* sub : mdi->subWindowList()) {
    // Hidden children are skipped before counting, so the numbers shown have no gaps.
    if (!sub->isVisible()) continue;
    ++n;
    // Only the first nine get a digit as access key: the third window reads "&3 Title", the tenth
    // "10 Title".
    QString text = (n < 10 ? QStringLiteral("&%1 ").arg(n) : QStringLiteral("%1 ").arg(n)) +
                   sub->windowTitle();
    auto* a = new QAction(text, windowMenu);
    a->setCheckable(true);
    a->setChecked(sub == mdi->activeSubWindow());
    // The child window can be deleted while its menu entry still exists; the guarded pointer then
    // turns the choice into a no-op.
    QPointer<QMdiSubWindow> target(sub);
    QObject::connect(a, &QAction::triggered, window, [this, target] {
      if (target) {
        if (target->isMinimized()) target->showNormal();
        mdi->setActiveSubWindow(target);
      }
    });
    windowMenu->addAction(a);
    windowListActions.push_back(a);
  }
  windowListSeparator->setVisible(n > 0);
}

void Frame::Impl::arrangeIcons() {
  // Minimised children in a row along the bottom of the area, left to right.
  int x = 0;
  const int bottom = mdi->viewport()->height();
  int rowHeight = 0;
  int y = bottom;
  for (QMdiSubWindow* sub : mdi->subWindowList(QMdiArea::CreationOrder)) {
    if (!sub->isMinimized() || !sub->isVisible()) continue;
    const QSize s = sub->size();
    // Starts a new row above the current one when the icon would not fit. In an area 500 wide and
    // 300 high, icons of 200 by 30 land at (0,270), (200,270) and then (0,240). The test x > 0
    // keeps an icon wider than the area from leaving an empty row below it.
    if (x > 0 && x + s.width() > mdi->viewport()->width()) {
      x = 0;
      y -= rowHeight;
      rowHeight = 0;
    }
    if (rowHeight == 0) rowHeight = s.height();
    sub->move(x, y - s.height());
    x += s.width();
  }
}

void Frame::Impl::printSetup() {
  if (printDialog) {
    printDialog->raise();
    return;
  }
  // Created on first use and kept with the frame, so a later set-up dialog works on the same
  // printer object.
  if (!printer) printer = std::make_unique<QPrinter>();
  // The printer and its settings (paper, orientation, copies through the
  // printer's properties); choosing it prints nothing.
  auto* dialog = new QPrintDialog(printer.get(), window);
  dialog->setObjectName(QStringLiteral("?PRINTSETUP:DIALOG"));
  dialog->setWindowTitle(QStringLiteral("Установка принтера"));
  dialog->setOption(QAbstractPrintDialog::PrintToFile, true);
  dialog->setOption(QAbstractPrintDialog::PrintSelection, false);
  dialog->setOption(QAbstractPrintDialog::PrintPageRange, false);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  printDialog = dialog;
  dialog->open();  // no nested event loop
}

// Returns whether the close event may be accepted: true once the state is kClosed, false for a
// request that arrives while closing is under way.
bool Frame::Impl::handleClose() {
  if (state == State::kClosed) return true;
  if (state == State::kClosing) return false;
  // Set before onClosing runs, so a close request made from inside that callback is turned away
  // and the callback runs only once. From here on frameAcceptsWindows() is false too.
  state = State::kClosing;
  if (def.onClosing) def.onClosing();
  if (printDialog) printDialog->reject();
  internal::closeAllWindows();
  internal::closeAllMessageBoxes();
  closeTimer = new QTimer(window);
  closeTimer->setInterval(5);
  QObject::connect(closeTimer, &QTimer::timeout, window, [this] { checkClosed(); });
  closeTimer->start();
  // The first check runs at once, so a frame with no running threads reaches kClosed without
  // waiting for the timer.
  checkClosed();
  return false;
}

void Frame::Impl::checkClosed() {
  if (state != State::kClosing) return;
  // Boxes asked for while closing are answered at once; windows opened while
  // closing are refused. Wait for every procedure thread to end.
  internal::closeAllMessageBoxes();
  if (platform::runningThreadCount() > 0) return;
  closeTimer->stop();
  // The state must change before close() is called, because handleClose accepts only in kClosed.
  state = State::kClosed;
  window->close();  // accepted now
  if (loop) loop->quit();
}

Frame::Frame(FrameDef def) : impl_(std::make_unique<Impl>()) {
  impl_->def = std::move(def);
  Impl* d = impl_.get();
  d->window = new FrameWindow;
  d->window->setObjectName(toQt(d->def.procedure));
  d->window->setWindowTitle(toQt(d->def.caption));
  d->window->setWindowIcon(d->def.icon.empty() ? QApplication::windowIcon() : QIcon(toQt(d->def.icon)));
  d->window->setFont(windowFont());
  d->window->onClose = [d] { return d->handleClose(); };
  d->window->onStatusTip = [d](const QString& tip) {
    if (!d->zones.empty()) d->zones[0]->setText(tip);
  };
  d->mdi = new QMdiArea(d->window);
  d->mdi->setObjectName(QStringLiteral("MdiArea"));
  d->mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  d->mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  d->window->setCentralWidget(d->mdi);
  d->buildMenu(d->window->menuBar());

  const DialogUnits du = DialogUnits::forWindowFont();
  QStatusBar* bar = d->window->statusBar();
  bar->setSizeGripEnabled(true);
  for (size_t i = 0; i < d->def.statusZones.size(); ++i) {
    auto* zone = new QLabel(d->window);
    zone->setObjectName(QStringLiteral("StatusZone%1").arg(i + 1));
    zone->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    const int width = d->def.statusZones[i];
    // A width of 0 or less makes a stretching zone; other zones are fixed and sit at the right as
    // permanent widgets. At 1.5 pixels per unit, a width of 80 gives 120 pixels.
    if (width <= 0) {
      zone->setMinimumWidth(1);
      bar->addWidget(zone, 1);
    } else {
      zone->setFixedWidth(du.toPixelsX(width));
      bar->addPermanentWidget(zone, 0);
    }
    d->zones.push_back(zone);
  }
  d->window->resize(du.toPixelsX(d->def.width), du.toPixelsY(d->def.height));
  g_frame = this;
}

Frame::~Frame() {
  if (g_frame == this) g_frame = nullptr;
  // Deleted while impl_ is still alive: the window's handlers point into Impl, and an open print
  // dialog, a child of the window, uses the printer held there.
  delete impl_->window;
}

Frame* Frame::current() { return g_frame; }

void Frame::show() {
  // Only a frame that has just been built becomes open; calling show() during or after closing
  // does not revive it.
  if (impl_->state == State::kBuilt) impl_->state = State::kOpen;
  impl_->window->show();
}

int Frame::exec() {
  if (impl_->state == State::kBuilt) show();
  // The frame may have closed before this call; a loop started now would get no quit from
  // checkClosed.
  if (impl_->state == State::kClosed) return 0;
  QEventLoop loop;
  impl_->loop = &loop;
  loop.exec();
  impl_->loop = nullptr;
  // The loop ends when every procedure has returned; join their threads too,
  // so nothing after exec() (the shut-down sequence disposing the managers
  // the threads' own state points into) races a thread still tearing down.
  if (impl_->state == State::kClosed) platform::joinAllThreads();
  return 0;
}

void Frame::requestClose() { impl_->window->close(); }

Frame::State Frame::state() const { return impl_->state; }

void Frame::setItemEnabled(const std::string& label, bool enabled) {
  // A label that is not in the menu is ignored. The label of a drop-down works as well and
  // switches the whole menu.
  auto it = impl_->actions.find(label);
  if (it != impl_->actions.end()) it->second->setEnabled(enabled);
}

bool Frame::isItemEnabled(const std::string& label) const {
  auto it = impl_->actions.find(label);
  return it != impl_->actions.end() && it->second->isEnabled();
}

void Frame::setStatusText(int zone, const std::string& utf8) {
  if (zone >= 0 && zone < static_cast<int>(impl_->zones.size())) impl_->zones[zone]->setText(toQt(utf8));
}

std::string Frame::statusText(int zone) const {
  if (zone < 0 || zone >= static_cast<int>(impl_->zones.size())) return "";
  return fromQt(impl_->zones[zone]->text());
}

int Frame::fieldOf(const std::string& label) const {
  auto it = impl_->fields.find(label);
  return it == impl_->fields.end() ? 0 : it->second;
}

// The frame's place is its client area's (frame-exclusive) position, read
// and set alike, so a window manager's decorations never make a saved place
// creep from run to run.
WindowGeometry Frame::geometry() const {
  const DialogUnits du = DialogUnits::forWindowFont();
  QMainWindow* w = impl_->window;
  WindowGeometry g;
  // For a maximised or minimised frame the place it will be restored to is reported, so saving it
  // does not store the full-screen size.
  const QRect normal = w->isMaximized() || w->isMinimized() ? w->normalGeometry() : w->geometry();
  const QRect r = normal.isValid() ? normal : w->geometry();
  g.x = du.toUnitsX(r.x());
  g.y = du.toUnitsY(r.y());
  g.width = du.toUnitsX(r.width());
  g.height = du.toUnitsY(r.height());
  g.maximised = w->isMaximized();
  g.minimised = w->isMinimized();
  g.resizable = true;
  return g;
}

namespace {

// The screens' available area around a point: the screen holding it, else
// the primary screen.
QRect roomAround(const QPoint& p) {
  // With no screen at all the result is an invalid rectangle, which the callers test before moving
  // the frame.
  if (QScreen* s = QGuiApplication::screenAt(p)) return s->availableGeometry();
  if (QScreen* s = QGuiApplication::primaryScreen()) return s->availableGeometry();
  return {};
}

}  // namespace

void Frame::setPosition(int x, int y) {
  const DialogUnits du = DialogUnits::forWindowFont();
  QMainWindow* w = impl_->window;
  QRect r(QPoint(du.toPixelsX(x), du.toPixelsY(y)), w->geometry().size());
  // A place off every screen is brought back on the nearest one.
  QRect room = roomAround(r.topLeft());
  if (room.isValid()) r = internal::placeOnScreen(r, room);
  w->setGeometry(r);
}

void Frame::setSize(int width, int height) {
  const DialogUnits du = DialogUnits::forWindowFont();
  QMainWindow* w = impl_->window;
  // Never below the designed size, never beyond the screen it is on.
  QSize s(std::max(du.toPixelsX(width), du.toPixelsX(impl_->def.width)),
          std::max(du.toPixelsY(height), du.toPixelsY(impl_->def.height)));
  QRect r(w->geometry().topLeft(), s);
  QRect room = roomAround(r.topLeft());
  if (room.isValid()) {
    // The designed size is applied last and so wins over the screen. With a designed width of 465
    // pixels and a room 400 wide, the width is first cut to 400 and then raised to 465 again.
    r.setSize(r.size().boundedTo(room.size()).expandedTo(QSize(du.toPixelsX(impl_->def.width),
                                                               du.toPixelsY(impl_->def.height))));
    r = internal::placeOnScreen(r, room);
  }
  w->setGeometry(r);
}

// Showing the window maximised makes it visible but leaves the state as it was; show() is still
// what opens the frame. Passing false also restores a minimised frame, and does nothing to a
// normal one.
void Frame::setMaximised(bool maximised) {
  if (maximised) {
    impl_->window->showMaximized();
  } else if (impl_->window->isMaximized() || impl_->window->isMinimized()) {
    impl_->window->showNormal();
  }
}

QMainWindow* Frame::widget() const { return impl_->window; }

namespace internal {

QRect placeOnScreen(const QRect& rect, const QRect& room) {
  if (!room.isValid()) return rect;
  // Enough of the title strip to grab: 40 pixels wide (or the whole width
  // of a narrower window) and its top within the room.
  const QRect strip(rect.left(), rect.top(), rect.width(), 20);
  const QRect seen = strip.intersected(room);
  // A window that can still be grabbed stays where it is, even if partly off the screen. In a room
  // of 1920 by 1040 at the origin, an 800 by 600 window at (1800,100) shows 120 pixels and is
  // kept; at (1900,100) it shows 20 and is moved to (1120,100).
  if (rect.top() >= room.top() && seen.width() >= std::min(40, rect.width()) && seen.height() > 0) return rect;
  QRect r = rect;
  if (r.right() > room.right()) r.moveRight(room.right());
  if (r.bottom() > room.bottom()) r.moveBottom(room.bottom());
  // Left and top are corrected last, so a window larger than the room ends up with its top left
  // corner visible.
  if (r.left() < room.left()) r.moveLeft(room.left());
  if (r.top() < room.top()) r.moveTop(room.top());
  return r;
}

QMainWindow* frameWidget() { return g_frame ? g_frame->widget() : nullptr; }

QMdiArea* frameMdiArea() {
  QMainWindow* w = frameWidget();
  return w ? qobject_cast<QMdiArea*>(w->centralWidget()) : nullptr;
}

// False before show() as well as during closing, so child windows are accepted only between the
// two.
bool frameAcceptsWindows() { return g_frame != nullptr && g_frame->state() == Frame::State::kOpen; }

// Writes to the zone that the menu hints also use, so the latest text replaces the earlier one.
// Without a frame the call does nothing.
void setFrameHint(const QString& text) {
  if (g_frame) g_frame->setStatusText(0, fromQt(text));
}

}  // namespace internal
}  // namespace kalvo::gui
