// The form widget: the window's client area at work. It places the
// controls (the resizer), shows and hides them, and turns the user's keys,
// wheel, right button and focus changes into the window's events and
// pop-up menus.
//
// Keys on a list (paged or not):
//   Enter          presses the default button
//   Ctrl+Enter     kKey kCtrlEnter        Insert / Delete  kKey kInsert / kDelete
//   Menu key, Shift+F10   the pop-up at the highlighted row
//   a character    kKey kChar (the step locator)
//   paged only: Up, Down, PageUp, PageDown, Home, End and the wheel are kKey
//   (the procedure scrolls); the scroll bar's steps are kKey too, its thumb
//   kScroll.
// Ctrl+' (the ditto key) is known by the key's place, not its character, so
// it also works with a Russian-only layout.
//
// Thread rules: GUI thread only.
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QHeaderView>
#include <QTimer>
#include <QToolTip>

#include "platform/gui/window_impl.h"
#include "platform/gui/window_internal.h"

namespace kalvo::gui {

using internal::fromQt;
using internal::toQt;

namespace {

QPointer<QMenu> g_popup;  // GUI thread only (window_internal.h, invariant 1)

// The key that carries the apostrophe on a US layout: X11 key code 48
// (evdev), and on the Russian layout the letter Э stands on it.
constexpr quint32 kApostropheKeyCode = 48;

bool isDittoKey(const QKeyEvent* e) {
  const auto mods = e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
  if (mods != Qt::ControlModifier) return false;
  if (e->key() == Qt::Key_Apostrophe) return true;
  if (e->key() == 0x042D || e->key() == 0x044D) return true;  // Э, э
  return e->nativeScanCode() == kApostropheKeyCode &&
         QGuiApplication::platformName() == QLatin1String("xcb");
}

bool isPopupKey(const QKeyEvent* e) {
  const auto mods = e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
  if (e->key() == Qt::Key_Menu && mods == Qt::NoModifier) return true;
  return e->key() == Qt::Key_F10 && mods == Qt::ShiftModifier;
}

}  // namespace

void FormWidget::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  auto d = impl_.lock();
  if (!d) return;
  d->layout();
  if (d->opened && size() != d->lastReportedSize) {
    d->lastReportedSize = size();
    d->push(Event{EventKind::kResized});
  }
}

bool FormWidget::eventFilter(QObject* watched, QEvent* e) {
  auto* w = qobject_cast<QWidget*>(watched);
  auto d = impl_.lock();
  if (w == nullptr || !d) return false;
  const std::string label = fromQt(w->property("kalvoLabel").toString());
  ControlInfo* c = d->find(label);
  if (c == nullptr) return false;
  if (c->def->kind == ControlKind::kTab) {
    // The sheet moved or resized its page: its controls follow.
    if (e->type() == QEvent::Move || e->type() == QEvent::Resize || e->type() == QEvent::Show) d->layout();
    return false;
  }
  const bool paged = c->def->kind == ControlKind::kList && (c->def->flags & kPagedList);
  switch (e->type()) {
    case QEvent::KeyPress:
      if (w == c->scroll) return false;  // the scroll bar's own keys: its actions
      return d->handleKey(*c, static_cast<QKeyEvent*>(e));
    case QEvent::FocusIn:
      if (!c->def->hint.empty()) internal::setFrameHint(toQt(c->def->hint));
      break;
    case QEvent::FocusOut:
      if (!c->def->hint.empty()) internal::setFrameHint(QString());
      if (c->def->kind == ControlKind::kMemo && !d->programmatic) d->push(Event{EventKind::kAccepted, label});
      break;
    case QEvent::MouseButtonRelease: {
      auto* me = static_cast<QMouseEvent*>(e);
      if (c->def->kind == ControlKind::kList && me->button() == Qt::RightButton && w != c->scroll) {
        auto* view = static_cast<QTableView*>(c->widget);
        const QModelIndex idx = view->indexAt(me->position().toPoint());
        if (idx.isValid() && idx.row() != view->currentIndex().row()) {
          view->selectRow(idx.row());  // the user's own selection: reported
        }
        d->showPopup(*c, me->globalPosition().toPoint());
        return true;
      }
      break;
    }
    case QEvent::Wheel: {
      if (paged) {
        auto* we = static_cast<QWheelEvent*>(e);
        const int dy = we->angleDelta().y();
        if (dy != 0) d->push(Event{EventKind::kKey, label, 0, dy > 0 ? Key::kUp : Key::kDown});
        return true;
      }
      break;
    }
    default:
      break;
  }
  return false;
}

