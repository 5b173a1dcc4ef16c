#include "platform/gui/window.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "platform/codepage.h"
#include "platform/gui/application.h"
#include "platform/gui/dialog_units.h"
#include "platform/gui/gui_internal.h"
#include "platform/gui/window_internal.h"

namespace kalvo::gui {

using internal::ansiToQt;
using internal::fromQt;
using internal::qtToAnsi;
using internal::toQt;

namespace {

QPointer<QMenu> g_popup;  // GUI thread only

bool isField(ControlKind k) {
  return k == ControlKind::kEntry || k == ControlKind::kMemo || k == ControlKind::kList ||
         k == ControlKind::kCheck || k == ControlKind::kText || k == ControlKind::kOption;
}

// ---- bound variables (procedure thread) ------------------------------------

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string trimBoth(std::string s) {
  s = trimRight(std::move(s));
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// The variable's value as text (ASCII digits for numbers, Windows-1251 bytes
// for texts, dd.mm.yyyy for dates).
std::string varToString(const VarRef& v) {
  return std::visit(
      [](auto&& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, FixedText>) {
          return trimRight(std::string(p.data, p.size));
        } else if constexpr (std::is_same_v<T, std::string*>) {
          return *p;
        } else if constexpr (std::is_same_v<T, Date*>) {
          return formatDate(Picture{Picture::Kind::kDate, 10, '.'}, *p);
        } else {
          return std::to_string(*p);
        }
      },
      v);
}

std::optional<uint64_t> varNumber(const VarRef& v) {
  return std::visit(
      [](auto&& p) -> std::optional<uint64_t> {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, FixedText> || std::is_same_v<T, std::string*> ||
                      std::is_same_v<T, Date*>) {
          return std::nullopt;
        } else {
          if (*p < 0) return 0;
          return static_cast<uint64_t>(*p);
        }
      },
      v);
}

// Stores a number; false when it does not fit the variable.
bool setVarNumber(const VarRef& v, uint64_t n) {
  return std::visit(
      [n](auto&& p) -> bool {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, FixedText> || std::is_same_v<T, std::string*>) {
          const std::string s = std::to_string(n);
          if constexpr (std::is_same_v<T, FixedText>) {
            if (s.size() > p.size) return false;
            std::fill(p.data, p.data + p.size, ' ');
            std::copy(s.begin(), s.end(), p.data);
          } else {
            *p = s;
          }
          return true;
        } else if constexpr (std::is_same_v<T, Date*>) {
          return false;
        } else {
          using V = std::remove_pointer_t<T>;
          if (n > static_cast<uint64_t>(std::numeric_limits<V>::max())) return false;
          *p = static_cast<V>(n);
          return true;
        }
      },
      v);
}

// Stores a Windows-1251 text, cut to the variable's size; false when cut.
bool setVarText(const VarRef& v, const std::string& ansi) {
  return std::visit(
      [&ansi](auto&& p) -> bool {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, FixedText>) {
          std::fill(p.data, p.data + p.size, ' ');
          const size_t n = std::min(ansi.size(), p.size);
          std::copy(ansi.begin(), ansi.begin() + static_cast<std::ptrdiff_t>(n), p.data);
          return n == ansi.size();
        } else if constexpr (std::is_same_v<T, std::string*>) {
          *p = ansi;
          return true;
        } else if constexpr (std::is_same_v<T, Date*>) {
          auto d = parseDate(Picture{Picture::Kind::kDate, 10, '.'}, ansi);
          *p = d.value_or(Date{});
          return d.has_value();
        } else {
          auto n = parseNumber(Picture{Picture::Kind::kNumber, 19, '.'}, ansi);
          if (!n || *n > static_cast<uint64_t>(std::numeric_limits<std::remove_pointer_t<T>>::max())) {
            return false;
          }
          *p = static_cast<std::remove_pointer_t<T>>(*n);
          return true;
        }
      },
      v);
}

Picture defaultPicture(const VarRef& v) {
  return std::visit(
      [](auto&& p) -> Picture {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, FixedText>) {
          return Picture{Picture::Kind::kText, static_cast<int>(std::max<size_t>(p.size, 1)), '.'};
        } else if constexpr (std::is_same_v<T, std::string*>) {
          return Picture{Picture::Kind::kText, 9999, '.'};
        } else if constexpr (std::is_same_v<T, Date*>) {
          return Picture{Picture::Kind::kDate, 10, '.'};
        } else {
          using V = std::remove_pointer_t<T>;
          return Picture{Picture::Kind::kNumber,
                         static_cast<int>(std::to_string(std::numeric_limits<V>::max()).size()), '.'};
        }
      },
      v);
}

// The text a picture shows for a variable (Windows-1251, blanks trimmed).
std::string formatVar(const VarRef& v, const Picture& pic) {
  switch (pic.kind) {
    case Picture::Kind::kNumber: {
      auto n = varNumber(v);
      if (!n) {
        auto parsed = parseNumber(Picture{Picture::Kind::kNumber, 19, '.'}, varToString(v));
        n = parsed.value_or(0);
      }
      return trimBoth(formatNumber(pic, *n));
    }
    case Picture::Kind::kDate:
      if (auto* d = std::get_if<Date*>(&v)) return formatDate(pic, **d);
      return varToString(v);
    case Picture::Kind::kText:
      return formatText(pic, varToString(v));
  }
  return "";
}

std::string formatCell(const Cell& c, const std::optional<Picture>& pic) {
  if (std::holds_alternative<std::monostate>(c)) return "";
  if (auto* n = std::get_if<int64_t>(&c)) {
    if (pic && pic->kind == Picture::Kind::kNumber && *n >= 0) {
      return trimBoth(formatNumber(*pic, static_cast<uint64_t>(*n)));
    }
    return std::to_string(*n);
  }
  if (auto* d = std::get_if<Date>(&c)) {
    return formatDate(pic && pic->kind == Picture::Kind::kDate ? *pic : Picture{Picture::Kind::kDate, 10, '.'}, *d);
  }
  const std::string& s = std::get<std::string>(c);
  if (pic && pic->kind == Picture::Kind::kText) return platform::ansiToUtf8(formatText(*pic, s));
  return platform::ansiToUtf8(trimRight(s));
}

// ---- widgets (GUI thread) --------------------------------------------------

