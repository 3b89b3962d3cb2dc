/*
 * Checks that CursorBlinkLimit(400) lets a 200 ms cursor blink, sets the flash time to 0 once 400
 * ms pass without a key, and brings 200 back on a key press and on its destruction. Paint events
 * counted on the line edit tell a blinking cursor from a still one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QStyleHints>
#include <QTest>

#include "ui/cursor_blink_limit.h"

namespace {

struct PaintCount : QObject {
  explicit PaintCount(QWidget* w) { w->installEventFilter(this); }
  // Only counts; returning false leaves every event to the line edit.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

TEST(CursorBlinkLimit, TheCursorStopsBlinkingWhenTheMemberIsQuietAndBlinksAgainOnAKey) {
  QGuiApplication::styleHints()->setCursorFlashTime(200);
  QLineEdit line;
  line.show();
  line.activateWindow();
  line.setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&line));
  PaintCount count(&line);
  {
    CursorBlinkLimit limit(400);
    QTest::qWait(300);
    EXPECT_TRUE(limit.blinking());
    EXPECT_GT(count.paints, 0) << "the cursor should blink while the member is busy";

    // Now 600 ms after the limit was made, past its 400 ms.
    QTest::qWait(300);
    ASSERT_FALSE(limit.blinking());
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 0);
    count.paints = 0;
    QTest::qWait(500);
    EXPECT_EQ(count.paints, 0) << "a quiet cursor must not repaint";

    QTest::keyClick(&line, Qt::Key_A);
    EXPECT_TRUE(limit.blinking());
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 200);
    EXPECT_EQ(line.text(), QStringLiteral("a"));  // the key still reaches the field
    count.paints = 0;
    QTest::qWait(300);
    EXPECT_GT(count.paints, 0);
    // 300 + 400 = 700 ms after the key, so a quiet spell of 400 ms has passed again.
    QTest::qWait(400);
    EXPECT_FALSE(limit.blinking());
  }
  // Gone, it gives the platform's flash time back.
  EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 200);
}

}  // namespace
