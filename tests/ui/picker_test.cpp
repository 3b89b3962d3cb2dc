/*
 * Exercises the emoticon picker: the strip of every picture it builds, the blue frame that follows
 * the mouse from cell to cell, and the choice a click reports. It also covers how
 * ShowEmoticonPicker, DestroyEmoticonPicker and the tray menu treat the one picker kept in the
 * session's window registry. Mouse events go straight to the strip view at y = 7, inside its
 * single row of cells.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QWidget>

#include "app/tray_menu.h"
#include "app/window_registry.h"
#include "net/server_link.h"
#include "session/session.h"
#include "session/session_values.h"
#include "support/fakes.h"
#include "support/qt_wait.h"
#include "ui/emoticon_picker.h"
#include "ui/emoticons.h"

namespace {

// Each picture is a square cell this wide; a 510 pixel strip of 34 pictures makes it 15.
constexpr int kCell = EmoticonList::kSize;

void MoveTo(QWidget* image, int x) {
  QMouseEvent move(QEvent::MouseMove, QPointF(x, 7), image->mapToGlobal(QPointF(x, 7)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(image, &move);
}

void ClickAt(QWidget* image, int x) {
  const QPointF at(x, 7);
  QMouseEvent press(QEvent::MouseButtonPress, at, image->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, image->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(image, &press);
  QCoreApplication::sendEvent(image, &release);
}

// Cell n starts at x = n * kCell, so cells sit side by side with no gap.
QImage Cell(const QImage& strip, int cell) { return strip.copy(cell * kCell, 0, kCell, kCell); }

QImage Picture(int i) {
  return EmoticonList::Shared().picture(i).toImage().convertToFormat(QImage::Format_RGB32);
}

// True only if all four edges of the cell are pure blue; SameInside then checks that the picture
// under the frame is untouched.
bool FramedInBlue(const QImage& cell) {
  for (int i = 0; i < kCell; ++i)
    for (const QPoint p : {QPoint(i, 0), QPoint(i, kCell - 1), QPoint(0, i), QPoint(kCell - 1, i)})
      if (cell.pixelColor(p) != QColor(0, 0, 255)) return false;
  return true;
}

bool SameInside(const QImage& a, const QImage& b) {
  for (int y = 1; y < kCell - 1; ++y)
    for (int x = 1; x < kCell - 1; ++x)
      if (a.pixelColor(x, y) != b.pixelColor(x, y)) return false;
  return true;
}

class Picker : public ::testing::Test {
 protected:
  // No test reports 7, so an index still at 7 shows the picker never wrote it.
  void SetUp() override { session_.emoticonIndex = 7; }
  // Tests that call ShowEmoticonPicker leave the picker in the session; this removes it so tests
  // stay apart.
  void TearDown() override { DestroyEmoticonPicker(session_.windows.emoticonPicker); }

  Session session_{"/nonexistent/"};  // reads no settings
};

TEST_F(Picker, StripHoldsEveryPictureAndSetsTheWindowWidth) {
  ASSERT_EQ(EmoticonList::Shared().count(), 34);
  EmoticonPicker picker(EmoticonList::Shared());
  EXPECT_EQ(picker.windowTitle(), QStringLiteral("表情圖案選單"));
  EXPECT_EQ(picker.strip().size(), QSize(510, 15));
  // 526 = 510 for the strip plus an 8 pixel margin on each side.
  EXPECT_EQ(picker.width(), 526);
  EXPECT_EQ(picker.stripView->geometry(), QRect(8, 8, 510, 15));
  EXPECT_EQ(picker.highlightedCell, -1);
  for (int i : {0, 3, 33}) EXPECT_EQ(Cell(picker.strip(), i), Picture(i)) << i;
}

TEST_F(Picker, ClickBeforeAnyMoveDoesNothing) {
  int chosen = -1;
  ShowEmoticonPicker(session_.windows.emoticonPicker, 300, 300, nullptr,
                     [&](int i) { chosen = i; });
  ASSERT_NE(session_.windows.emoticonPicker, nullptr);
  // The click lands on cell 5, but with no move yet no cell is framed (highlightedCell starts at
  // -1), so nothing is chosen and the picker stays open.
  ClickAt(session_.windows.emoticonPicker->stripView, 5 * kCell + 3);
  EXPECT_EQ(session_.emoticonIndex, 7);
  EXPECT_EQ(chosen, -1);
  EXPECT_TRUE(session_.windows.emoticonPicker->isVisible());
}

TEST_F(Picker, MovingFromCellThreeToFourMovesTheFrame) {
  EmoticonPicker picker(EmoticonList::Shared());
  picker.show();
  // 3 * kCell + 14 is the last pixel of cell 3, and 4 * kCell below is the first of cell 4.
  MoveTo(picker.stripView, 3 * kCell + 14);
  EXPECT_EQ(picker.highlightedCell, 3);
  EXPECT_TRUE(FramedInBlue(Cell(picker.strip(), 3)));
  EXPECT_TRUE(SameInside(Cell(picker.strip(), 3), Picture(3)));

  MoveTo(picker.stripView, 4 * kCell);
  EXPECT_EQ(picker.highlightedCell, 4);
  EXPECT_EQ(Cell(picker.strip(), 3), Picture(3));  // frame wiped
  EXPECT_TRUE(FramedInBlue(Cell(picker.strip(), 4)));
  EXPECT_TRUE(SameInside(Cell(picker.strip(), 4), Picture(4)));
  EXPECT_EQ(session_.emoticonIndex, 7);

  // Beyond the last cell nothing changes.
  MoveTo(picker.stripView, 34 * kCell);
  // 34 * kCell lies just past the last cell, 33, so the frame stays on cell 4.
  EXPECT_EQ(picker.highlightedCell, 4);
}

TEST_F(Picker, ReopenedPickerChoosesTheCellFramedLast) {
  std::vector<int> chosen;
  auto record = [&](int i) { chosen.push_back(i); };
  ShowEmoticonPicker(session_.windows.emoticonPicker, 300, 400, nullptr, record);
  EmoticonPicker* first = session_.windows.emoticonPicker;
  ASSERT_NE(first, nullptr);
  // Shown at cursor (300, 400), the frame's left edge lands 15 to the right and its bottom ends at
  // y = 400.
  EXPECT_EQ(first->frameGeometry().topLeft(), QPoint(315, 400 - first->frameGeometry().height()));
  MoveTo(first->stripView, 5 * kCell + 1);
  ClickAt(first->stripView, 5 * kCell + 1);
  EXPECT_EQ(chosen, std::vector<int>{5});
  EXPECT_EQ(session_.emoticonIndex,
            7);  // the picker only reports; the room window keeps the choice
  EXPECT_FALSE(first->isVisible());

  ShowEmoticonPicker(session_.windows.emoticonPicker, 100, 200, nullptr, record);
  ASSERT_EQ(session_.windows.emoticonPicker,
            first);  // the same picker, shown again where the cursor is now
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->frameGeometry().topLeft(), QPoint(115, 200 - first->frameGeometry().height()));
  // Cell 20 is under the click, yet the reported choice is 5, the cell framed before the picker
  // hid.
  ClickAt(first->stripView, 20 * kCell);  // no move: the old frame decides
  EXPECT_EQ(chosen, (std::vector<int>{5, 5}));

  DestroyEmoticonPicker(session_.windows.emoticonPicker);
  EXPECT_EQ(session_.windows.emoticonPicker, nullptr);
}

TEST_F(Picker, DestroyedWithItsOwner) {
  auto* room = new QWidget;
  // With room as owner, deleting room destroys the picker and nulls the session's pointer to it.
  ShowEmoticonPicker(session_.windows.emoticonPicker, 10, 100, room, {});
  ASSERT_NE(session_.windows.emoticonPicker, nullptr);
  delete room;
  EXPECT_EQ(session_.windows.emoticonPicker, nullptr);
}

// Counts the times a widget is shown.
struct ShowCounter : QObject {
  explicit ShowCounter(QWidget* w) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show) ++count;
    return false;
  }
  int count = 0;
};

TEST_F(Picker, TrayOpenLeavesItHiddenTrayExitShowsThenClosesIt) {
  ShowEmoticonPicker(session_.windows.emoticonPicker, 200, 200, nullptr, {});
  session_.windows.emoticonPicker->close();
  // Counting starts after the close, so only Show events raised by the tray calls are seen.
  ShowCounter shown(session_.windows.emoticonPicker);

  TrayMenu::ShowAllWindows(session_.windows);
  EXPECT_FALSE(session_.windows.emoticonPicker->isVisible());
  EXPECT_EQ(shown.count, 0);

  // CloseAllWindows shows the hidden picker once before closing it, while ShowAllWindows left it
  // hidden.
  TrayMenu::CloseAllWindows(session_.windows);
  EXPECT_EQ(shown.count, 1);
  EXPECT_FALSE(session_.windows.emoticonPicker->isVisible());
  EXPECT_NE(session_.windows.emoticonPicker, nullptr);  // closing only hides it
}

}  // namespace