class ListModel : public QAbstractTableModel {
 public:
  explicit ListModel(std::vector<ColumnDef> columns, QObject* parent)
      : QAbstractTableModel(parent), columns_(std::move(columns)) {}

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const auto& row = rows_[static_cast<size_t>(index.row())];
    const auto col = static_cast<size_t>(index.column());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
      return col < static_cast<size_t>(row.size()) ? row[static_cast<qsizetype>(col)] : QString();
    }
    if (role == Qt::TextAlignmentRole) return static_cast<int>(alignOf(columns_[col].align) | Qt::AlignVCenter);
    return {};
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) {
      return QAbstractTableModel::headerData(section, o, role);
    }
    const ColumnDef& c = columns_[static_cast<size_t>(section)];
    if (role == Qt::DisplayRole) {
      const QString h = toQt(c.header);
      return c.groupHeader.empty() ? QStringLiteral("\n") + h : toQt(c.groupHeader) + QStringLiteral("\n") + h;
    }
    if (role == internal::kColumnHeaderRole) return toQt(c.header);
    if (role == Qt::TextAlignmentRole) return static_cast<int>(alignOf(c.headerAlign) | Qt::AlignVCenter);
    return {};
  }
  void setRows(std::vector<QStringList> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  const std::vector<ColumnDef>& columns() const { return columns_; }

  static Qt::Alignment alignOf(Align a) {
    switch (a) {
      case Align::kLeft: return Qt::AlignLeft;
      case Align::kRight: return Qt::AlignRight;
      case Align::kCenter: return Qt::AlignHCenter;
    }
    return Qt::AlignLeft;
  }

 private:
  std::vector<ColumnDef> columns_;
  std::vector<QStringList> rows_;
};

// Paints a cell's text at its column's indent, without the view's own text
// margins, clipped rather than elided: the column widths are tight by design.
class IndentDelegate : public QStyledItemDelegate {
 public:
  IndentDelegate(std::vector<std::pair<Align, int>> indents, QObject* parent)
      : QStyledItemDelegate(parent), indents_(std::move(indents)) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    const QWidget* w = opt.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
    const auto col = static_cast<size_t>(index.column());
    Align align = Align::kLeft;
    int indent = 0;
    if (col < indents_.size()) std::tie(align, indent) = indents_[col];
    QRect r = opt.rect.adjusted(1, 0, -1, 0);
    if (align == Align::kLeft) r.adjust(indent, 0, 0, 0);
    if (align == Align::kRight) r.adjust(0, 0, -indent, 0);
    painter->save();
    painter->setClipRect(opt.rect);
    const bool selected = (opt.state & QStyle::State_Selected) != 0;
    painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(r, static_cast<int>(opt.displayAlignment), text);
    painter->restore();
  }

 private:
  std::vector<std::pair<Align, int>> indents_;
};

}  // namespace

// One control as built.
struct ControlInfo {
  const ControlDef* def = nullptr;
  QWidget* widget = nullptr;
  QRect designed;  // pixels in the client area; natural sizes filled in
  std::string parent;  // enclosing control's label ("" = the window)
  int tabIndex = -1;   // kTab: its index in the sheet
  bool userHidden = false;
  QButtonGroup* radios = nullptr;     // kOption
  std::vector<std::string> radioLabels;
  ListModel* model = nullptr;         // kList
  QScrollBar* scroll = nullptr;       // paged kList
  QString lastAccepted;               // kEntry: text at the last kAccepted
};

class FormWidget;

// A bound variable as the handle keeps it (procedure thread only).
struct Binding {
  std::string label;
  VarRef var;
  Picture picture;
  const ControlDef* def;  // into the handle's own definition
};

struct Window::Impl : internal::ClosableWindow {
  // Event queue: any thread, guarded by mu.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Event> queue;
  bool closed = false;  // guarded by mu: nextEvent answers kClosed

  std::atomic<int> state{static_cast<int>(State::kDefined)};
  std::thread::id owner;  // constant after construction
  std::vector<Binding> bindings;  // owner thread only

  // GUI thread only from here on.
  WindowDef def;
  QPointer<QWidget> top;  // the QMdiSubWindow or QDialog
  QPointer<FormWidget> form;
  std::map<std::string, ControlInfo> controls;
  std::vector<std::string> order;
  std::string defaultButton;
  WindowGeometry lastGeometry;  // written on the GUI thread before closed is set
  bool registered = false;
  bool allowClose = false;
  bool opened = false;
  bool programmatic = false;  // suppresses user events while we set widgets
  QSize lastReportedSize;
  QSize designedPx;

  void push(Event e) {
    std::lock_guard<std::mutex> lock(mu);
    if (closed) return;
    if (e.kind == EventKind::kResized && !queue.empty() && queue.back().kind == EventKind::kResized) return;
    queue.push_back(std::move(e));
    cv.notify_all();
  }
  void markClosed() {
    std::lock_guard<std::mutex> lock(mu);
    closed = true;
    queue.clear();
    cv.notify_all();
  }

  void closeByFrame() override;
  void build();
  void destroyWidgets();
  WindowGeometry computeGeometry() const;
  void layout();
  bool effectiveVisible(const ControlInfo& c) const;
  void applyVisibility();
  ControlInfo* find(const std::string& label) {
    auto it = controls.find(label);
    return it == controls.end() ? nullptr : &it->second;
  }
  void pressDefault();
  bool handleKey(ControlInfo& c, QKeyEvent* e);
  void showPopup(ControlInfo& c, const QPoint& global);
  int visibleRowsOf(const ControlInfo& c) const;
  void addControl(const ControlDef& d, const std::string& parent);
  void setAccessibleNames();
};

namespace {

std::vector<Window::Impl*>& openWindows() {
  static std::vector<Window::Impl*> list;  // GUI thread only; opening order
  return list;
}

}  // namespace

