// Renders owner-drawn rows offscreen and reads their pixels. Text is drawn without
// antialiasing here, so its ink has exactly the text colour.
#include "ui/list_draw.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

#include "support/paint_counter.h"
#include "support/qt_wait.h"
#include "ui/emoticons.h"
#include "ui/report_view.h"

namespace {

const QColor kPlain(200, 230, 200);
const QColor kBlue(0, 0, 255);
const QColor kYellow(255, 255, 0);
const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);

QPixmap PlainPicture() {
  QPixmap p(100, 100);
  p.fill(kPlain);
  return p;
}

// A 10 x 10 tile whose every pixel differs, none of them a text colour.
QImage PatternTile() {
  QImage tile(10, 10, QImage::Format_RGB32);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) tile.setPixelColor(x, y, QColor(20 + x * 20, 20 + y * 20, 100));
  return tile;
}

bool Ink(const QImage& img, int x, int y, const QColor& c) {
  return x >= 0 && y >= 0 && x < img.width() && y < img.height() && img.pixelColor(x, y) == c;
}

// Leftmost and rightmost columns in `area` that hold a pixel of colour c; -1 when none.
int InkLeft(const QImage& img, const QRect& area, const QColor& c) {
  for (int x = area.left(); x <= area.right(); ++x)
    for (int y = area.top(); y <= area.bottom(); ++y)
      if (Ink(img, x, y, c)) return x;
  return -1;
}
int InkRight(const QImage& img, const QRect& area, const QColor& c) {
  for (int x = area.right(); x >= area.left(); --x)
    for (int y = area.top(); y <= area.bottom(); ++y)
      if (Ink(img, x, y, c)) return x;
  return -1;
}

QFont TestFont() {
  QFont f = QApplication::font();
  f.setPixelSize(13);
  f.setStyleStrategy(QFont::NoAntialias);
  return f;
}

// How far right of its starting x the text's first ink lies, in the test font.
int Bearing(const QString& text) {
  QImage img(200, 40, QImage::Format_RGB32);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    p.setFont(TestFont());
    p.setPen(Qt::black);
    p.drawText(QPoint(20, 30), text);
  }
  return InkLeft(img, img.rect(), kBlack) - 20;
}

int Advance(const QString& text) { return QFontMetrics(TestFont()).horizontalAdvance(text); }

class ListDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    view.setFont(TestFont());
    view.resize(420, 240);
  }

  void Show(ListKind kind, std::vector<ReportColumn> columns, const QPixmap& picture,
            ListPainter::ImageIndexOf imageIndex = {}) {
    view.SetRows(rows, std::move(columns));
    ApplyListLook(view, kind, picture, std::move(imageIndex));
    view.show();
    ASSERT_TRUE(PumpUntil([&] { return view.isVisible(); }));
  }

  void AddRow(const std::vector<std::string>& cells) {
    const std::size_t r = rows.AppendRow(cells[0]);
    for (std::size_t i = 1; i < cells.size(); ++i) rows.AppendCell(r, cells[i]);
  }

  void Select(int row) {
    view.selectionModel()->select(view.model()->index(row, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }

  QRect RowRect(int row) {
    const QRect r = view.visualRect(view.model()->index(row, 0));
    return {0, r.top(), view.viewport()->width(), r.height()};
  }

  QImage Render() {
    return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  RowList rows;
  ReportView view;
};

TEST_F(ListDraw, NarrowColumnsAreNotWrittenButTheirWidthCounts) {
  AddRow({"a", "WWWWWWWWWW", "WWWWWWWWWW", "x"});
  Show(ListKind::LobbyList, {{"A", 60}, {"B", 0, true}, {"C", 1}, {"D", 80}}, PlainPicture());
  const QImage img = Render();
  const QRect row = RowRect(0);
  // Column D starts at 60 + 0 + 1.
  EXPECT_EQ(InkLeft(img, row.adjusted(60, 0, 0, 0), kBlue), 61 + Bearing("x"));
  // Nothing of the long hidden texts beyond D's short one.
  EXPECT_EQ(InkLeft(img, row.adjusted(61 + Advance("x") + 1, 0, 0, 0), kBlue), -1);
  EXPECT_NE(InkLeft(img, QRect(0, row.top(), 60, row.height()), kBlue), -1);
}

TEST_F(ListDraw, LongTextRunsOnIntoTheNextColumn) {
  AddRow({"WWWWWWWW", "i"});
  Show(ListKind::RoomMembers, {{"A", 20}, {"B", 200}}, PlainPicture());
  const QImage img = Render();
  const QRect row = RowRect(0);
  ASSERT_GT(Advance("WWWWWWWW"), 60);
  // Written from x = 0, the text ends far inside column 1.
  EXPECT_GE(InkRight(img, row, kBlack), Advance("WWWWWWWW") - 4);
}

TEST_F(ListDraw, SelectedLobbyRowIsYellowOnBlueBehindItsTextsOnly) {
  AddRow({"abc", "12"});
  AddRow({"def", "34"});
  Show(ListKind::LobbyList, {{"A", 100}, {"B", 60}}, PlainPicture());
  Select(0);
  ASSERT_FALSE(view.hasFocus());  // the lobby keeps the look without the focus
  const QImage img = Render();
  const QRect sel = RowRect(0);
  const QRect other = RowRect(1);
  const int fontHeight = QFontMetrics(TestFont()).height();

  EXPECT_NE(InkLeft(img, sel, kYellow), -1);
  // Solid blue fills the text's own extent: every pixel there is blue or yellow ink.
  const QRect extent(0, sel.top(), Advance("abc"), fontHeight);
  for (int y = extent.top(); y <= extent.bottom(); ++y)
    for (int x = extent.left(); x <= extent.right(); ++x)
      ASSERT_TRUE(Ink(img, x, y, kBlue) || Ink(img, x, y, kYellow)) << x << "," << y;
  // Beyond the text the background shows, in column 0 and after the last column alike.
  EXPECT_EQ(img.pixelColor(Advance("abc") + 4, sel.top() + 2), kPlain);
  EXPECT_EQ(img.pixelColor(100 + Advance("12") + 4, sel.top() + 2), kPlain);
  EXPECT_EQ(img.pixelColor(100 + 1, sel.top() + 1), kBlue);  // column 1's text is backed too

  EXPECT_EQ(InkLeft(img, other, kYellow), -1);
  EXPECT_NE(InkLeft(img, other, kBlue), -1);
  EXPECT_EQ(img.pixelColor(Advance("def") + 4, other.top() + 2), kPlain);
}

TEST_F(ListDraw, RoomRowLooksSelectedOnlyWhileItsListHasTheFocus) {
  AddRow({"abc", "12"});
  Show(ListKind::RoomMembers, {{"A", 100}, {"B", 60}}, PlainPicture());
  Select(0);
  ASSERT_FALSE(view.hasFocus());
  QImage img = Render();
  EXPECT_NE(InkLeft(img, RowRect(0), kBlack), -1);
  EXPECT_EQ(InkLeft(img, RowRect(0), kYellow), -1);
  EXPECT_EQ(InkLeft(img, RowRect(0), kBlue), -1);

  view.activateWindow();
  view.setFocus();
  ASSERT_TRUE(PumpUntil([&] { return view.hasFocus(); }));
  img = Render();
  EXPECT_NE(InkLeft(img, RowRect(0), kYellow), -1);
  EXPECT_EQ(img.pixelColor(0, RowRect(0).top()), kBlue);
  EXPECT_EQ(InkLeft(img, RowRect(0), kBlack), -1);
}

TEST_F(ListDraw, MessageRowShowsItsEmoticonAtXAndTheTimeAtXPlus16) {
  // Newest first: the row with picture 3 and colour 255 ends up on top.
  rows.PrependRow({"08:30:00", "bob", "", "plain", "id2", "", ""});
  rows.PrependRow({"08:31:00", "abc", "", "hello", "id1", "255", "3"});
  const std::vector<int> images = {3, -1};
  Show(ListKind::MessageList,
       {{"T", 80},
        {"S", 80},
        {"C", 22},
        {"M", 500},
        {"ID", 0, true},
        {"FC", 0, true},
        {"BC", 0, true}},
       PlainPicture(), [&](std::size_t row) { return images[row]; });
  const QImage img = Render();
  const QRect top = RowRect(0);
  const QRect bottom = RowRect(1);
  ASSERT_GE(top.height(), EmoticonList::kSize);

  const QImage face =
      EmoticonList::Shared().picture(3).toImage().convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < EmoticonList::kSize; ++y)
    for (int x = 0; x < EmoticonList::kSize; ++x)
      ASSERT_EQ(img.pixelColor(x, top.top() + y), face.pixelColor(x, y)) << x << "," << y;
  EXPECT_EQ(InkLeft(img, top, kRed), 16 + Bearing("08:31:00"));
  EXPECT_EQ(InkLeft(img, top.adjusted(182, 0, 0, 0), kRed), 182 + Bearing("hello"));

  // No picture for index -1: the background shows and the time still starts at 16.
  for (int y = 0; y < EmoticonList::kSize; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(img.pixelColor(x, bottom.top() + y), kPlain);
  EXPECT_EQ(InkLeft(img, bottom, kBlack), 16 + Bearing("08:30:00"));
  EXPECT_EQ(InkLeft(img, bottom, kRed), -1);
}

TEST_F(ListDraw, AMarkedMessageRowStandsOutUnlessSelected) {
  rows.PrependRow({"08:30:00", "bob", "", "plain line", "id2", "", ""});
  rows.PrependRow({"08:31:00", "bob", "", "amy: look", "id1", "", ""});
  view.SetRows(rows, {{"T", 80},
                      {"S", 80},
                      {"C", 22},
                      {"M", 500},
                      {"ID", 0, true},
                      {"FC", 0, true},
                      {"BC", 0, true}});
  ApplyListLook(view, ListKind::MessageList, PlainPicture(), {}, nullptr,
                [](std::size_t row) { return row == 0; });
  view.show();
  ASSERT_TRUE(PumpUntil([&] { return view.isVisible(); }));
  auto count = [](const QImage& img, const QRect& r, QColor c) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) n += img.pixelColor(x, y) == c;
    return n;
  };
  auto ink = [&](const QImage& img, const QRect& r) { return count(img, r, kBlack); };
  QImage img = Render();
  EXPECT_GT(count(img, RowRect(0), MarkedRowColor()), RowRect(0).width() * 4);
  EXPECT_EQ(count(img, RowRect(1), MarkedRowColor()), 0);
  // Bold: the same kind of text takes more ink than in the plain row below.
  const int markedInk = ink(img, RowRect(0).adjusted(0, 0, -420 + 160, 0));  // time and speaker
  const int plainInk = ink(img, RowRect(1).adjusted(0, 0, -420 + 160, 0));
  EXPECT_GT(markedInk, plainInk);
  Select(0);
  img = Render();
  EXPECT_EQ(count(img, RowRect(0), MarkedRowColor()), 0);  // the selection's colours win
}

