/*
 * Keeps one list's rows in a deque, with an optional selected index, and tells one listener of
 * each change through Notify, which stays silent while updating_ is above zero. BeginUpdate and
 * EndUpdate bracket a batch, so the listener hears only the outer ResetBegin and ResetEnd. Inside
 * a batch a sorted list appends rows at the end, and SortAdded puts every row in caption order
 * just before ResetEnd. Each method that moves rows also moves the selected index, so it keeps
 * pointing at the same row.
 */
#include "lists/rows.h"

#include <algorithm>

RowList::RowList(bool sortedByCaption)
    : sorted_(sortedByCaption),
      compare_([](const std::string& a, const std::string& b) { return a < b; }) {}

void RowList::BeginUpdate() {
  // The listener is told before the count rises, because Notify is silent once updating_ is above
  // zero.
  if (updating_ == 0) Notify(Change::ResetBegin, 0);
  ++updating_;
}

void RowList::EndUpdate() {
  if (updating_ == 0) return;
  // An EndUpdate without a matching BeginUpdate is ignored; only the outermost EndUpdate sorts and
  // notifies.
  if (--updating_ > 0) return;
  if (unsorted_) SortAdded();
  Notify(Change::ResetEnd, 0);
}

void RowList::SortAdded() {
  unsorted_ = false;
  std::vector<std::size_t> order;
  if (arrange_) {
    std::vector<const std::string*> captions;
    captions.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) captions.push_back(&cell(i, 0));
    order = arrange_(captions);
  }
  // With no arrange_, or one whose result has the wrong length, the rows are sorted with a stable
  // sort by compare_ instead.
  if (order.size() != rows_.size()) {
    order.resize(rows_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable: equal captions keep the order they were added in, as one by one.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return compare_(cell(a, 0), cell(b, 0));
    });
  }
  std::deque<Row> sorted;
  std::optional<std::size_t> selected;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (selected_ && order[i] == *selected_) selected = i;
    sorted.push_back(std::move(rows_[order[i]]));
  }
  rows_ = std::move(sorted);
  selected_ = selected;
}

void RowList::Clear() {
  Notify(Change::ResetBegin, 0);
  rows_.clear();
  selected_.reset();
  Notify(Change::ResetEnd, 0);
}

std::size_t RowList::AppendRow(const std::string& caption) {
  std::size_t at = rows_.size();
  if (sorted_ && updating_ > 0) {
    unsorted_ = true;  // sorted once when the update ends
  } else if (sorted_) {
    auto it =
        std::upper_bound(rows_.begin(), rows_.end(), caption,
                         [&](const std::string& c, const Row& r) { return compare_(c, r[0]); });
    at = static_cast<std::size_t>(it - rows_.begin());
  }
  Notify(Change::InsertBegin, at);
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), Row{caption});
  // A row inserted at or before the selection pushes it down: with row 3 selected and a row
  // inserted at 2, the selection becomes 4.
  if (selected_ && *selected_ >= at) ++*selected_;
  Notify(Change::InsertEnd, at);
  return at;
}

void RowList::PrependRow(Row row) {
  Notify(Change::InsertBegin, 0);
  rows_.push_front(std::move(row));
  if (selected_) ++*selected_;
  Notify(Change::InsertEnd, 0);
}

void RowList::AppendCell(std::size_t row, const std::string& cell) {
  if (row >= rows_.size()) return;
  rows_[row].push_back(cell);
  Notify(Change::CellAdded, row);
}

const std::string& RowList::cell(std::size_t i, std::size_t n) const {
  static const std::string kEmpty;
  const Row& r = rows_[i];
  return n < r.size() ? r[n] : kEmpty;
}

void RowList::Select(std::optional<std::size_t> row) {
  if (row && *row >= rows_.size()) row.reset();
  selected_ = row;
}
