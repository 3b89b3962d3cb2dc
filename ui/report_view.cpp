/*
 * RowListModel turns a RowList into a flat Qt table: it listens to the list, relays each change
 * notice as Qt's reset, insert or row-repaint signal, and serves cell text through FromBig5.
 * ReportView shows that model as whole rows of one fixed height, so a row's position is
 * arithmetic. SetRows builds a fresh model on each call, sets column widths and feeds the view's
 * selection back into the list's Select.
 */
#include "ui/report_view.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <algorithm>

#include "platform/qt_text.h"

RowListModel::RowListModel(RowList& rows, std::vector<ReportColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows), columns_(std::move(columns)) {
  // The list is held by reference and must outlive the model; the destructor clears this listener
  // so the list never calls into a destroyed model.
  rows_.SetListener([this](RowList::Change c, std::size_t row) { OnChange(c, row); });
}

RowListModel::~RowListModel() { rows_.SetListener(nullptr); }

// Begin and End notices come in pairs around the list's own change; InsertBegin announces exactly
// one row, at index row, before it exists.
void RowListModel::OnChange(RowList::Change change, std::size_t row) {
  const int r = static_cast<int>(row);
  switch (change) {
    case RowList::Change::ResetBegin:
      beginResetModel();
      break;
    case RowList::Change::ResetEnd:
      endResetModel();
      break;
    case RowList::Change::InsertBegin:
      beginInsertRows(QModelIndex(), r, r);
      break;
    case RowList::Change::InsertEnd:
      endInsertRows();
      break;
    case RowList::Change::CellAdded:
      emit dataChanged(index(r, 0), index(r, columnCount() - 1));
      break;
  }
}

int RowListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RowListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant RowListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  return FromBig5(
      rows_.cell(static_cast<std::size_t>(index.row()), static_cast<std::size_t>(index.column())));
}

QVariant RowListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= static_cast<int>(columns_.size()))
    return {};
  return columns_[static_cast<std::size_t>(section)].caption;
}

ReportView::ReportView(QWidget* parent) : QTableView(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setTabKeyNavigation(false);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Rows are never measured one by one: they all take the default size, fixed.
  verticalHeader()->hide();
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  header()->setSectionsClickable(false);
  header()->setHighlightSections(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  UpdateRowHeight();
}

void ReportView::UpdateRowHeight() {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // A line of the font plus 2 pixels, e.g. 13 + 2 = 15; the delegate is asked with an invalid
  // index for its general row size, and the larger value wins.
  int height = option.fontMetrics.height() + 2;
  if (QAbstractItemDelegate* delegate = itemDelegate())
    height = std::max(height, delegate->sizeHint(option, QModelIndex()).height());
  if (height != verticalHeader()->defaultSectionSize())
    verticalHeader()->setDefaultSectionSize(height);
}

// With height 15 and a scroll offset of 30, row 4 starts at 60 - 30 = 30.
int ReportView::rowTop(int r) const { return r * uniformRowHeight() - verticalOffset(); }

std::pair<int, int> ReportView::rowsMeeting(int y0, int y1) const {
  const int count = model() ? model()->rowCount() : 0;
  const int height = uniformRowHeight();
  // No rows, a zero height or a reversed range give the empty pair.
  if (count == 0 || height <= 0 || y1 < y0) return {0, -1};
  const int offset = verticalOffset();
  // Viewport y becomes content y by adding the offset, then is divided by the row height: height
  // 15, offset 30, y0 0 and y1 44 give rows 2 to 4. A y0 below the last row leaves first above
  // last, which reads as none.
  const int first = std::max(0, (y0 + offset) / height);
  const int last = std::min(count - 1, std::max(0, y1 + offset) / height);
  return {first, last};
}

QModelIndex ReportView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const int count = model() ? model()->rowCount() : 0;
  if (count == 0) return {};
  switch (action) {
    case MoveHome:
      return model()->index(0, 0);
    case MoveEnd:
      return model()->index(count - 1, 0);
    case MoveLeft:
    case MoveRight: {
      QScrollBar* bar = horizontalScrollBar();
      // Scrolls one single step sideways and returns the current index, so the current and
      // selected row stay where they are.
      bar->setValue(bar->value() + (action == MoveLeft ? -bar->singleStep() : bar->singleStep()));
      return currentIndex();
    }
    default:
      return QTableView::moveCursor(action, modifiers);
  }
}

void ReportView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  // The base scroll may move sideways to bring the index's column into sight; the horizontal
  // position is saved first and put back after.
  QScrollBar* sideways = horizontalScrollBar();
  const int kept = sideways->value();
  QTableView::scrollTo(index, hint);
  sideways->setValue(kept);
}

void ReportView::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  // Font and style changes alter the line height, so the uniform height is recomputed after the
  // base handling.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
    UpdateRowHeight();
}

void ReportView::SetRows(RowList& rows, std::vector<ReportColumn> columns) {
  rows_ = &rows;
  auto* old = model_;
  // columns is copied, not moved, because the width loop still reads it; the new model is
  // installed before the old one is deleted.
  model_ = new RowListModel(rows, columns, this);
  setModel(model_);
  delete old;
  // Before the widths: a larger minimum would widen narrow columns such as a 22-pixel one.
  header()->setMinimumSectionSize(0);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    const auto& c = columns[static_cast<std::size_t>(i)];
    // Hidden columns get width 0 and a fixed size, so they cannot be dragged open.
    header()->setSectionResizeMode(i, c.hidden ? QHeaderView::Fixed : QHeaderView::Interactive);
    header()->resizeSection(i, c.hidden ? 0 : c.width);
  }
  UpdateRowHeight();
  // The selection, not the current row: focus alone makes row 0 current without selecting
  // it, and the member has chosen nothing then.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    // Emitted before the list's selection changes; with single selection at most one row is
    // selected, and none passes nullopt.
    emit rowsChanging();
    if (!rows_) return;
    const QModelIndexList selected = selectionModel()->selectedRows();
    rows_->Select(selected.isEmpty()
                      ? std::nullopt
                      : std::optional<std::size_t>(static_cast<std::size_t>(selected[0].row())));
  });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { emit rowsChanging(); });
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { emit rowsChanging(); });
}
