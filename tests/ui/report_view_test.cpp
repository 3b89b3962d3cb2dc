// The report view over long lists: lines inserted at the top keep the member's selection,
// only the rows in sight are drawn, and the uniform row height follows the font.
#include "ui/report_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <map>

#include "support/paint_counter.h"
#include "support/qt_wait.h"
#include "ui/list_draw.h"

namespace {

// Column 3, "M", is 500 pixels wide and so wider than any view in these tests, which is why clicks
// aim at column 3 and why a sideways scroll bar exists.
std::vector<ReportColumn> MessageColumns() {
  return {{"T", 80},       {"S", 80},       {"C", 22},      {"M", 500},
          {"ID", 0, true}, {"FC", 0, true}, {"BC", 0, true}};
}

// Fixing the size in pixels keeps the row heights expected below independent of the screen's dots
// per inch.
QFont PixelFont(int pixels) {
  QFont f = QApplication::font();
  f.setPixelSize(pixels);
  return f;
}

class ReportViewTest : public ::testing::Test {
 protected:
  // Each line goes to the top, so the last one added ends up at row 0: Fill(3) leaves "line2",
  // "line1", "line0" in rows 0 to 2.
  void Fill(int lines) {
    RowListUpdate quiet(rows);
    for (int i = 0; i < lines; ++i) rows.PrependRow({"line" + std::to_string(i), "who"});
  }

  // A message list whose drawing records, per row, how often it was drawn: the image index
  // is asked exactly once for every row the painter draws.
  void ShowMessages(int width, int height) {
    view.setFont(PixelFont(13));
    view.SetRows(rows, MessageColumns());
    ApplyListLook(view, ListKind::MessageList, ListBackground(ListKind::MessageList),
                  [this](std::size_t row) {
                    // Keyed by row index, so a count above the number of paints means a row was
                    // drawn more than once in a paint.
                    ++drawn[row];
                    return 1;
                  });
    view.resize(width, height);
    view.show();
    // Once some row has been drawn, the first paint is done; tests that need a fresh paint clear
    // drawn again afterwards.
    ASSERT_TRUE(PumpUntil([&] { return !drawn.empty(); }));
  }

  // The rows that meet the viewport now.
  std::pair<int, int> InSight() const {
    const int first = view.rowAt(0);
    int last = view.rowAt(view.viewport()->height() - 1);
    // rowAt gives -1 below the last row, as when the list is shorter than the viewport; the last
    // row then ends what is in sight.
    if (last < 0) last = view.model()->rowCount() - 1;
    return {first, last};
  }

  RowList rows;
  ReportView view;
  std::map<std::size_t, int> drawn;
};

// With 1000 lines and row 2 chosen, three lines added at the top push the same text to row 5, and
// both the RowList's choice and Qt's current index and selection must follow it there.
TEST_F(ReportViewTest, LinesInsertedAtTheTopKeepTheSelectedLine) {
  Fill(1000);
  view.SetRows(rows, MessageColumns());
  view.resize(400, 300);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  int changing = 0;
  // One click must announce exactly one change of rows.
  QObject::connect(&view, &ReportView::rowsChanging, [&] { ++changing; });

  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                    view.visualRect(view.model()->index(2, 3)).center());
  ASSERT_EQ(rows.selected(), std::optional<std::size_t>(2));
  EXPECT_EQ(changing, 1);
  // Kept so the checks after the inserts show that the choice followed this line's text and did
  // not stay at index 2.
  const std::string line = rows.cell(2, 0);

  for (int i = 0; i < 3; ++i) rows.PrependRow({"new" + std::to_string(i), "who"});
  // Lets the view handle the insertions before Qt's indexes are read.
  QCoreApplication::processEvents();