// The client area: places controls (the resizer) and routes their keys.
class FormWidget : public QWidget {
 public:
  explicit FormWidget(Window::Impl* impl) : impl_(impl) {}

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    impl_->layout();
    if (impl_->opened && size() != impl_->lastReportedSize) {
      impl_->lastReportedSize = size();
      impl_->push(Event{EventKind::kResized});
    }
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w == nullptr) return false;
    const std::string label = fromQt(w->property("kalvoLabel").toString());
    ControlInfo* c = impl_->find(label);
    if (c == nullptr) return false;
    switch (e->type()) {
      case QEvent::KeyPress:
        return impl_->handleKey(*c, static_cast<QKeyEvent*>(e));
      case QEvent::FocusIn:
        if (!c->def->hint.empty()) internal::setFrameHint(toQt(c->def->hint));
        break;
      case QEvent::FocusOut:
        if (!c->def->hint.empty()) internal::setFrameHint(QString());
        if (c->def->kind == ControlKind::kMemo && !impl_->programmatic) {
          impl_->push(Event{EventKind::kAccepted, label});
        }
        break;
      case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (c->def->kind == ControlKind::kList && me->button() == Qt::RightButton) {
          auto* view = static_cast<QTableView*>(c->widget);
          const QModelIndex idx = view->indexAt(me->position().toPoint());
          if (idx.isValid() && idx.row() != view->currentIndex().row()) {
            view->selectRow(idx.row());  // the user's own selection: reported
          }
          impl_->showPopup(*c, me->globalPosition().toPoint());
          return true;
        }
        break;
      }
      case QEvent::Wheel: {
        if (c->def->kind == ControlKind::kList && (c->def->flags & kPagedList)) {
          auto* we = static_cast<QWheelEvent*>(e);
          const int dy = we->angleDelta().y();
          if (dy != 0) impl_->push(Event{EventKind::kKey, label, 0, dy > 0 ? Key::kUp : Key::kDown});
          return true;
        }
        break;
      }
      default: break;
    }
    return false;
  }

 private:
  Window::Impl* impl_;
};

namespace {

// The close box of a window asks its procedure instead of closing; only the
// procedure's own close (allowClose) lets the window go.
void closeOrAsk(Window::Impl* impl, QCloseEvent* e) {
  if (impl->allowClose) {
    e->accept();
    return;
  }
  e->ignore();
  impl->push(Event{EventKind::kCloseRequested});
}

// The MDI child.
class ChildWindow : public QMdiSubWindow {
 public:
  explicit ChildWindow(Window::Impl* impl) : impl_(impl) {}

 protected:
  void closeEvent(QCloseEvent* e) override { closeOrAsk(impl_, e); }

 private:
  Window::Impl* impl_;
};

class ChildDialog : public QDialog {
 public:
  ChildDialog(Window::Impl* impl, QWidget* parent) : QDialog(parent), impl_(impl) {}
  void reject() override { impl_->push(Event{EventKind::kCloseRequested}); }

 protected:
  void closeEvent(QCloseEvent* e) override { closeOrAsk(impl_, e); }

 private:
  Window::Impl* impl_;
};

void applyRed(QWidget* w, bool red) {
  QPalette p = w->palette();
  const QColor color = red ? QColor(Qt::red) : QApplication::palette(w).color(QPalette::WindowText);
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::ButtonText, red ? QColor(Qt::red) : QApplication::palette(w).color(QPalette::ButtonText));
  p.setColor(QPalette::Text, red ? QColor(Qt::red) : QApplication::palette(w).color(QPalette::Text));
  w->setPalette(p);
  w->setProperty(internal::kRedProperty, red);
}

void applyBold(QWidget* w, bool bold) {
  QFont f = w->font();
  f.setBold(bold);
  w->setFont(f);
}

const ControlDef* findDef(const std::vector<ControlDef>& list, const std::string& label) {
  for (const ControlDef& c : list) {
    if (c.label == label) return &c;
    if (const ControlDef* d = findDef(c.children, label)) return d;
  }
  return nullptr;
}

void collectLabels(const std::vector<ControlDef>& list, std::vector<std::string>& out) {
  for (const ControlDef& c : list) {
    out.push_back(c.label);
    collectLabels(c.children, out);
  }
}

}  // namespace