TEST_F(ListDraw, BackgroundStaysAnchoredWhileRowsScrollBothWays) {
  for (int i = 0; i < 60; ++i) AddRow({"a", "row" + std::to_string(i)});
  const QImage tile = PatternTile();
  Show(ListKind::LobbyList, {{"A", 100}, {"B", 900}}, QPixmap::fromImage(tile));
  // Let the first paint reach the screen, so that scrolling moves painted pixels.
  PaintCounter painted(view.viewport());
  ASSERT_TRUE(PumpUntil([&] { return painted.count > 0; }));

  // Small steps, which move painted pixels, by amounts that are no whole number of tiles.
  view.verticalScrollBar()->setValue(3);
  QCoreApplication::processEvents();
  view.horizontalScrollBar()->setValue(33);
  QCoreApplication::processEvents();
  ASSERT_EQ(view.verticalScrollBar()->value(), 3);

  // What the screen shows, not a fresh rendering: a scroll that only moved pixels would
  // drag the tiles along with the rows.
  const QPoint origin = view.viewport()->mapTo(&view, QPoint(0, 0));
  QImage shown = view.screen()
                     ->grabWindow(view.winId(), origin.x(), origin.y(), view.viewport()->width(),
                                  view.viewport()->height())
                     .toImage()
                     .convertToFormat(QImage::Format_RGB32);
  if (shown.isNull()) shown = Render();
  ASSERT_EQ(shown.size(), view.viewport()->size());
  int tilePixels = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const QColor c = shown.pixelColor(x, y);
      if (c == kBlue) continue;  // text
      ASSERT_EQ(c, tile.pixelColor(x % 10, y % 10)) << x << "," << y;
      ++tilePixels;
    }
  EXPECT_GT(tilePixels, shown.width() * shown.height() / 2);

  // Every column moved left by the same 33 pixels: column 1 now starts at 67.
  const int top = view.indexAt(QPoint(80, 1)).row();
  ASSERT_GT(top, 0);
  const QString text = QStringLiteral("row%1").arg(top);
  const QRect row = RowRect(top);
  EXPECT_EQ(InkLeft(shown, row.adjusted(60, 0, 0, 0), kBlue), 67 + Bearing(text));
}

TEST(ListBackground, GreenForLobbyAndMembersGreyForMessages) {
  const QImage lobby = ListBackground(ListKind::LobbyList).toImage();
  const QImage members = ListBackground(ListKind::RoomMembers).toImage();
  const QImage messages = ListBackground(ListKind::MessageList).toImage();
  EXPECT_EQ(lobby.size(), QSize(100, 100));
  EXPECT_EQ(members, lobby);
  EXPECT_EQ(messages.size(), QSize(128, 127));
  const QColor green = lobby.pixelColor(50, 50);
  const QColor grey = messages.pixelColor(50, 50);
  EXPECT_GT(green.green(), green.red() + 10);  // pale green
  EXPECT_GT(green.lightness(), 200);
  EXPECT_LE(std::abs(grey.red() - grey.blue()), 2);  // pale grey
  EXPECT_GT(grey.lightness(), 200);
}

}  // namespace
