/*
 * Shows a list's rows under a header of one or two rows, both built from the column definitions.
 * ListModel hands out texts and alignments through Qt's roles; IndentDelegate and GroupHeaderView
 * let the style draw the frames and place cell and column texts themselves, at the column's
 * indent. The header looks for a ListModel behind model() and paints as a plain QHeaderView
 * without one. Its height, painting and mouse handling all split the two rows at rowHeight(). A
 * press on a group's border starts a drag whose state lasts until the release.
 */
#include "platform/gui/list_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionHeader>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "platform/gui/gui_internal.h"
#include "platform/gui/window_internal.h"

namespace kalvo::gui {

using internal::toQt;

// ---- model ---------------------------------------------------------------

ListModel::ListModel(std::vector<ColumnDef> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

// A valid parent is a cell, and the cells of a table have no children.
int ListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const QStringList& row = rows_[static_cast<size_t>(index.row())];
  const auto col = static_cast<size_t>(index.column());
  if (col >= columns_.size()) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
    // A row may be shorter than the column list; its missing cells show as empty.
    return col < static_cast<size_t>(row.size()) ? row[static_cast<qsizetype>(col)] : QString();
  }
  if (role == Qt::TextAlignmentRole) {
    return static_cast<int>(alignOf(columns_[col].align) | Qt::AlignVCenter);
  }
  return {};
}

QVariant ListModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) {
    return QAbstractTableModel::headerData(section, o, role);
  }
  const ColumnDef& c = columns_[static_cast<size_t>(section)];
  switch (role) {
    case Qt::DisplayRole:
    case internal::kColumnHeaderRole:
      return toQt(c.header);
    case internal::kGroupHeaderRole:
      return toQt(c.groupHeader);
    case Qt::AccessibleDescriptionRole:
    case Qt::ToolTipRole:
      // Group and column text together, such as "Total Qty" for column Qty in group Total.
      return c.groupHeader.empty() ? toQt(c.header) : toQt(c.groupHeader + " " + c.header);
    case Qt::TextAlignmentRole:
      return static_cast<int>(alignOf(c.headerAlign) | Qt::AlignVCenter);
    default:
      return {};
  }
}

// The reset makes attached views drop their indexes, and with them the selection and current row,
// so a caller that wants these kept must restore them.
void ListModel::setRows(std::vector<QStringList> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

// Goes by header text, not group number: a "[...]" group with an empty header does not count, here
// or in groupOf.
bool ListModel::hasGroups() const {
  return std::any_of(columns_.begin(), columns_.end(), [](const ColumnDef& c) { return !c.groupHeader.empty(); });
}

Qt::Alignment ListModel::alignOf(Align a) {
  switch (a) {
    case Align::kLeft: return Qt::AlignLeft;
    case Align::kRight: return Qt::AlignRight;
    case Align::kCenter: return Qt::AlignHCenter;
  }
  return Qt::AlignLeft;
}

// ---- delegate --------------------------------------------------------------

IndentDelegate::IndentDelegate(std::vector<std::pair<Align, int>> indents, QObject* parent)
    : QStyledItemDelegate(parent), indents_(std::move(indents)) {}

// Two passes: the style paints background, selection and focus with the text taken out, then the
// text is drawn by hand at the indent.
void IndentDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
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
  // align only picks the side the indent is taken from. The text's own alignment comes from the
  // model through displayAlignment, so the two must agree. A column beyond the list gets indent 0.
  if (col < indents_.size()) std::tie(align, indent) = indents_[col];
  QRect r = opt.rect.adjusted(1, 0, -1, 0);
  if (align == Align::kRight) {
    r.adjust(0, 0, -indent, 0);
  } else {
    // In a cell 80 pixels wide, an indent of 12 leaves a centred text 66 pixels and moves its
    // middle 6 to the right.
    r.adjust(indent, 0, 0, 0);  // left, and a centred column's box
  }
  painter->save();
  painter->setClipRect(opt.rect);
  const bool selected = (opt.state & QStyle::State_Selected) != 0;
  painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  painter->drawText(r, static_cast<int>(opt.displayAlignment), text);
  painter->restore();
}

// ---- header ----------------------------------------------------------------

namespace {
constexpr int kBorderGrip = 4;  // pixels either side of a group's border
}

