// The control builder: turns a WindowDef's tree of controls into widgets in
// the window's form, in window order, and gives every control its spoken
// name. Each widget's Qt parent is its enclosing group, option group or tab
// page (so assistive technology sees the same tree as the definition), and
// its designed rectangle is kept in the form's coordinates; the form widget
// places it (layout, form_widget.cpp).
//
// Accessible names, first rule that applies:
//   1. the definition's accessibleName;
//   2. the caption of the prompt named by buddy, else of "<label>:PROMPT";
//   3. the control's own caption (buttons, check boxes, radios, groups);
//   4. a display (a text with a picture) keeps its value as its name, and
//      the prompt on its row becomes its description;
//   5. a check box, entry, memo or option group without a caption: the
//      prompt on its own row in the same container (nearest to its left,
//      else nearest), else the nearest preceding prompt in that container,
//      else the container's caption;
//   6. a list: the window's caption (what it lists), unless 1 or 2 applies.
// Prompts and texts are named by their own text, which follows setText.
//
// Thread rules: GUI thread only.
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <cmath>

#include "platform/gui/dialog_units.h"
#include "platform/gui/list_view.h"
#include "platform/gui/look.h"
#include "platform/gui/window_impl.h"
#include "platform/gui/window_internal.h"

namespace kalvo::gui {

using internal::fromQt;
using internal::toQt;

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

namespace {

QString spoken(const std::string& caption) { return toQt(caption).remove(QLatin1Char('&')).trimmed(); }

bool isDisplay(const ControlDef& d) { return d.kind == ControlKind::kText && !d.picture.empty(); }

bool isContainer(ControlKind k) {
  return k == ControlKind::kGroup || k == ControlKind::kOption || k == ControlKind::kTab;
}

}  // namespace

void Window::Impl::addControl(const ControlDef& d, const std::string& parentLabel) {
  const DialogUnits du = DialogUnits::forWindowFont();
  FormWidget* f = form;
  ImplRef self = weak_from_this();
  ControlInfo info;
  info.def = &d;
  info.parent = parentLabel;
  info.userHidden = (d.flags & kHidden) != 0;
  // The Qt parent: the enclosing group or tab page, else the form.
  QWidget* parentWidget = f;
  if (ControlInfo* p = find(parentLabel); p && isContainer(p->def->kind)) parentWidget = p->widget;
  QWidget* w = nullptr;
  const QString caption = toQt(d.caption);
  const std::string label = d.label;
  switch (d.kind) {
    case ControlKind::kPrompt: {
      w = new QLabel(caption, parentWidget);
      break;
    }
    case ControlKind::kText: {
      auto* l = new QLabel(caption, parentWidget);
      if (d.flags & kMultiLine) {
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);  // a text reads from its top
      }
      if (auto pic = parsePicture(d.picture); pic && pic->kind == Picture::Kind::kNumber) {
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      }
      l->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
      l->setFocusPolicy(Qt::NoFocus);
      w = l;
      break;
    }
    case ControlKind::kEntry: {
      auto* e = new QLineEdit(parentWidget);
      if (auto pic = parsePicture(d.picture)) {
        e->setMaxLength(pic->width);
        if (pic->kind == Picture::Kind::kNumber) {
          e->setAlignment(Qt::AlignRight);
          e->setValidator(new QRegularExpressionValidator(
              QRegularExpression(QStringLiteral("\\s*\\d{0,%1}\\s*").arg(pic->width)), e));
        } else if (pic->kind == Picture::Kind::kDate) {
          e->setValidator(new QRegularExpressionValidator(
              QRegularExpression(
                  QStringLiteral("\\d{0,2}(\\%1\\d{0,2}(\\%1\\d{0,4})?)?").arg(QChar(pic->separator))),
              e));
        }
      }
      if (d.flags & kReadOnly) e->setReadOnly(true);
      QObject::connect(e, &QLineEdit::editingFinished, e, [self, label] {
        auto d = self.lock();
        if (!d || d->programmatic) return;
        ControlInfo* c = d->find(label);
        if (c == nullptr) return;
        auto* edit = static_cast<QLineEdit*>(c->widget);
        if (edit->text() == c->lastAccepted) return;
        // A text the picture cannot hold is refused here, where the user is.
        if (auto pic = parsePicture(c->def->picture)) {
          const std::string why = refusalReason(*pic, internal::qtToAnsi(edit->text()));
          if (!why.empty()) {
            d->refuseEntry(*c, toQt(why));
            return;
          }
        }
        c->lastAccepted = edit->text();
        d->push(Event{EventKind::kAccepted, label});
      });
      w = e;
      break;
    }
    case ControlKind::kMemo: {
      auto* m = new QPlainTextEdit(parentWidget);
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
      auto* b = new QPushButton(caption, parentWidget);
      b->setAutoDefault(false);
      if (d.flags & kDefaultButton) {
        b->setDefault(true);
        defaultButton = label;
      }
      QObject::connect(b, &QPushButton::clicked, b, [self, label] {
        if (auto d = self.lock()) d->push(Event{EventKind::kPressed, label});
      });
      w = b;
      break;
    }
    case ControlKind::kCheck: {
      auto* c = new QCheckBox(caption, parentWidget);
      QObject::connect(c, &QCheckBox::toggled, c, [self, label](bool) {
        auto d = self.lock();
        if (d && !d->programmatic) d->push(Event{EventKind::kAccepted, label});
      });
      w = c;
      break;
    }
    case ControlKind::kOption:
    case ControlKind::kGroup: {
      auto* g = new QGroupBox((d.flags & kNoFrame) ? QString() : caption, parentWidget);
      if (d.flags & kNoFrame) {
        g->setFlat(true);
      } else {
        // The frame line runs through the middle of the title, so that what
        // the definition places a few units below the group's top lies
        // inside the box (the style's own box starts below the title).
        g->setStyleSheet(QStringLiteral(
            "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.55em; }"
            "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
            " left: 6px; padding: 0 2px; }"));
      }
      w = g;
      if (d.kind == ControlKind::kOption) {
        info.radios = new QButtonGroup(g);
        info.radios->setExclusive(true);
      }
      break;
    }
    case ControlKind::kRadio: {
      auto* r = new QRadioButton(caption, parentWidget);
      const std::string option = parentLabel;
      QObject::connect(r, &QRadioButton::toggled, r, [self, option, label](bool on) {
        auto d = self.lock();
        if (on && d && !d->programmatic) d->push(Event{EventKind::kAccepted, option, 0, Key::kNone, label});
      });
      if (ControlInfo* opt = find(parentLabel); opt && opt->radios) {
        opt->radios->addButton(r, static_cast<int>(opt->radioLabels.size()));
        opt->radioLabels.push_back(label);
      }
      w = r;
      break;
    }
    case ControlKind::kSheet: {
      auto* t = new QTabWidget(parentWidget);
      QObject::connect(t, &QTabWidget::currentChanged, t, [self, label](int index) {
        auto d = self.lock();
        if (!d) return;
        d->applyVisibility();
        d->layout();
        if (d->programmatic) return;
        ControlInfo* s = d->find(label);
        std::string tab;
        if (s && index >= 0 && index < static_cast<int>(s->def->children.size())) {
          tab = s->def->children[static_cast<size_t>(index)].label;
        }
        d->push(Event{EventKind::kAccepted, label, 0, Key::kNone, tab});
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
        page->setParent(parentWidget);
      }
      page->setAccessibleName(spoken(d.caption));
      // Its controls sit in window coordinates: place them again whenever
      // the sheet moves the page.
      page->installEventFilter(f);
      w = page;
      break;
    }
    case ControlKind::kList: {
      auto* view = new QTableView(parentWidget);
      std::vector<ColumnDef> cols = d.columns.empty() ? parseListFormat(d.format) : d.columns;
      std::vector<std::pair<Align, int>> indents;
      for (const ColumnDef& c : cols) indents.emplace_back(c.align, du.toPixelsX(c.indent));
      info.model = new ListModel(cols, view);
      auto* header = new GroupHeaderView(view);
      header->setUnitWidth(du.pixelsPerUnitX);
      view->setHorizontalHeader(header);
      view->setModel(info.model);
      view->setItemDelegate(new IndentDelegate(std::move(indents), view));
      view->setSelectionBehavior(QAbstractItemView::SelectRows);
      view->setSelectionMode(QAbstractItemView::SingleSelection);
      view->setEditTriggers(QAbstractItemView::NoEditTriggers);
      view->setTabKeyNavigation(false);
      view->setContextMenuPolicy(Qt::PreventContextMenu);
      view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
      view->verticalHeader()->hide();
      view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
      view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
      // The narrowest designed column ("+", 9 units) must keep its width.
      header->setMinimumSectionSize(std::max(4, du.toPixelsX(4)));
      for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
        view->setColumnWidth(i, du.toPixelsX(cols[static_cast<size_t>(i)].width));
      }
      view->setWordWrap(false);
      view->viewport()->setProperty("kalvoLabel", toQt(label));
      view->viewport()->installEventFilter(f);
      view->viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
      QObject::connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, view,
                       [self, label](const QModelIndex& cur, const QModelIndex&) {
                         auto d = self.lock();
                         if (!d || d->programmatic) return;
                         d->push(Event{EventKind::kSelectionChanged, label, cur.isValid() ? cur.row() + 1 : 0});
                       });
      // A selection made without moving the current row (assistive
      // technology selects rows through the selection alone) moves it, so
      // the highlighted row is always the selected one and is reported.
      QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, view,
                       [self, label, view](const QItemSelection& selected, const QItemSelection&) {
                         auto d = self.lock();
                         if (!d || d->programmatic || selected.isEmpty()) return;
                         const int row = selected.indexes().first().row();
                         if (view->currentIndex().row() != row) {
                           view->selectionModel()->setCurrentIndex(view->model()->index(row, 0),
                                                                   QItemSelectionModel::NoUpdate);
                         }
                       });
      QObject::connect(view, &QTableView::doubleClicked, view, [self, label](const QModelIndex& idx) {
        auto d = self.lock();
        if (d && idx.isValid()) d->push(Event{EventKind::kDoubleClick, label, idx.row() + 1});
      });
      if (d.flags & kPagedList) {
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* sb = new QScrollBar(Qt::Vertical, parentWidget);
        sb->setObjectName(toQt(label + ":SCROLL"));
        sb->setProperty("kalvoLabel", toQt(label));
        sb->setAccessibleName(QStringLiteral("Прокрутка"));
        sb->setRange(0, 100);
        sb->installEventFilter(f);
        // Steps and pages are the procedure's to take: they come as keys and
        // the thumb stays until the procedure sets it (setScroll).
        QObject::connect(sb, &QScrollBar::actionTriggered, sb, [self, label, sb](int action) {
          auto d = self.lock();
          if (!d) return;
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
          if (k == Key::kNone) return;
          sb->setSliderPosition(sb->value());
          d->push(Event{EventKind::kKey, label, 0, k});
        });
        // A new thumb position from anywhere but a drag in progress (the
        // drag reports once, on release): keys, assistive technology.
        QObject::connect(sb, &QScrollBar::valueChanged, sb, [self, label, sb](int value) {
          auto d = self.lock();
          if (!d || d->programmatic || sb->isSliderDown()) return;
          d->push(Event{EventKind::kScroll, label, 0, Key::kNone, "", value});
        });
        QObject::connect(sb, &QScrollBar::sliderReleased, sb, [self, label, sb] {
          if (auto d = self.lock()) d->push(Event{EventKind::kScroll, label, 0, Key::kNone, "", sb->sliderPosition()});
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
  if (d.flags & kBold) look::setBold(w, true);
  if (d.flags & kRed) look::setRed(w, true);
  if (d.flags & kDisabled) w->setEnabled(false);
  if (d.kind != ControlKind::kTab) w->installEventFilter(f);

  // Designed rectangle in the form; 0 means the natural size.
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
  // The prompts of each container, in window order.
  std::map<std::string, std::vector<const ControlInfo*>> prompts;
  for (const std::string& label : order) {
    const ControlInfo& c = controls[label];
    if (c.def->kind == ControlKind::kPrompt || (c.def->kind == ControlKind::kText && !isDisplay(*c.def))) {
      prompts[c.parent].push_back(&c);
    }
  }
  // The prompt on a control's row: overlapping it vertically, nearest to its
  // left, else nearest to its right.
  auto rowPrompt = [&prompts](const ControlInfo& c) -> const ControlInfo* {
    const ControlInfo* best = nullptr;
    int bestDistance = 0;
    bool bestLeft = false;
    for (const ControlInfo* p : prompts[c.parent]) {
      const QRect a = p->designed;
      const QRect b = c.designed;
      const int overlap = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
      if (overlap < std::min(a.height(), b.height()) / 2) continue;
      const bool left = a.center().x() <= b.left();
      const int distance = left ? b.left() - a.right() : std::abs(a.left() - b.right());
      if (best == nullptr || (left && !bestLeft) || (left == bestLeft && distance < bestDistance)) {
        best = p;
        bestDistance = distance;
        bestLeft = left;
      }
    }
    return best;
  };

  std::map<std::string, std::string> lastPrompt;  // container -> prompt text
  for (const std::string& label : order) {
    ControlInfo& c = controls[label];
    const ControlDef& d = *c.def;
    if (d.kind == ControlKind::kPrompt || (d.kind == ControlKind::kText && !isDisplay(d))) {
      lastPrompt[c.parent] = d.caption;
      continue;  // named by their own text
    }
    QString name;
    const ControlInfo* buddy = nullptr;
    if (!d.accessibleName.empty()) {
      name = spoken(d.accessibleName);
      c.namedExplicitly = true;
    } else if (ControlInfo* b = find(!d.buddy.empty() ? d.buddy : label + ":PROMPT");
               b && b->def->kind == ControlKind::kPrompt) {
      buddy = b;
      name = spoken(b->def->caption);
      c.namedExplicitly = true;
    } else if (isDisplay(d)) {
      if (const ControlInfo* p = rowPrompt(c)) c.widget->setAccessibleDescription(spoken(p->def->caption));
      continue;  // its value is its name
    } else if (!d.caption.empty() && d.kind != ControlKind::kList) {
      name = spoken(d.caption);
    } else if (d.kind == ControlKind::kList) {
      name = spoken(def.caption);
    } else if (d.kind == ControlKind::kEntry || d.kind == ControlKind::kMemo || d.kind == ControlKind::kCheck ||
               d.kind == ControlKind::kOption) {
      if (const ControlInfo* p = rowPrompt(c)) {
        name = spoken(p->def->caption);
        if (d.kind != ControlKind::kCheck) buddy = p;
      } else if (auto it = lastPrompt.find(c.parent); it != lastPrompt.end()) {
        name = spoken(it->second);
      } else if (ControlInfo* g = find(c.parent)) {
        name = spoken(g->def->caption);
      }
    } else {
      continue;
    }
    if (buddy != nullptr) {
      if (auto* l = qobject_cast<QLabel*>(buddy->widget)) l->setBuddy(c.widget);
    }
    c.widget->setAccessibleName(name);
  }
}

void Window::Impl::build() {
  const DialogUnits du = DialogUnits::forWindowFont();
  designedPx = QSize(du.toPixelsX(def.width), du.toPixelsY(def.height));
  auto* f = new FormWidget(weak_from_this());
  f->setObjectName(toQt(def.procedure + ":CLIENT"));
  f->setAccessibleName(toQt(def.caption));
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

}  // namespace kalvo::gui
