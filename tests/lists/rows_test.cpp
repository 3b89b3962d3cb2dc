/*
 * Tests RowList, rows of strings whose first cell is the caption, kept in arrival order or sorted
 * by caption. Sorting uses a replaceable comparison or a whole-list arrangement. Rows grow cell by
 * cell through AppendRow and AppendCell, and a selection index follows its row as others are
 * inserted above it. A listener hears each insert or cell, or one reset pair around a
 * RowListUpdate scope, however deeply nested. The ASCII-only upper-casing and control-trimming
 * helpers used for case-folded comparison are checked too.
 */
#include "lists/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "protocol/ascii_fold.h"

namespace {

using Change = RowList::Change;

// Collects column 0, the caption, of every row in display order.
std::vector<std::string> Captions(const RowList& rows) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < rows.size(); ++i) out.push_back(rows.row(i)[0]);
  return out;
}

TEST(RowList, UnsortedKeepsArrivalOrderAndSortedPlacesByCaptionAfterEquals) {
  RowList plain;
  RowList sorted(true);
  for (const char* c : {"m", "b", "\xa4\x40", "b", "A", ""}) {
    std::size_t p = plain.AppendRow(c);
    plain.AppendCell(p, "p");
    std::size_t s = sorted.AppendRow(c);
    // After AppendRow the size already counts the new row, so the arrival numbers run 1 to 6 and
    // the second "b" gets 4.
    sorted.AppendCell(s, std::to_string(sorted.size()));  // arrival number
  }
  EXPECT_EQ(Captions(plain), (std::vector<std::string>{"m", "b", "\xa4\x40", "b", "A", ""}));
  // Byte order by default, high bytes after ASCII; equal captions keep their arrival order.
  EXPECT_EQ(Captions(sorted), (std::vector<std::string>{"", "A", "b", "b", "m", "\xa4\x40"}));
  // Sorted order is "", "A", "b", "b", "m", then the high-byte caption. The "b" that arrived
  // second stays above the one that arrived fourth, so sorting is stable.
  EXPECT_EQ(sorted.row(2), (Row{"b", "2"}));
  EXPECT_EQ(sorted.row(3), (Row{"b", "4"}));

  RowList folded(true);
  // With upper-cased comparison "b" and "B" are equal, so they keep arrival order: "b" (first in)
  // before "B" (last in).
  folded.SetCompare(
      [](const std::string& a, const std::string& b) { return AsciiUpper(a) < AsciiUpper(b); });
  for (const char* c : {"b", "C", "a", "B"}) folded.AppendRow(c);
  EXPECT_EQ(Captions(folded), (std::vector<std::string>{"a", "b", "B", "C"}));
}

// Rows added in one update are sorted once at its end: the same rows in the same order as
// one by one, with or without an arrangement for whole lists, and the selection follows.
TEST(RowList, AnUpdateSortsOnceAsOneByOneWould) {
  // The third "b" makes three equal captions, so stability is checked across a run longer than
  // two.
  const char* captions[] = {"m", "b", "\xa4\x40", "b", "A", "", "b"};
  RowList oneByOne(true);
  for (const char* c : captions)
    oneByOne.AppendCell(oneByOne.AppendRow(c), std::to_string(oneByOne.size()));

  int arranged = 0;
  for (bool withArrange : {false, true}) {
    SCOPED_TRACE(withArrange ? "arranged" : "compared");
    RowList batch(true);
    batch.AppendRow("c");  // already there before the update
    batch.Select(0);
    if (withArrange)
      batch.SetArrange([&](const std::vector<const std::string*>& c) {
        ++arranged;
        std::vector<std::size_t> order(c.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return *c[a] < *c[b]; });
        return order;
      });
    std::vector<Change> heard;
    batch.SetListener([&](Change c, std::size_t) { heard.push_back(c); });
    {
      RowListUpdate update(batch);
      for (const char* c : captions)
        batch.AppendCell(batch.AppendRow(c), std::to_string(batch.size() - 1));
    }
    // Eight rows changed, yet the listener hears only one ResetBegin and one ResetEnd.
    EXPECT_EQ(heard, (std::vector<Change>{Change::ResetBegin, Change::ResetEnd}));
    EXPECT_EQ(Captions(batch),
              (std::vector<std::string>{"", "A", "b", "b", "b", "c", "m", "\xa4\x40"}));
    for (std::size_t i = 0; i < oneByOne.size(); ++i) {
      // Reference rows 0 to 4 line up directly. Rows 5 ("m") and 6 (the high-byte caption) sit one
      // further down in the batch, below the extra "c" at index 5.
      const std::size_t j = i < 5 ? i : i + 1;  // "c" sits between "b" and "m"
      EXPECT_EQ(batch.row(j), oneByOne.row(i)) << i;
    }
    // "c" was selected at index 0 before the update and ends up at index 5, still selected.
    ASSERT_TRUE(batch.selected());
    EXPECT_EQ((*batch.selectedRow())[0], "c");
  }
  EXPECT_EQ(arranged, 1);
}