void Window::Impl::addControl(const ControlDef& d, const std::string& parentLabel) {
  const DialogUnits du = DialogUnits::forWindowFont();
  FormWidget* f = form;
  ControlInfo info;
  info.def = &d;
  info.parent = parentLabel;
  info.userHidden = (d.flags & kHidden) != 0;
  QWidget* w = nullptr;
  const QString caption = toQt(d.caption);
  const std::string label = d.label;
  switch (d.kind) {
    case ControlKind::kPrompt: {
      auto* l = new QLabel(caption, f);
      w = l;
      break;
    }
    case ControlKind::kText: {
      auto* l = new QLabel(caption, f);
      if (d.flags & kMultiLine) l->setWordWrap(true);
      if (auto pic = parsePicture(d.picture); pic && pic->kind == Picture::Kind::kNumber) {
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      }
      w = l;
      break;
    }
    case ControlKind::kEntry: {
      auto* e = new QLineEdit(f);
      if (auto pic = parsePicture(d.picture)) {
        e->setMaxLength(pic->width);
        if (pic->kind == Picture::Kind::kNumber) {
          e->setAlignment(Qt::AlignRight);
          e->setValidator(new QRegularExpressionValidator(
              QRegularExpression(QStringLiteral("\\s*\\d{0,%1}\\s*").arg(pic->width)), e));
        } else if (pic->kind == Picture::Kind::kDate) {
          e->setValidator(new QRegularExpressionValidator(
              QRegularExpression(QStringLiteral("\\d{0,2}(\\%1\\d{0,2}(\\%1\\d{0,4})?)?").arg(QChar(pic->separator))),
              e));
        }
      }
      if (d.flags & kReadOnly) e->setReadOnly(true);
      QObject::connect(e, &QLineEdit::editingFinished, e, [this, label] {
        ControlInfo* c = find(label);
        if (c == nullptr || programmatic) return;
        auto* edit = static_cast<QLineEdit*>(c->widget);
        if (edit->text() == c->lastAccepted) return;
        c->lastAccepted = edit->text();
        push(Event{EventKind::kAccepted, label});
      });
      w = e;
      break;
    }
    case ControlKind::kMemo: {
      auto* m = new QPlainTextEdit(f);
      m->setTabChangesFocus(true);
      if (d.flags & kReadOnly) m->setReadOnly(true);
      if (d.maxLength > 0) {
        const int max = d.maxLength;
        QObject::connect(m, &QPlainTextEdit::textChanged, m, [m, max] {
          const QString t = m->toPlainText();
          if (t.size() <= max) return;
          QTextCursor cur = m->textCursor();
          const int pos = std::min<int>(cur.position(), max);
          m->setPlainText(t.left(max));
          cur = m->textCursor();
          cur.setPosition(pos);
          m->setTextCursor(cur);
        });
      }
      w = m;
      break;
    }
    case ControlKind::kButton: {
      auto* b = new QPushButton(caption, f);
      b->setAutoDefault(false);
      if (d.flags & kDefaultButton) {
        b->setDefault(true);
        defaultButton = label;
      }
      QObject::connect(b, &QPushButton::clicked, b, [this, label] { push(Event{EventKind::kPressed, label}); });
      w = b;
      break;
    }
    case ControlKind::kCheck: {
      auto* c = new QCheckBox(caption, f);
      QObject::connect(c, &QCheckBox::clicked, c, [this, label] {
        if (!programmatic) push(Event{EventKind::kAccepted, label});
      });
      w = c;
      break;
    }
    case ControlKind::kOption:
    case ControlKind::kGroup: {
      auto* g = new QGroupBox((d.flags & kNoFrame) ? QString() : caption, f);
      if (d.flags & kNoFrame) g->setFlat(true);
      w = g;
      if (d.kind == ControlKind::kOption) {
        info.radios = new QButtonGroup(f);
        info.radios->setExclusive(true);
      }
      break;
    }
    case ControlKind::kRadio: {
      auto* r = new QRadioButton(caption, f);
      const std::string option = parentLabel;
      QObject::connect(r, &QRadioButton::clicked, r, [this, option, label] {
        if (!programmatic) push(Event{EventKind::kAccepted, option, 0, Key::kNone, label});
      });
      if (ControlInfo* opt = find(parentLabel); opt && opt->radios) {
        opt->radios->addButton(r, static_cast<int>(opt->radioLabels.size()));
        opt->radioLabels.push_back(label);
      }
      w = r;
      break;
    }
    case ControlKind::kSheet: {
      auto* t = new QTabWidget(f);
      QObject::connect(t, &QTabWidget::currentChanged, t, [this, label](int index) {
        applyVisibility();
        if (programmatic) return;
        ControlInfo* s = find(label);
        std::string tab;
        if (s && index >= 0 && index < static_cast<int>(s->def->children.size())) {
          tab = s->def->children[static_cast<size_t>(index)].label;
        }
        push(Event{EventKind::kAccepted, label, 0, Key::kNone, tab});
      });
      w = t;
      break;
    }
    case ControlKind::kTab: {
      ControlInfo* sheet = find(parentLabel);
      auto* page = new QWidget;
      if (sheet && sheet->def->kind == ControlKind::kSheet) {
        auto* t = static_cast<QTabWidget*>(sheet->widget);
        info.tabIndex = t->addTab(page, caption);
      } else {
        page->setParent(f);
      }
      w = page;
      break;
    }
    case ControlKind::kList: {
      auto* view = new QTableView(f);
      std::vector<ColumnDef> cols = d.columns.empty() ? parseListFormat(d.format) : d.columns;
      std::vector<std::pair<Align, int>> indents;
      for (const ColumnDef& c : cols) indents.emplace_back(c.align, du.toPixelsX(c.indent));
      info.model = new ListModel(cols, view);
      view->setModel(info.model);
      view->setItemDelegate(new IndentDelegate(std::move(indents), view));
      view->setSelectionBehavior(QAbstractItemView::SelectRows);
      view->setSelectionMode(QAbstractItemView::SingleSelection);
      view->setEditTriggers(QAbstractItemView::NoEditTriggers);
      view->setTabKeyNavigation(false);
      view->verticalHeader()->hide();
      view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
      view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
      view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
      view->horizontalHeader()->setHighlightSections(false);
      view->horizontalHeader()->setStretchLastSection(false);
      for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
        view->setColumnWidth(i, du.toPixelsX(cols[static_cast<size_t>(i)].width));
      }
      view->setWordWrap(false);
      view->viewport()->setProperty("kalvoLabel", toQt(label));
      view->viewport()->installEventFilter(f);
      QObject::connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, view,
                       [this, label](const QModelIndex& cur, const QModelIndex&) {
                         if (programmatic) return;
                         push(Event{EventKind::kSelectionChanged, label, cur.isValid() ? cur.row() + 1 : 0});
                       });
      QObject::connect(view, &QTableView::doubleClicked, view, [this, label](const QModelIndex& idx) {
        if (idx.isValid()) push(Event{EventKind::kDoubleClick, label, idx.row() + 1});
      });
      if (d.flags & kPagedList) {
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* sb = new QScrollBar(Qt::Vertical, f);
        sb->setObjectName(toQt(label + ":SCROLL"));
        sb->setRange(0, 100);
        QObject::connect(sb, &QScrollBar::actionTriggered, sb, [this, label, sb](int action) {
          Key k = Key::kNone;
          switch (action) {
            case QAbstractSlider::SliderSingleStepAdd: k = Key::kDown; break;
            case QAbstractSlider::SliderSingleStepSub: k = Key::kUp; break;
            case QAbstractSlider::SliderPageStepAdd: k = Key::kPageDown; break;
            case QAbstractSlider::SliderPageStepSub: k = Key::kPageUp; break;
            case QAbstractSlider::SliderToMinimum: k = Key::kHome; break;
            case QAbstractSlider::SliderToMaximum: k = Key::kEnd; break;
            default: break;
          }
          if (k != Key::kNone) push(Event{EventKind::kKey, label, 0, k});
          (void)sb;
        });
        QObject::connect(sb, &QScrollBar::sliderReleased, sb, [this, label, sb] {
          push(Event{EventKind::kScroll, label, 0, Key::kNone, "", sb->sliderPosition()});
        });
        info.scroll = sb;
      }
      w = view;
      break;
    }
  }
  w->setObjectName(toQt(label));
  w->setProperty("kalvoLabel", toQt(label));
  w->setProperty(internal::kKindProperty, static_cast<int>(d.kind));
  if (!d.caption.empty()) w->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
  if (d.flags & kBold) applyBold(w, true);
  if (d.flags & kRed) applyRed(w, true);
  if (d.flags & kDisabled) w->setEnabled(false);
  if (d.kind != ControlKind::kTab) w->installEventFilter(f);

  // Designed rectangle; 0 means the natural size.
  QRect r = du.toPixels(d.at.x, d.at.y, d.at.width, d.at.height);
  if (d.kind != ControlKind::kTab) {
    const QSize hint = w->sizeHint();
    if (d.at.width <= 0) r.setWidth(hint.width());
    if (d.at.height <= 0) r.setHeight(hint.height());
  }
  info.designed = r;
  info.widget = w;
  controls[label] = info;
  order.push_back(label);

  for (const ControlDef& child : d.children) addControl(child, label);
}