  EXPECT_EQ(rows.selected(), std::optional<std::size_t>(5));
  EXPECT_EQ(rows.cell(5, 0), line);
  EXPECT_EQ(view.currentIndex().row(), 5);
  const QModelIndexList selected = view.selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected[0].row(), 5);
  EXPECT_EQ(selected[0].data().toString().toStdString(), line);

  // Keyboard moves go from the same line too.
  QTest::keyClick(&view, Qt::Key_Down);
  EXPECT_EQ(rows.selected(), std::optional<std::size_t>(6));
  QTest::keyClick(&view, Qt::Key_End);
  // 1000 filled plus 3 inserted makes 1003 rows, so End lands on index 1002.
  EXPECT_EQ(rows.selected(), std::optional<std::size_t>(1002));
  QTest::keyClick(&view, Qt::Key_Home);
  EXPECT_EQ(rows.selected(), std::optional<std::size_t>(0));
  // Sideways keys scroll and leave the selection where it is.
  QTest::keyClick(&view, Qt::Key_Right);
  EXPECT_EQ(rows.selected(), std::optional<std::size_t>(0));
  EXPECT_GT(view.horizontalScrollBar()->value(), 0);
}

TEST_F(ReportViewTest, SelectingARowScrollsOnlyUpOrDown) {
  Fill(200);
  view.SetRows(rows, MessageColumns());
  view.resize(300, 200);  // narrower than the wide text column
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.setFocus();
  QScrollBar* sideways = view.horizontalScrollBar();
  // The content is much wider than the view, so the starting positions 120 and 250 below lie
  // within the bar's range.
  ASSERT_GT(sideways->maximum(), 300);
  struct Case {
    const char* name;
    int start;  // sideways position before
    std::function<void()> select;
    int row;  // selected after, and in sight
  };
  auto clickText = [&](int row) {
    const QRect cell = view.visualRect(view.model()->index(row, 3));
    // Clicks 10 pixels inside the visible part of the text cell: when the view is scrolled past
    // the cell's left edge, that edge is negative, so 0 is used.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(std::max(cell.left(), 0) + 10, cell.center().y()));
    // A press scrolls to what it pressed once no double-click can follow.
    PumpUntil([] { return false; }, QApplication::doubleClickInterval() + 200);
  };
  // Cases run in order and share the choice: "a key down" moves from row 1, left by the case
  // before it, to row 2.
  const Case cases[] = {
      {"a click on the text, left of it in sight", 0, [&] { clickText(2); }, 2},
      {"a click on the text, scrolled a little", 120, [&] { clickText(4); }, 4},
      {"a click on the text, scrolled into it", 250, [&] { clickText(1); }, 1},
      {"a key down", 120, [&] { QTest::keyClick(&view, Qt::Key_Down); }, 2},
      {"the last row", 120, [&] { QTest::keyClick(&view, Qt::Key_End); }, 199},
      {"the first row", 250, [&] { QTest::keyClick(&view, Qt::Key_Home); }, 0},
  };
  for (const Case& c : cases) {
    // Set before each choice, so every case starts from its own sideways position.
    sideways->setValue(c.start);
    c.select();
    QCoreApplication::processEvents();
    EXPECT_EQ(rows.selected(), std::optional<std::size_t>(c.row)) << c.name;
    EXPECT_EQ(sideways->value(), c.start) << c.name;
    const QRect shown = view.visualRect(view.model()->index(c.row, 0));
    EXPECT_GE(shown.top(), 0) << c.name;
    EXPECT_LE(shown.bottom(), view.viewport()->height()) << c.name;
  }
}

TEST_F(ReportViewTest, FocusMakesARowCurrentButOnlyAChoiceSelectsIt) {
  Fill(5);
  view.SetRows(rows, MessageColumns());
  view.resize(400, 300);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.activateWindow();
  view.setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(PumpUntil([&] { return view.hasFocus(); }));
  EXPECT_TRUE(view.currentIndex().isValid());  // Qt's current row, not a selection
  // The RowList sees no choice yet; only a click or a key makes one.
  EXPECT_EQ(rows.selected(), std::nullopt);
  EXPECT_EQ(rows.selectedRow(), nullptr);

  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                    view.visualRect(view.model()->index(3, 3)).center());
  EXPECT_EQ(rows.selected(), std::optional<std::size_t>(3));
  // Ctrl and a click on the selected row take the choice back.
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier,
                    view.visualRect(view.model()->index(3, 3)).center());
  // A Ctrl-click on the row already chosen leaves no row chosen.
  EXPECT_EQ(rows.selected(), std::nullopt);
}