bool Window::Impl::effectiveVisible(const ControlInfo& c) const {
  // Hidden tab pages and groups hide their children themselves (Qt
  // parents); a control is shown unless it or a container of it was hidden
  // by the procedure or the definition.
  if (c.userHidden) return false;
  if (c.parent.empty()) return true;
  auto it = controls.find(c.parent);
  if (it == controls.end()) return true;
  return effectiveVisible(it->second);
}

void Window::Impl::applyVisibility() {
  for (const std::string& label : order) {
    ControlInfo& c = controls[label];
    if (c.def->kind == ControlKind::kTab) {
      auto s = controls.find(c.parent);
      if (s != controls.end() && c.tabIndex >= 0) {
        static_cast<QTabWidget*>(s->second.widget)->setTabVisible(c.tabIndex, !c.userHidden);
      }
      continue;
    }
    const bool v = effectiveVisible(c);
    c.widget->setVisible(v);
    if (c.scroll) c.scroll->setVisible(v);
  }
}

void Window::Impl::layout() {
  if (!form) return;
  // Placing a sheet may move its pages, which asks for a layout again (the
  // page filter): that one runs once this one is done.
  if (inLayout) {
    layoutAgain = true;
    return;
  }
  inLayout = true;
  for (int pass = 0; pass < 4; ++pass) {
    layoutAgain = false;
    layoutOnce();
    if (!layoutAgain) break;
  }
  inLayout = false;
}

void Window::Impl::layoutOnce() {
  const QSize now = form->size();
  const double sx = designedPx.width() > 0 ? std::max(1.0, double(now.width()) / designedPx.width()) : 1.0;
  const double sy = designedPx.height() > 0 ? std::max(1.0, double(now.height()) / designedPx.height()) : 1.0;
  // Window order: a container is placed before what it holds, so mapping
  // from the form into the container uses its new place.
  for (const std::string& label : order) {
    ControlInfo& c = controls[label];
    if (c.def->kind == ControlKind::kTab) continue;
    const QRect d = c.designed;
    const int x = static_cast<int>(d.x() * sx);
    const int y = static_cast<int>(d.y() * sy);
    int w = d.width();
    int h = d.height();
    switch (c.def->kind) {
      case ControlKind::kList:
      case ControlKind::kSheet:
      case ControlKind::kGroup:
      case ControlKind::kOption:
      case ControlKind::kMemo:
        // Grow with the window: keep the right and bottom edges proportional.
        w = static_cast<int>((d.x() + d.width()) * sx) - x;
        h = static_cast<int>((d.y() + d.height()) * sy) - y;
        break;
      case ControlKind::kEntry:
        w = static_cast<int>((d.x() + d.width()) * sx) - x;
        break;
      default:
        break;
    }
    QWidget* parent = c.widget->parentWidget();
    const QPoint at = parent == form.data() ? QPoint(x, y) : parent->mapFrom(form.data(), QPoint(x, y));
    if (c.scroll) {
      const int sbw = c.scroll->sizeHint().width();
      c.widget->setGeometry(at.x(), at.y(), std::max(1, w - sbw), h);
      c.scroll->setGeometry(at.x() + w - sbw, at.y(), sbw, h);
    } else {
      c.widget->setGeometry(at.x(), at.y(), w, h);
    }
  }
}

void Window::Impl::pressDefault() {
  ControlInfo* b = find(defaultButton);
  if (b && b->widget->isEnabled() && b->widget->isVisible()) static_cast<QPushButton*>(b->widget)->click();
}