void Window::Impl::setAccessibleNames() {
  // Fields without a caption of their own: their ":PROMPT", else the prompt
  // before them in the same container, else their container's caption.
  std::map<std::string, std::string> lastPrompt;  // container -> prompt text
  for (const std::string& label : order) {
    ControlInfo& c = controls[label];
    const ControlDef& d = *c.def;
    if (d.kind == ControlKind::kPrompt) {
      lastPrompt[c.parent] = d.caption;
      continue;
    }
    if (!isField(d.kind) || !d.caption.empty()) continue;
    std::string name;
    if (ControlInfo* p = find(label + ":PROMPT")) {
      name = p->def->caption;
      if (auto* l = qobject_cast<QLabel*>(p->widget)) l->setBuddy(c.widget);
    } else if (auto it = lastPrompt.find(c.parent); it != lastPrompt.end()) {
      name = it->second;
    } else if (ControlInfo* g = find(c.parent)) {
      name = g->def->caption;
    }
    c.widget->setAccessibleName(toQt(name).remove(QLatin1Char('&')));
  }
}

void Window::Impl::build() {
  const DialogUnits du = DialogUnits::forWindowFont();
  designedPx = QSize(du.toPixelsX(def.width), du.toPixelsY(def.height));
  auto* f = new FormWidget(this);
  f->setObjectName(toQt(def.procedure + ":CLIENT"));
  f->setFont(windowFont());
  form = f;
  programmatic = true;  // building reports nothing as the user's doing
  for (const ControlDef& c : def.controls) addControl(c, "");
  programmatic = false;
  setAccessibleNames();
  // Later controls are above earlier ones (a list above its sheet); window
  // order is the Tab order.
  QWidget* prev = nullptr;
  for (const std::string& label : order) {
    ControlInfo& c = controls[label];
    if (c.def->kind == ControlKind::kTab) continue;
    c.widget->raise();
    if (c.scroll) c.scroll->raise();
    if (c.widget->focusPolicy() != Qt::NoFocus) {
      if (prev) QWidget::setTabOrder(prev, c.widget);
      prev = c.widget;
    }
  }
  const bool resizable = (def.flags & kResizable) != 0;
  if (resizable) {
    f->setMinimumSize(designedPx);
  } else {
    f->setFixedSize(designedPx);
  }
  f->resize(designedPx);
  layout();
}

bool Window::Impl::effectiveVisible(const ControlInfo& c) const {
  if (c.userHidden) return false;
  if (c.parent.empty()) return true;
  auto it = controls.find(c.parent);
  if (it == controls.end()) return true;
  const ControlInfo& p = it->second;
  if (p.def->kind == ControlKind::kTab) {
    auto s = controls.find(p.parent);
    if (s != controls.end() && s->second.def->kind == ControlKind::kSheet) {
      auto* t = static_cast<QTabWidget*>(s->second.widget);
      if (t->currentIndex() != p.tabIndex) return false;
      return effectiveVisible(s->second);
    }
  }
  return effectiveVisible(p);
}

void Window::Impl::applyVisibility() {
  for (auto& [label, c] : controls) {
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
  const QSize now = form->size();
  const double sx = designedPx.width() > 0 ? std::max(1.0, double(now.width()) / designedPx.width()) : 1.0;
  const double sy = designedPx.height() > 0 ? std::max(1.0, double(now.height()) / designedPx.height()) : 1.0;
  for (auto& [label, c] : controls) {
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
      default: break;
    }
    if (c.scroll) {
      const int sbw = c.scroll->sizeHint().width();
      c.widget->setGeometry(x, y, std::max(1, w - sbw), h);
      c.scroll->setGeometry(x + w - sbw, y, sbw, h);
    } else {
      c.widget->setGeometry(x, y, w, h);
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
  if (key == Qt::Key_Apostrophe && mods == Qt::ControlModifier) {
    push(Event{EventKind::kKey, label, 0, Key::kDitto});
    return true;
  }
  if (kind == ControlKind::kList) {
    const bool paged = (c.def->flags & kPagedList) != 0;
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
        c.lastAccepted = edit->text();
        push(Event{EventKind::kAccepted, label});
      }
    }
    pressDefault();
    return true;
  }
  return false;
}

void Window::Impl::showPopup(ControlInfo& c, const QPoint& global) {
  if (c.def->popup.empty()) return;
  if (g_popup) g_popup->close();
  auto* menu = new QMenu(form);
  menu->setObjectName(toQt(c.def->label + ":POPUP"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const std::string label = c.def->label;
  for (const PopupItemDef& item : c.def->popup) {
    QAction* a = menu->addAction(toQt(item.text));
    if (!item.pressLabel.empty()) {
      ControlInfo* b = find(item.pressLabel);
      a->setEnabled(b != nullptr && b->widget->isEnabled());
      const std::string press = item.pressLabel;
      QObject::connect(a, &QAction::triggered, menu, [this, press] {
        ControlInfo* btn = find(press);
        if (btn && btn->widget->isEnabled()) static_cast<QPushButton*>(btn->widget)->click();
      });
    } else {
      const int id = item.id;
      QObject::connect(a, &QAction::triggered, menu, [this, label, id] {
        push(Event{EventKind::kMenuChoice, label, 0, Key::kNone, "", id});
      });
    }
  }
  g_popup = menu;
  menu->popup(global);  // no nested event loop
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

WindowGeometry Window::Impl::computeGeometry() const {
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
      client = normal.size() - (top->size() - form->size());
    }
  }
  g.x = du.toUnitsX(pos.x());
  g.y = du.toUnitsY(pos.y());
  g.width = du.toUnitsX(client.width());
  g.height = du.toUnitsY(client.height());
  return g;
}

void Window::Impl::destroyWidgets() {
  if (g_popup && form && g_popup->parent() == form) g_popup->close();
  allowClose = true;
  if (top) {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(top.data())) {
      if (QMdiArea* area = sub->mdiArea()) area->removeSubWindow(sub);
    }
    delete top.data();
  }
  controls.clear();
  order.clear();
}

