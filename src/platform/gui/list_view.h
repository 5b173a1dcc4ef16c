// The list control's parts: the model of shown rows, the delegate that
// paints a cell at its column's indent, and the header with a row of group
// headers above the column headers.
//
// Invariants:
//  1. The model holds only formatted texts (UTF-8 already turned into
//     QString); it never reads a record.
//  2. Columns of one group are adjacent (the format's "[...]"); a group
//     header spans exactly its columns, in a header row of its own. A column
//     without a group has its header across both rows.
//  3. Dragging a group's right border resizes the group: its columns keep
//     their proportions and together take the new width. A column's own
//     border resizes that column.
//  4. The header's display role is the column's own header; the group
//     header is kGroupHeaderRole (and the column's accessible description),
//     so assistive technology reads each column by its own name.
//
// Thread rules: GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QStringList>
#include <QStyledItemDelegate>
#include <vector>

#include "platform/gui/window_def.h"

namespace kalvo::gui {

class ListModel : public QAbstractTableModel {
 public:
  ListModel(std::vector<ColumnDef> columns, QObject* parent);

  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;

  void setRows(std::vector<QStringList> rows);
  const std::vector<ColumnDef>& columns() const { return columns_; }
  bool hasGroups() const;

  static Qt::Alignment alignOf(Align a);

 private:
  std::vector<ColumnDef> columns_;
  std::vector<QStringList> rows_;
};

// Paints a cell's text at its column's indent (pixels), without the view's
// own text margins, clipped rather than elided: the designed widths are tight.
class IndentDelegate : public QStyledItemDelegate {
 public:
  IndentDelegate(std::vector<std::pair<Align, int>> indents, QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  std::vector<std::pair<Align, int>> indents_;
};

// The horizontal header: a group row above the column row (invariants 2, 3).
class GroupHeaderView : public QHeaderView {
 public:
  explicit GroupHeaderView(QWidget* parent);

  QSize sizeHint() const override;
  // The group a section belongs to: [first, last] sections; false if none.
  bool groupOf(int section, int& first, int& last) const;
  // Pixels of one horizontal dialog unit, for the header indents.
  void setUnitWidth(double pixelsPerUnit);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  int rowHeight() const;
  // The group whose right border is under x in the group row, or -1.
  int groupBorderAt(const QPoint& p) const;
  QString groupText(int section) const;

  double indentPx_ = 1.5;
  int dragFirst_ = -1;  // the group being resized, -1 when none
  int dragLast_ = -1;
  int dragStartX_ = 0;
  std::vector<int> dragWidths_;
};

}  // namespace kalvo::gui