TEST(RowList, CellsOfShortRowsReadEmptyAndBadRowIndexesAreIgnored) {
  RowList rows;
  std::size_t r = rows.AppendRow("x");
  rows.AppendCell(r, "1");
  // No row 7 exists, so the cell goes nowhere and row 0 keeps just its two cells.
  rows.AppendCell(7, "nowhere");
  EXPECT_EQ(rows.row(0), (Row{"x", "1"}));
  EXPECT_EQ(rows.cell(0, 1), "1");
  // A cell index past the row's end reads as an empty string instead of failing.
  EXPECT_EQ(rows.cell(0, 5), "");
}

TEST(RowList, SelectionFollowsItsRowAndClearDropsIt) {
  RowList rows(true);
  rows.AppendRow("m");
  rows.Select(0);
  rows.AppendRow("z");  // below: index stays
  rows.AppendRow("a");  // above: index moves
  ASSERT_TRUE(rows.selected());
  // "m" started at 0. "z" sorts below it, and "a" sorts above, pushing "m" to 1.
  EXPECT_EQ(*rows.selected(), 1u);
  EXPECT_EQ((*rows.selectedRow())[0], "m");
  rows.PrependRow({"0"});  // sorted or not, a prepended row goes on top
  // The prepended row goes on top, so "m" moves from 1 to 2.
  EXPECT_EQ(*rows.selected(), 2u);
  rows.Select(9);  // out of range: no selection
  // Selecting past the end clears the selection rather than clamping it.
  EXPECT_FALSE(rows.selected());
  EXPECT_EQ(rows.selectedRow(), nullptr);
  rows.Select(0);
  rows.Clear();
  EXPECT_FALSE(rows.selected());
  EXPECT_TRUE(rows.empty());
}

TEST(RowList, ListenerHearsEachChangeOrOneResetPerUpdate) {
  RowList rows;
  std::vector<std::pair<Change, std::size_t>> heard;
  // Records every notification together with its row index; the reset notifications carry 0.
  rows.SetListener([&](Change c, std::size_t r) { heard.emplace_back(c, r); });
  rows.AppendRow("a");
  rows.AppendCell(0, "1");
  rows.Clear();
  // Outside an update each change is reported on its own: an insert as a begin/end pair, a cell as
  // CellAdded and Clear as a reset pair.
  EXPECT_EQ(heard, (std::vector<std::pair<Change, std::size_t>>{{Change::InsertBegin, 0},
                                                                {Change::InsertEnd, 0},
                                                                {Change::CellAdded, 0},
                                                                {Change::ResetBegin, 0},
                                                                {Change::ResetEnd, 0}}));
  heard.clear();
  {
    // Only the outermost update emits anything. The inner scope closing adds nothing, so the
    // Clear, both appends and the cell are covered by one ResetBegin on entry and one ResetEnd on
    // exit.
    RowListUpdate outer(rows);
    rows.Clear();
    rows.AppendRow("b");
    {
      RowListUpdate inner(rows);
      rows.AppendRow("c");
    }
    EXPECT_EQ(heard.size(), 1u);  // only the opening reset so far
    // The list is unsorted, so "b" is row 0 and "c" is row 1, and the cell lands on "c".
    rows.AppendCell(1, "2");
  }
  EXPECT_EQ(heard, (std::vector<std::pair<Change, std::size_t>>{{Change::ResetBegin, 0},
                                                                {Change::ResetEnd, 0}}));
  // An EndUpdate without a matching begin does not put the list back into update mode. The next
  // AppendRow notifies at once with an insert pair, making four notifications.
  rows.EndUpdate();  // unbalanced: ignored
  rows.AppendRow("d");
  EXPECT_EQ(heard.size(), 4u);
}

TEST(TextHelpers, AsciiUpperAndTrimControls) {
  struct Case {
    std::string in, upper, trimmed;
  };
  // AsciiUpper raises only ASCII letters and leaves the byte after a high byte alone. TrimControls
  // drops leading and trailing bytes up to and including space, but keeps 0x7f and inner spaces.
  const Case cases[] = {
      {"abc", "ABC", "abc"},
      {"  pw\t\r\n", "  PW\t\r\n", "pw"},
      {"   ", "   ", ""},
      {"", "", ""},
      {"a b", "A B", "a b"},
      // Big5 characters whose second byte lies in a..z stay as they are.
      {"x\xa4\x61y\xa4\x41z", "X\xa4\x61Y\xa4\x41Z", "x\xa4\x61y\xa4\x41z"},
      {std::string("\x01\x20q\x7f\x1f", 5), std::string("\x01\x20Q\x7f\x1f", 5), "q\x7f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsciiUpper(c.in), c.upper) << c.in;
    EXPECT_EQ(TrimControls(c.in), c.trimmed) << c.in;
  }
  // Because the trail byte is never folded, two Big5 characters that differ only in that byte stay
  // distinct after upper-casing.
  EXPECT_NE(AsciiUpper("\xa4\x61"), AsciiUpper("\xa4\x41"));  // two different characters
}

}  // namespace