void Window::Impl::closeByFrame() {
  lastGeometry = computeGeometry();
  allowClose = true;
  if (top) top->hide();
  internal::unregisterWindow(this);
  registered = false;
  auto& list = openWindows();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  state = static_cast<int>(State::kClosed);
  {
    std::lock_guard<std::mutex> lock(mu);
    queue.clear();
    queue.push_back(Event{EventKind::kClosed});
    closed = true;
    cv.notify_all();
  }
}

// ---- Window -----------------------------------------------------------------

Window::Window(WindowDef def) : def_(std::move(def)), impl_(std::make_shared<Impl>()) {
  impl_->owner = std::this_thread::get_id();
  impl_->def = def_;
}

Window::~Window() { close(); }

Window::State Window::state() const { return static_cast<State>(impl_->state.load()); }

int Window::open() {
  if (state() != State::kDefined) return state() == State::kOpen ? 0 : kFrameClosing;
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
    d->build();
    const uint32_t flags = d->def.flags;
    const bool resizable = (flags & kResizable) != 0;
    Qt::WindowFlags wf = Qt::WindowTitleHint | Qt::CustomizeWindowHint;
    if (flags & kSystemMenu) wf |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (flags & kMaximizeBox) wf |= Qt::WindowMaximizeButtonHint;
    if (flags & kMinimizeBox) wf |= Qt::WindowMinimizeButtonHint;
    if (flags & kModalDialog) {
      auto* dialog = new ChildDialog(d, internal::frameWidget());
      dialog->setWindowFlags(Qt::Dialog | wf);
      auto* lay = new QVBoxLayout(dialog);
      lay->setContentsMargins(0, 0, 0, 0);
      lay->addWidget(d->form);
      if (!resizable) lay->setSizeConstraint(QLayout::SetFixedSize);
      dialog->setWindowModality(Qt::WindowModal);
      d->top = dialog;
    } else {
      auto* sub = new ChildWindow(d);
      sub->setWidget(d->form);
      sub->setWindowFlags(Qt::SubWindow | wf);
      sub->setOption(QMdiSubWindow::RubberBandResize, false);
      area->addSubWindow(sub);
      d->top = sub;
    }
    d->top->setObjectName(toQt(d->def.procedure));
    d->top->setWindowTitle(toQt(d->def.caption));
    d->top->setAttribute(Qt::WA_DeleteOnClose, false);
    d->top->adjustSize();
    if (!resizable) {
      d->top->setFixedSize(d->top->size());
    } else {
      // The resizer: the frame around the client never shrinks it below its
      // designed size.
      d->top->setMinimumSize(d->designedPx + (d->top->size() - d->form->size()));
    }
    // Thread-modal: the thread's other windows wait while this one is open.
    for (Impl* other : openWindows()) {
      if (other->owner == d->owner && other->form) other->form->setEnabled(false);
    }
    openWindows().push_back(d);
    internal::registerWindow(d);
    d->registered = true;
    d->applyVisibility();
    d->top->show();
    if (auto* sub = qobject_cast<QMdiSubWindow*>(d->top.data())) area->setActiveSubWindow(sub);
    d->lastReportedSize = d->form->size();
    d->opened = true;
    d->state = static_cast<int>(State::kOpen);
    rc = 0;
  });
  if (rc != 0) {
    impl_->state = static_cast<int>(State::kClosed);
    impl_->markClosed();
  }
  return rc;
}

void Window::close() {
  Impl* d = impl_.get();
  if (state() == State::kDefined) {
    d->state = static_cast<int>(State::kClosed);
    d->markClosed();
    return;
  }
  const bool wasOpen = state() == State::kOpen;
  internal::runOnGui([d, wasOpen] {
    if (wasOpen) d->lastGeometry = d->computeGeometry();
    if (d->registered) {
      internal::unregisterWindow(d);
      d->registered = false;
    }
    auto& list = openWindows();
    list.erase(std::remove(list.begin(), list.end(), d), list.end());
    d->destroyWidgets();
    // The window below this one on the same thread takes over.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if ((*it)->owner == d->owner) {
        if ((*it)->form) (*it)->form->setEnabled(true);
        break;
      }
    }
    d->state = static_cast<int>(State::kClosed);
  });
  d->state = static_cast<int>(State::kClosed);
  d->markClosed();
}

Event Window::nextEvent() {
  Impl* d = impl_.get();
  if (isGuiThread()) {
    // Waiting here would stop the very thread that delivers events.
    std::lock_guard<std::mutex> lock(d->mu);
    if (!d->closed && !d->queue.empty()) {
      Event e = std::move(d->queue.front());
      d->queue.pop_front();
      return e;
    }
    return Event{EventKind::kClosed};
  }
  std::unique_lock<std::mutex> lock(d->mu);
  d->cv.wait(lock, [d] { return d->closed || !d->queue.empty(); });
  if (!d->queue.empty() && d->queue.front().kind == EventKind::kClosed) {
    d->queue.clear();
    return Event{EventKind::kClosed};
  }
  if (d->closed) return Event{EventKind::kClosed};
  Event e = std::move(d->queue.front());
  d->queue.pop_front();
  return e;
}

void Window::post(Event e) { impl_->push(std::move(e)); }

// ---- bound variables ----------------------------------------------------------

// What display sends to one control (formatted on the procedure thread).
struct ShownValue {
  std::string label;
  ControlKind kind;
  QString text;
  bool checked = false;
};

void Window::bind(const std::string& label, VarRef var, std::string picture) {
  const ControlDef* d = findDef(def_.controls, label);
  if (d == nullptr) return;
  std::string pictureText = picture.empty() ? d->picture : picture;
  Picture pic = parsePicture(pictureText).value_or(defaultPicture(var));
  auto& b = impl_->bindings;
  for (Binding& existing : b) {
    if (existing.label == label) {
      existing = Binding{label, var, pic, d};
      return;
    }
  }
  b.push_back(Binding{label, var, pic, d});
}

static ShownValue showValue(const Binding& b) {
  ShownValue v{b.label, b.def->kind, {}, false};
  switch (b.def->kind) {
    case ControlKind::kCheck:
      v.checked = trimBoth(varToString(b.var)) == trimBoth(platform::utf8ToAnsi(b.def->value));
      break;
    case ControlKind::kOption:
      v.text = ansiToQt(trimBoth(varToString(b.var)));
      break;
    case ControlKind::kMemo:
      v.text = ansiToQt(varToString(b.var));
      break;
    default:
      v.text = ansiToQt(formatVar(b.var, b.picture));
      break;
  }
  return v;
}