TEST_F(ReportViewTest, OnlyTheRowsInSightAreDrawnInALongList) {
  Fill(100000);
  ShowMessages(400, 240);
  PaintCounter paints(view.viewport());

  // Checks a paint against the rows meeting the viewport: fewer than 40 of them, none drawn
  // outside them, none drawn more often than there were paints, and each one drawn at least once.
  auto expectOnlyInSight = [&](const char* when) {
    const auto [first, last] = InSight();
    ASSERT_GE(first, 0) << when;
    ASSERT_LT(last - first, 40) << when;
    ASSERT_GT(paints.count, 0) << when;
    for (const auto& [row, times] : drawn) {
      EXPECT_GE(static_cast<int>(row), first) << when;
      EXPECT_LE(static_cast<int>(row), last) << when;
      EXPECT_LE(times, paints.count) << when << ": row " << row << " drawn twice in one paint";
    }
    for (int r = first; r <= last; ++r)
      EXPECT_TRUE(drawn.count(static_cast<std::size_t>(r))) << when << ": row " << r;
  };

  // Clearing the record and then forcing a repaint leaves in drawn only the rows this paint
  // touched.
  drawn.clear();
  view.viewport()->update();
  ASSERT_TRUE(PumpUntil([&] { return paints.count > 0; }));
  expectOnlyInSight("shown");

  // One dispatcher tick's worth of lines at the top.
  drawn.clear();
  paints.count = 0;
  // The view stays at the top, so row 0, the newest line, must be among the rows drawn after the
  // burst.
  for (int i = 0; i < 99; ++i) rows.PrependRow({"burst" + std::to_string(i), "who"});
  view.viewport()->update();
  ASSERT_TRUE(PumpUntil([&] { return paints.count > 0; }));
  EXPECT_EQ(view.model()->rowCount(), 100099);
  expectOnlyInSight("after a burst");
  EXPECT_TRUE(drawn.count(0));

  // Far down the list.
  drawn.clear();
  paints.count = 0;
  // The last of the 100099 rows is index 100098.
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
  ASSERT_TRUE(PumpUntil([&] { return paints.count > 0; }));
  expectOnlyInSight("at the bottom");
  EXPECT_TRUE(drawn.count(100098));
}

TEST_F(ReportViewTest, RowHeightFollowsTheFontAndRowPlacesAgreeWithTheView) {
  Fill(200);
  ShowMessages(400, 240);

  view.setFont(PixelFont(6));
  EXPECT_EQ(view.uniformRowHeight(), 16);  // the emoticon's height is the least
  view.setFont(PixelFont(32));
  const int tall = view.uniformRowHeight();
  EXPECT_GE(tall, QFontMetrics(PixelFont(32)).height());
  QCoreApplication::processEvents();
  // Rows sit exactly one uniform height apart, so the view places rows with the same height it
  // reports.
  EXPECT_EQ(view.visualRect(view.model()->index(1, 0)).top() -
                view.visualRect(view.model()->index(0, 0)).top(),
            tall);

  // The bar counts in rows here: value 37 puts row 37 at the top, as the check on rowsMeeting's
  // first row expects.
  view.verticalScrollBar()->setValue(37);
  QCoreApplication::processEvents();
  // Rows just above, at and below the top must all agree with Qt's placement.
  for (int r : {36, 37, 38, 45})
    EXPECT_EQ(view.rowTop(r), view.visualRect(view.model()->index(r, 0)).top()) << r;
  // rowsMeeting takes a pixel range of the viewport and returns the first and last rows it
  // touches.
  const auto [first, last] = view.rowsMeeting(0, view.viewport()->height() - 1);
  EXPECT_EQ(first, 37);
  EXPECT_EQ(last, view.rowAt(view.viewport()->height() - 1));
}

}  // namespace