GroupHeaderView::GroupHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(false);
  setHighlightSections(false);
  setStretchLastSection(false);
  setSectionResizeMode(QHeaderView::Interactive);
  setMouseTracking(true);
}

int GroupHeaderView::rowHeight() const {
  const int text = fontMetrics().height();
  return text + 6;
}

QSize GroupHeaderView::sizeHint() const {
  QSize s = QHeaderView::sizeHint();
  auto* m = dynamic_cast<const ListModel*>(model());
  // With a font 14 pixels high a row takes 20, so a header with groups asks for 40.
  s.setHeight(m && m->hasGroups() ? 2 * rowHeight() : rowHeight());
  return s;
}

QString GroupHeaderView::groupText(int section) const {
  return model() ? model()->headerData(section, Qt::Horizontal, internal::kGroupHeaderRole).toString() : QString();
}

// Leaves first and last untouched when it returns false. It walks logical indexes, so sections
// must stay in column order, and count() must match the model's columns.
bool GroupHeaderView::groupOf(int section, int& first, int& last) const {
  auto* m = dynamic_cast<const ListModel*>(model());
  if (m == nullptr || section < 0 || section >= count()) return false;
  const auto& cols = m->columns();
  const std::string& g = cols[static_cast<size_t>(section)].groupHeader;
  if (g.empty()) return false;
  first = section;
  last = section;
  // Columns of a group are adjacent; one group ends where the next begins,
  // even when both carry the same text.
  while (first > 0 && cols[static_cast<size_t>(first - 1)].groupHeader == g &&
         cols[static_cast<size_t>(first - 1)].group == cols[static_cast<size_t>(section)].group) {
    --first;
  }
  while (last + 1 < count() && cols[static_cast<size_t>(last + 1)].groupHeader == g &&
         cols[static_cast<size_t>(last + 1)].group == cols[static_cast<size_t>(section)].group) {
    ++last;
  }
  return true;
}

void GroupHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  auto* m = dynamic_cast<const ListModel*>(model());
  const bool grouped = m && m->hasGroups();
  int first = 0, last = 0;
  QRect r = rect;
  // The strip above is left for paintEvent, which draws the group cell there; a column without a
  // group keeps the full height.
  if (grouped && groupOf(logicalIndex, first, last)) r.setTop(rect.top() + rowHeight());
  if (!m || logicalIndex < 0 || logicalIndex >= static_cast<int>(m->columns().size())) {
    QHeaderView::paintSection(painter, r, logicalIndex);
    return;
  }
  // The section's frame as the style draws it, its text at the header's
  // own indent (as the delegate places the data).
  const ColumnDef& c = m->columns()[static_cast<size_t>(logicalIndex)];
  QStyleOptionHeader opt;
  initStyleOption(&opt);
  opt.rect = r;
  opt.section = logicalIndex;
  opt.state |= QStyle::State_Raised;
  if (isEnabled()) opt.state |= QStyle::State_Enabled;
  // CE_HeaderSection paints the frame without a label, which leaves the text to the code below.
  style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
  // At 1.5 pixels per unit an indent of 3 gives 4.5, rounded to 5; with the 2-pixel margin,
  // left-aligned text starts 7 pixels in.
  const int indent = static_cast<int>(std::lround(indentPx_ * c.headerIndent));
  QRect text = r.adjusted(2, 0, -2, 0);
  if (c.headerAlign == Align::kRight) {
    text.adjust(0, 0, -indent, 0);
  } else {
    text.adjust(indent, 0, 0, 0);
  }
  painter->save();
  painter->setClipRect(r);
  painter->setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  painter->drawText(text, static_cast<int>(ListModel::alignOf(c.headerAlign) | Qt::AlignVCenter),
                    toQt(c.header));
  painter->restore();
}

// Asks for no repaint; the value counts from the next paint on.
void GroupHeaderView::setUnitWidth(double pixelsPerUnit) { indentPx_ = pixelsPerUnit; }

