#pragma once
// The rows of one report-style list: the only store of rooms, members and chat lines.
// Cells are Big5 bytes; cell 0 is the row's caption.

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using Row = std::vector<std::string>;

class RowList {
 public:
  // Orders two captions; the client passes a locale-aware collation.
  using Compare = std::function<bool(const std::string&, const std::string&)>;

  // Begin/End pairs bracket the change, so a view model can announce it properly.
  enum class Change { ResetBegin, ResetEnd, InsertBegin, InsertEnd, CellAdded };
  // Told of every change, with the row concerned (0 for a reset).
  using Listener = std::function<void(Change, std::size_t row)>;

  explicit RowList(bool sortedByCaption = false);

  // Orders a whole list at once: the indices of `captions` in caption order, equal captions
  // in their given order. Given, it sorts what an update added instead of Compare, so that
  // a costly order (collation) can prepare each caption once instead of at every comparison.
  using Arrange = std::function<std::vector<std::size_t>(const std::vector<const std::string*>&)>;

  void SetCompare(Compare compare) { compare_ = std::move(compare); }
  void SetArrange(Arrange arrange) { arrange_ = std::move(arrange); }
  void SetListener(Listener listener) { listener_ = std::move(listener); }
  bool sorted() const { return sorted_; }

  // Brackets a run of changes (a whole list decode): the listener hears one reset
  // instead of every row, which keeps a view of thousands of rows fast. Calls nest. A sorted
  // list sorts the rows added inside once, at the end.
  void BeginUpdate();
  void EndUpdate();

  void Clear();
  // Appends a row (a sorted list puts it at its caption's place, after equal captions)
  // and returns its index, valid until the next row is added.
  std::size_t AppendRow(const std::string& caption);
  // Inserts a row at the top (chat lines, newest first).
  void PrependRow(Row row);
  void AppendCell(std::size_t row, const std::string& cell);

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const Row& row(std::size_t i) const { return rows_[i]; }
  // Cell n of row i, or an empty text when the row is shorter.
  const std::string& cell(std::size_t i, std::size_t n) const;

  std::optional<std::size_t> selected() const { return selected_; }
  void Select(std::optional<std::size_t> row);
  const Row* selectedRow() const { return selected_ ? &rows_[*selected_] : nullptr; }

 private:
  void SortAdded();
  void Notify(Change c, std::size_t row) {
    if (listener_ && updating_ == 0) listener_(c, row);
  }

  bool sorted_;
  Compare compare_;
  Arrange arrange_;
  Listener listener_;
  std::deque<Row> rows_;
  std::optional<std::size_t> selected_;
  int updating_ = 0;
  bool unsorted_ = false;  // rows were added at the end inside an update
};

// Holds a RowList in one update for its lifetime.
class RowListUpdate {
 public:
  explicit RowListUpdate(RowList& rows) : rows_(rows) { rows_.BeginUpdate(); }
  ~RowListUpdate() { rows_.EndUpdate(); }
  RowListUpdate(const RowListUpdate&) = delete;
  RowListUpdate& operator=(const RowListUpdate&) = delete;

 private:
  RowList& rows_;
};
