/*
 * Checks that ScrollingListView repaints its whole viewport once when a drag of its vertical
 * scroll bar ends, and not during the drag or on other scrolling. Events are sent straight to the
 * bar and the viewport with sendEvent, so each one is handled before the next line runs.
 */
#include "ui/scrolling_list_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "support/qt_wait.h"

namespace {

TEST(ScrollingListViewTest, OnlyTheEndOfAScrollBarInteractionRepaintsEverything) {
  RowList rows;
  for (int i = 0; i < 500; ++i) rows.PrependRow({std::to_string(i), "x"});
  ScrollingListView view;
  view.SetRows(rows, {{QStringLiteral("a"), 80}, {QStringLiteral("b"), 80}});
  view.resize(200, 150);
  view.show();
  PumpUntil([] { return false; }, 50);
  QScrollBar* bar = view.verticalScrollBar();
  // 500 rows in a 150-pixel view leave room to scroll; without that the drag would move nothing.
  ASSERT_GT(bar->maximum(), 0);

  // A drag of the scroll box: press, moves, release.
  const QPoint handle(bar->width() / 2, bar->height() / 4);
  QMouseEvent press(QEvent::MouseButtonPress, handle, bar->mapToGlobal(handle), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &press);
  for (int dy = 5; dy <= 40; dy += 5) {
    const QPoint p = handle + QPoint(0, dy);
    QMouseEvent move(QEvent::MouseMove, p, bar->mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
  }
  // Moves with the button held must not count.
  EXPECT_EQ(view.scrollEndRepaints(), 0);
  const QPoint end = handle + QPoint(0, 40);
  QMouseEvent release(QEvent::MouseButtonRelease, end, bar->mapToGlobal(end), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &release);
  EXPECT_EQ(view.scrollEndRepaints(), 1);

  // Scrolling by other means gets only the usual handling.
  bar->setValue(bar->value() + 3);
  QWheelEvent wheel(QPointF(10, 10), view.viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                    QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view.viewport(), &wheel);
  EXPECT_EQ(view.scrollEndRepaints(), 1);
}

}  // namespace