void GroupHeaderView::paintEvent(QPaintEvent* e) {
  // The sections go first, through paintSection. The base class's painter on the viewport must be
  // finished before the one below opens.
  QHeaderView::paintEvent(e);
  auto* m = dynamic_cast<const ListModel*>(model());
  if (m == nullptr || !m->hasGroups()) return;
  QPainter painter(viewport());
  for (int s = 0; s < count();) {
    int first = 0, last = 0;
    if (!groupOf(s, first, last)) {
      ++s;
      continue;
    }
    const int x = sectionViewportPosition(first);
    // Sections of 60 and 40 pixels starting at 100 give a group cell from 100 to 200.
    const int right = sectionViewportPosition(last) + sectionSize(last);
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = QRect(x, 0, right - x, rowHeight());
    opt.section = first;
    opt.text = groupText(first);
    opt.textAlignment = Qt::AlignCenter;
    opt.position = QStyleOptionHeader::Middle;
    opt.state |= QStyle::State_Raised;
    if (isEnabled()) opt.state |= QStyle::State_Enabled;
    style()->drawControl(QStyle::CE_Header, &opt, &painter, this);
    s = last + 1;
  }
}

int GroupHeaderView::groupBorderAt(const QPoint& p) const {
  auto* m = dynamic_cast<const ListModel*>(model());
  // Below the group row, the columns' own borders are left to QHeaderView.
  if (m == nullptr || !m->hasGroups() || p.y() >= rowHeight()) return -1;
  for (int s = 0; s < count();) {
    int first = 0, last = 0;
    if (!groupOf(s, first, last)) {
      ++s;
      continue;
    }
    const int right = sectionViewportPosition(last) + sectionSize(last);
    // A border at 200 answers to x from 196 to 204.
    if (std::abs(p.x() - right) <= kBorderGrip) return first;
    s = last + 1;
  }
  return -1;
}

// Starts a group drag by noting the widths and x at the press; any other press goes to the base
// class, which resizes single columns.
void GroupHeaderView::mousePressEvent(QMouseEvent* e) {
  const int group = e->button() == Qt::LeftButton ? groupBorderAt(e->position().toPoint()) : -1;
  if (group < 0) {
    QHeaderView::mousePressEvent(e);
    return;
  }
  int first = 0, last = 0;
  groupOf(group, first, last);
  dragFirst_ = first;
  dragLast_ = last;
  dragStartX_ = e->position().toPoint().x();
  dragWidths_.clear();
  for (int s = first; s <= last; ++s) dragWidths_.push_back(sectionSize(s));
  e->accept();
}

// Without a drag it only sets the cursor before the base class runs. During one, each move works
// from the widths noted at the press, not the current ones, so rounding errors do not add up.
void GroupHeaderView::mouseMoveEvent(QMouseEvent* e) {
  if (dragFirst_ < 0) {
    if (groupBorderAt(e->position().toPoint()) >= 0) {
      setCursor(Qt::SplitHCursor);
    } else {
      unsetCursor();
    }
    QHeaderView::mouseMoveEvent(e);
    return;
  }
  int total = 0;
  for (int w : dragWidths_) total += w;
  if (total <= 0) return;
  const int minimum = static_cast<int>(dragWidths_.size()) * std::max(1, minimumSectionSize());
  const int wanted = std::max(minimum, total + e->position().toPoint().x() - dragStartX_);
  // Proportional shares; the last column takes what rounding leaves.
  int given = 0;
  for (int s = dragFirst_; s <= dragLast_; ++s) {
    const size_t i = static_cast<size_t>(s - dragFirst_);
    // Widths 50, 30 and 20 dragged 7 pixels wider: wanted is 107, the shares are 53 and 32, and
    // the last column gets 22. long long keeps the product from overflowing.
    int w = s == dragLast_ ? wanted - given
                           : static_cast<int>(static_cast<long long>(dragWidths_[i]) * wanted / total);
    w = std::max(w, std::max(1, minimumSectionSize()));
    resizeSection(s, w);
    given += w;
  }
  viewport()->update();
  e->accept();
}

// The press that began a drag never reached the base class, so the release is kept from it too.
void GroupHeaderView::mouseReleaseEvent(QMouseEvent* e) {
  if (dragFirst_ >= 0) {
    dragFirst_ = dragLast_ = -1;
    dragWidths_.clear();
    e->accept();
    return;
  }
  QHeaderView::mouseReleaseEvent(e);
}

}  // namespace kalvo::gui