static void applyShown(Window::Impl* d, const std::vector<ShownValue>& values) {
  d->programmatic = true;
  for (const ShownValue& v : values) {
    ControlInfo* c = d->find(v.label);
    if (c == nullptr) continue;
    switch (v.kind) {
      case ControlKind::kEntry: {
        auto* e = static_cast<QLineEdit*>(c->widget);
        e->setText(v.text);
        c->lastAccepted = v.text;
        break;
      }
      case ControlKind::kText:
      case ControlKind::kPrompt: static_cast<QLabel*>(c->widget)->setText(v.text); break;
      case ControlKind::kMemo: {
        auto* m = static_cast<QPlainTextEdit*>(c->widget);
        if (m->toPlainText() != v.text) m->setPlainText(v.text);
        break;
      }
      case ControlKind::kCheck: static_cast<QCheckBox*>(c->widget)->setChecked(v.checked); break;
      case ControlKind::kOption: {
        if (!c->radios) break;
        int chosen = -1;
        for (size_t i = 0; i < c->radioLabels.size(); ++i) {
          ControlInfo* r = d->find(c->radioLabels[i]);
          if (r && toQt(r->def->value) == v.text) chosen = static_cast<int>(i);
        }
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
}

void Window::display() {
  if (state() != State::kOpen) return;
  std::vector<ShownValue> values;
  for (const Binding& b : impl_->bindings) values.push_back(showValue(b));
  Impl* d = impl_.get();
  internal::runOnGui([d, &values] { applyShown(d, values); });
}

void Window::display(const std::string& label) {
  if (state() != State::kOpen) return;
  std::vector<ShownValue> values;
  for (const Binding& b : impl_->bindings) {
    if (b.label == label) values.push_back(showValue(b));
  }
  Impl* d = impl_.get();
  internal::runOnGui([d, &values] { applyShown(d, values); });
}

namespace {
struct TakenValue {
  bool present = false;
  QString text;
  bool checked = false;
  int radio = -1;
};
}  // namespace

static void updateBindings(Window& w, Window::Impl* d, std::vector<Binding*> bindings) {
  std::vector<TakenValue> taken(bindings.size());
  std::vector<std::string> radioValues(bindings.size());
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
              if (ControlInfo* r = d->find(c->radioLabels[static_cast<size_t>(t.radio)])) {
                radioValues[i] = r->def->value;
              }
            }
          }
          break;
        default: t.present = false; break;
      }
    }
  });
  for (size_t i = 0; i < bindings.size(); ++i) {
    const TakenValue& t = taken[i];
    Binding& b = *bindings[i];
    if (!t.present) continue;
    bool redisplay = false;
    switch (b.def->kind) {
      case ControlKind::kEntry: {
        const std::string ansi = qtToAnsi(t.text);
        switch (b.picture.kind) {
          case Picture::Kind::kNumber: {
            auto n = parseNumber(b.picture, ansi);
            if (!n || !setVarNumber(b.var, *n)) redisplay = true;
            break;
          }
          case Picture::Kind::kDate: {
            auto dt = parseDate(b.picture, ansi);
            if (auto* p = std::get_if<Date*>(&b.var)) {
              **p = dt.value_or(Date{});
            } else {
              setVarText(b.var, dt ? formatDate(b.picture, *dt) : std::string());
            }
            if (!dt) redisplay = true;
            break;
          }
          case Picture::Kind::kText: {
            std::string s = ansi.substr(0, static_cast<size_t>(b.picture.width));
            if (s.size() != ansi.size()) redisplay = true;
            if (!setVarText(b.var, s)) redisplay = true;
            break;
          }
        }
        break;
      }
      case ControlKind::kMemo: {
        std::string ansi = qtToAnsi(t.text);
        if (b.def->maxLength > 0 && ansi.size() > static_cast<size_t>(b.def->maxLength)) {
          ansi.resize(static_cast<size_t>(b.def->maxLength));
          redisplay = true;
        }
        if (!setVarText(b.var, ansi)) redisplay = true;
        break;
      }
      case ControlKind::kCheck:
        setVarText(b.var, platform::utf8ToAnsi(t.checked ? b.def->value : b.def->falseValue));
        break;
      case ControlKind::kOption:
        if (t.radio >= 0) setVarText(b.var, platform::utf8ToAnsi(radioValues[i]));
        break;
      default: break;
    }
    // The control shows what was stored ("07" becomes "7", blank becomes 0).
    if (!redisplay && b.def->kind == ControlKind::kEntry &&
        trimBoth(qtToAnsi(t.text)) != formatVar(b.var, b.picture)) {
      redisplay = true;
    }
    if (redisplay) w.display(b.label);
  }
}

void Window::update() {
  if (state() != State::kOpen) return;
  std::vector<Binding*> list;
  for (Binding& b : impl_->bindings) list.push_back(&b);
  // In window order.
  std::vector<std::string> labels;
  collectLabels(def_.controls, labels);
  std::stable_sort(list.begin(), list.end(), [&labels](const Binding* a, const Binding* b) {
    auto ia = std::find(labels.begin(), labels.end(), a->label);
    auto ib = std::find(labels.begin(), labels.end(), b->label);
    return ia < ib;
  });
  updateBindings(*this, impl_.get(), list);
}

void Window::update(const std::string& label) {
  if (state() != State::kOpen) return;
  std::vector<Binding*> list;
  for (Binding& b : impl_->bindings) {
    if (b.label == label) list.push_back(&b);
  }
  updateBindings(*this, impl_.get(), list);
}

// ---- controls -------------------------------------------------------------------

namespace {

void setControlText(ControlInfo* c, const QString& t) {
  switch (c->def->kind) {
    case ControlKind::kPrompt:
    case ControlKind::kText: static_cast<QLabel*>(c->widget)->setText(t); break;
    case ControlKind::kEntry: static_cast<QLineEdit*>(c->widget)->setText(t); c->lastAccepted = t; break;
    case ControlKind::kMemo: static_cast<QPlainTextEdit*>(c->widget)->setPlainText(t); break;
    case ControlKind::kButton:
    case ControlKind::kCheck:
    case ControlKind::kRadio: static_cast<QAbstractButton*>(c->widget)->setText(t); break;
    case ControlKind::kGroup:
    case ControlKind::kOption: static_cast<QGroupBox*>(c->widget)->setTitle(t); break;
    default: break;
  }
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
    default: return {};
  }
}

}  // namespace

