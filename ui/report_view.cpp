#include "ui/report_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>

#include "platform/qt_text.h"

RowListModel::RowListModel(RowList& rows, std::vector<ReportColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows), columns_(std::move(columns)) {
  rows_.SetListener([this](RowList::Change c, std::size_t row) { OnChange(c, row); });
}

RowListModel::~RowListModel() { rows_.SetListener(nullptr); }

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
  return FromBig5(rows_.cell(static_cast<std::size_t>(index.row()),
                             static_cast<std::size_t>(index.column())));
}

QVariant RowListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= static_cast<int>(columns_.size()))
    return {};
  return columns_[static_cast<std::size_t>(section)].caption;
}

ReportView::ReportView(QWidget* parent) : QTreeView(parent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);  // keeps very long lists cheap: only visible rows are measured
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAllColumnsShowFocus(true);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
}

void ReportView::SetRows(RowList& rows, std::vector<ReportColumn> columns) {
  rows_ = &rows;
  auto* old = model_;
  model_ = new RowListModel(rows, columns, this);
  setModel(model_);
  delete old;
  // Before the widths: a larger minimum would widen narrow columns such as a 22-pixel one.
  header()->setMinimumSectionSize(0);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    const auto& c = columns[static_cast<std::size_t>(i)];
    header()->setSectionResizeMode(i, c.hidden ? QHeaderView::Fixed : QHeaderView::Interactive);
    header()->resizeSection(i, c.hidden ? 0 : c.width);
  }
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            emit rowsChanging();
            if (rows_)
              rows_->Select(current.isValid()
                                ? std::optional<std::size_t>(static_cast<std::size_t>(current.row()))
                                : std::nullopt);
          });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { emit rowsChanging(); });
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { emit rowsChanging(); });
}
