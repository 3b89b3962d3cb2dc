#pragma once
// A report-style list view over a RowList: columns with captions and widths, hidden
// columns of width 0 that cannot be dragged open, one selected row at most.
//
// Every row is as high as every other and none is measured, so a line inserted at the top
// of 100,000 costs no relayout of the rows below it, and a row's place is plain arithmetic.

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QString>
#include <QTableView>
#include <utility>
#include <vector>

#include "lists/rows.h"

struct ReportColumn {
  QString caption;
  int width;
  bool hidden = false;  // width 0, never shown
};

class RowListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  RowListModel(RowList& rows, std::vector<ReportColumn> columns, QObject* parent = nullptr);
  ~RowListModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  RowList& rows() { return rows_; }
  const std::vector<ReportColumn>& columns() const { return columns_; }

 private:
  void OnChange(RowList::Change change, std::size_t row);

  RowList& rows_;
  std::vector<ReportColumn> columns_;
};

class ReportView : public QTableView {
  Q_OBJECT

 public:
  explicit ReportView(QWidget* parent = nullptr);

  // The column headers.
  QHeaderView* header() const { return horizontalHeader(); }

  // Shows the rows; the view keeps the list's selection in step with its own.
  void SetRows(RowList& rows, std::vector<ReportColumn> columns);
  RowList* rows() const { return rows_; }
  RowListModel* rowModel() const { return model_; }

  // Width of column i now (0 for a hidden column).
  int columnWidthAt(int i) const { return header()->sectionSize(i); }

  // The height of every row: a line of the view's font, or what the item delegate asks
  // for when that is more. Follows font changes; call it again after replacing the delegate.
  void UpdateRowHeight();
  int uniformRowHeight() const { return verticalHeader()->defaultSectionSize(); }
  // Top edge of row r in viewport coordinates, without asking the header to add up the
  // heights of every row above it.
  int rowTop(int r) const;
  // The first and last rows that meet the viewport rows from y0 to y1 (last < first: none).
  std::pair<int, int> rowsMeeting(int y0, int y1) const;

  // Rows are selected, not cells: bringing one into sight scrolls up or down only, so a
  // click on a wide cell never takes the columns left of it out of sight.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 protected:
  void changeEvent(QEvent* event) override;
  // Keys move between rows, as in a list: Home and End go to the first and last row,
  // Left and Right scroll sideways.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

 signals:
  // The selected row is about to be replaced or its text set (a fill or a click).
  void rowsChanging();

 private:
  RowList* rows_ = nullptr;
  RowListModel* model_ = nullptr;
};