#define KALVO_ON_CONTROL(label, body)                         \
  do {                                                        \
    if (state() != State::kOpen) return;                      \
    Impl* d = impl_.get();                                    \
    internal::runOnGui([&] {                                  \
      ControlInfo* c = d->find(label);                        \
      if (c == nullptr) return;                               \
      d->programmatic = true;                                 \
      body;                                                   \
      d->programmatic = false;                                \
    });                                                       \
  } while (0)

void Window::setTitle(std::string_view utf8) {
  if (state() != State::kOpen) return;
  Impl* d = impl_.get();
  const QString t = toQt(utf8);
  internal::runOnGui([d, &t] {
    if (d->top) d->top->setWindowTitle(t);
  });
}

void Window::setText(const std::string& label, std::string_view utf8) {
  const QString t = toQt(utf8);
  KALVO_ON_CONTROL(label, setControlText(c, t));
}

void Window::setTextAnsi(const std::string& label, std::string_view ansi) {
  const QString t = ansiToQt(ansi);
  KALVO_ON_CONTROL(label, setControlText(c, t));
}

std::string Window::text(const std::string& label) {
  std::string out;
  if (state() != State::kOpen) return out;
  Impl* d = impl_.get();
  internal::runOnGui([&] {
    if (ControlInfo* c = d->find(label)) out = fromQt(controlText(c));
  });
  return out;
}

void Window::setEnabled(const std::string& label, bool enabled) {
  KALVO_ON_CONTROL(label, {
    if (c->def->kind == ControlKind::kTab) {
      if (ControlInfo* s = d->find(c->parent); s && c->tabIndex >= 0) {
        static_cast<QTabWidget*>(s->widget)->setTabEnabled(c->tabIndex, enabled);
      }
    }
    std::vector<std::string> labels{label};
    collectLabels(c->def->children, labels);
    for (const std::string& l : labels) {
      if (ControlInfo* x = d->find(l)) {
        if (x->def->kind == ControlKind::kTab) continue;
        x->widget->setEnabled(enabled);
        if (x->scroll) x->scroll->setEnabled(enabled);
      }
    }
  });
}

void Window::setHidden(const std::string& label, bool hidden) {
  KALVO_ON_CONTROL(label, {
    c->userHidden = hidden;
    d->applyVisibility();
  });
}

void Window::setBold(const std::string& label, bool bold) {
  KALVO_ON_CONTROL(label, applyBold(c->widget, bold));
}

void Window::setRed(const std::string& label, bool red) {
  KALVO_ON_CONTROL(label, applyRed(c->widget, red));
}

void Window::setFocus(const std::string& label) {
  KALVO_ON_CONTROL(label, {
    c->widget->setFocus(Qt::OtherFocusReason);
    if (auto* e = qobject_cast<QLineEdit*>(c->widget)) e->selectAll();
  });
}

bool Window::isEnabled(const std::string& label) {
  bool out = false;
  if (state() != State::kOpen) return out;
  Impl* d = impl_.get();
  internal::runOnGui([&] {
    if (ControlInfo* c = d->find(label)) out = c->widget->isEnabled();
  });
  return out;
}

void Window::setRows(const std::string& label, const std::vector<Row>& rows) {
  const ControlDef* def = findDef(def_.controls, label);
  if (def == nullptr || def->kind != ControlKind::kList) return;
  const std::vector<ColumnDef> cols = def->columns.empty() ? parseListFormat(def->format) : def->columns;
  std::vector<std::optional<Picture>> pics;
  for (const ColumnDef& c : cols) pics.push_back(parsePicture(c.picture));
  std::vector<QStringList> texts;
  texts.reserve(rows.size());
  for (const Row& r : rows) {
    QStringList line;
    for (size_t i = 0; i < r.size(); ++i) {
      line << toQt(formatCell(r[i], i < pics.size() ? pics[i] : std::nullopt));
    }
    texts.push_back(std::move(line));
  }
  KALVO_ON_CONTROL(label, {
    if (c->model) c->model->setRows(std::move(texts));
  });
}

void Window::setSelectedRow(const std::string& label, int row) {
  KALVO_ON_CONTROL(label, {
    auto* view = qobject_cast<QTableView*>(c->widget);
    if (view == nullptr) return;
    if (row <= 0 || row > view->model()->rowCount()) {
      view->clearSelection();
      view->setCurrentIndex(QModelIndex());
    } else {
      view->selectRow(row - 1);
    }
  });
}

int Window::selectedRow(const std::string& label) {
  int out = 0;
  if (state() != State::kOpen) return out;
  Impl* d = impl_.get();
  internal::runOnGui([&] {
    ControlInfo* c = d->find(label);
    if (c == nullptr) return;
    if (auto* view = qobject_cast<QTableView*>(c->widget)) {
      const QModelIndex cur = view->currentIndex();
      out = cur.isValid() && view->selectionModel()->isRowSelected(cur.row(), QModelIndex()) ? cur.row() + 1 : 0;
    }
  });
  return out;
}

int Window::visibleRows(const std::string& label) {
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
  KALVO_ON_CONTROL(label, {
    if (c->scroll) {
      QSignalBlocker block(c->scroll);
      c->scroll->setRange(0, std::max(0, range));
      c->scroll->setValue(std::clamp(value, 0, std::max(0, range)));
    }
  });
}

void Window::setCurrentTab(const std::string& sheet, const std::string& tab) {
  KALVO_ON_CONTROL(sheet, {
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
  if (state() != State::kOpen) {
    // Written on the GUI thread before the state became closed.
    WindowGeometry out;
    internal::runOnGui([&] { out = d->lastGeometry; });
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
    d->top->move(du.toPixelsX(x), du.toPixelsY(y));
  });
}

void Window::setSize(int width, int height) {
  if (state() != State::kOpen) return;
  Impl* d = impl_.get();
  internal::runOnGui([&] {
    if (!d->top || !d->form || !(d->def.flags & kResizable)) return;
    const DialogUnits du = DialogUnits::forWindowFont();
    QSize client(du.toPixelsX(width), du.toPixelsY(height));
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

namespace kalvo::gui::internal {
QMenu* currentPopup() { return g_popup.data(); }
}  // namespace kalvo::gui::internal