bool Window::Impl::handleKey(ControlInfo& c, QKeyEvent* e) {
  const ControlKind kind = c.def->kind;
  const auto mods = e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
  const int key = e->key();
  const std::string& label = c.def->label;
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  if (isDittoKey(e)) {
    push(Event{EventKind::kKey, label, 0, Key::kDitto});
    return true;
  }
  if (kind == ControlKind::kList) {
    const bool paged = (c.def->flags & kPagedList) != 0;
    if (isPopupKey(e)) {
      showPopupAtRow(c);
      return true;
    }
    if (enter && mods == Qt::ControlModifier) {
      push(Event{EventKind::kKey, label, 0, Key::kCtrlEnter});
      return true;
    }
    if (enter && mods == Qt::NoModifier) {
      pressDefault();
      return true;
    }
    if (key == Qt::Key_Insert && mods == Qt::NoModifier) {
      push(Event{EventKind::kKey, label, 0, Key::kInsert});
      return true;
    }
    if (key == Qt::Key_Delete && mods == Qt::NoModifier) {
      push(Event{EventKind::kKey, label, 0, Key::kDelete});
      return true;
    }
    if (paged) {
      Key k = Key::kNone;
      switch (key) {
        case Qt::Key_Up: k = Key::kUp; break;
        case Qt::Key_Down: k = Key::kDown; break;
        case Qt::Key_PageUp: k = Key::kPageUp; break;
        case Qt::Key_PageDown: k = Key::kPageDown; break;
        case Qt::Key_Home: k = Key::kHome; break;
        case Qt::Key_End: k = Key::kEnd; break;
        default: break;
      }
      if (k != Key::kNone) {
        push(Event{EventKind::kKey, label, 0, k});
        return true;
      }
    }
    const QString text = e->text();
    if (!text.isEmpty() && text.at(0).isPrint() && !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
      push(Event{EventKind::kKey, label, 0, Key::kChar, fromQt(text)});
      return true;
    }
    return false;
  }
  if (enter && mods == Qt::NoModifier) {
    if (kind == ControlKind::kMemo) return false;  // a new line
    if (kind == ControlKind::kButton) {
      static_cast<QPushButton*>(c.widget)->click();
      return true;
    }
    if (kind == ControlKind::kEntry) {
      auto* edit = static_cast<QLineEdit*>(c.widget);
      if (edit->text() != c.lastAccepted) {
        if (auto pic = parsePicture(c.def->picture)) {
          const std::string why = refusalReason(*pic, internal::qtToAnsi(edit->text()));
          if (!why.empty()) {
            refuseEntry(c, toQt(why));
            return true;  // the default button waits for a valid text
          }
        }
        c.lastAccepted = edit->text();
        push(Event{EventKind::kAccepted, label});
      }
    }
    pressDefault();
    return true;
  }
  return false;
}

void Window::Impl::refuseEntry(ControlInfo& c, const QString& reason) {
  QWidget* w = c.widget;
  w->setToolTip(reason);
  internal::setFrameHint(reason);
  QToolTip::showText(w->mapToGlobal(QPoint(0, w->height())), reason, w);
  // Focus stays on the field (also when the refusal came from leaving it).
  QTimer::singleShot(0, w, [w] {
    w->setFocus(Qt::OtherFocusReason);
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
  });
  w->setProperty("kalvoRefused", reason);
}

void Window::Impl::showPopup(ControlInfo& c, const QPoint& global) {
  if (c.def->popup.empty()) return;
  if (g_popup) g_popup->close();
  auto* menu = new QMenu(form);
  menu->setObjectName(toQt(c.def->label + ":POPUP"));
  menu->setTitle(c.widget->accessibleName());
  menu->setAccessibleName(c.widget->accessibleName());
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const std::string label = c.def->label;
  ImplRef self = weak_from_this();
  for (const PopupItemDef& item : c.def->popup) {
    QAction* a = menu->addAction(toQt(item.text));
    if (!item.pressLabel.empty()) {
      ControlInfo* b = find(item.pressLabel);
      a->setEnabled(b != nullptr && b->widget->isEnabled());
      const std::string press = item.pressLabel;
      QObject::connect(a, &QAction::triggered, menu, [self, press] {
        auto d = self.lock();
        if (!d) return;
        ControlInfo* btn = d->find(press);
        if (btn && btn->widget->isEnabled()) static_cast<QPushButton*>(btn->widget)->click();
      });
    } else {
      const int id = item.id;
      QObject::connect(a, &QAction::triggered, menu, [self, label, id] {
        if (auto d = self.lock()) d->push(Event{EventKind::kMenuChoice, label, 0, Key::kNone, "", id});
      });
    }
  }
  g_popup = menu;
  menu->popup(global);  // no nested event loop
  if (!menu->actions().isEmpty()) menu->setActiveAction(menu->actions().first());
}

void Window::Impl::showPopupAtRow(ControlInfo& c) {
  auto* view = qobject_cast<QTableView*>(c.widget);
  if (view == nullptr) return;
  QPoint at(view->viewport()->width() / 4, 0);
  const QModelIndex cur = view->currentIndex();
  if (cur.isValid()) {
    const QRect r = view->visualRect(cur);
    at = QPoint(std::max(0, r.left()) + 8, r.bottom());
  }
  showPopup(c, view->viewport()->mapToGlobal(at));
}

int Window::Impl::visibleRowsOf(const ControlInfo& c) const {
  auto* view = static_cast<QTableView*>(c.widget);
  const int rowHeight = view->verticalHeader()->defaultSectionSize();
  if (rowHeight <= 0) return 0;
  int h = view->viewport()->height();
  if (!view->isVisible()) {
    // Not laid out on screen yet: the view's height less its header.
    h = view->height() - view->horizontalHeader()->sizeHint().height() - 2 * view->frameWidth();
  }
  return std::max(0, h / rowHeight);
}

namespace internal {
QMenu* currentPopup() { return g_popup.data(); }
}  // namespace internal

}  // namespace kalvo::gui
