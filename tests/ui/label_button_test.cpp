/*
 * Tests LabelButton's shadow colour rule, the raised and pressed looks it paints, its growth to
 * fit the caption, and which mouse release counts as a click. Colours are ColorRef values laid out
 * 0x00BBGGRR, and renders are searched pixel by pixel for an exact colour.
 */
#include "ui/label_button.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

namespace {

TEST(LbtnTest, ShadowIsBlackFromBrightnessOneNinetyElseGrey) {
  struct Case {
    const char* name;
    ColorRef color;
    ColorRef shadow;
  };
  // The last two cases bracket the cut-off. Channels summing to 100 + 50 + 40 = 190 give a black
  // shadow, and 100 + 50 + 39 = 189 gives a grey one. Black sums to 0 and white to 765.
  const Case cases[] = {
      {"black", 0x000000, color::kGray},
      {"white", 0xFFFFFF, color::kBlack},
      {"dark red 0,0,128", 0x800000, color::kGray},  // blue 128 in 0x00BBGGRR
      {"RGB 100,50,40", 0x283264, color::kBlack},
      {"RGB 100,50,39", 0x273264, color::kGray},
  };
  for (const auto& c : cases) EXPECT_EQ(LabelButton::ShadowColor(c.color), c.shadow) << c.name;
}

// Takes c's low byte as red and its third byte as blue, and compares only the RGB bits so alpha
// never matters.
bool HasPixel(const QImage& img, ColorRef c) {
  const QRgb want = qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                         static_cast<int>((c >> 16) & 0xFF));
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) == (want & 0xFFFFFF)) return true;
  return false;
}

// RGB32 gives every grab the same pixel format for HasPixel.
QImage Render(LabelButton& b) { return b.grab().toImage().convertToFormat(QImage::Format_RGB32); }

TEST(LbtnTest, RaisedLookDrawsTheShadowAndPressedLookDrawsWhiteAndBlack) {
  LabelButton b;
  b.SetCaption(QStringLiteral("訊息顏色"));
  b.resize(10, 10);
  b.SetFontColor(0x0000FF);  // red: brightness 255, black shadow
  QImage raised = Render(b);
  EXPECT_TRUE(HasPixel(raised, 0x0000FF));
  EXPECT_TRUE(HasPixel(raised, color::kBlack));
  EXPECT_FALSE(HasPixel(raised, color::kGray));
  EXPECT_FALSE(HasPixel(raised, color::kWhite));

  b.SetFontColor(0x800000);  // dark blue: brightness 128, grey shadow
  raised = Render(b);
  EXPECT_TRUE(HasPixel(raised, color::kGray));
  EXPECT_FALSE(HasPixel(raised, color::kBlack));

  // Any mouse button shows the pressed look until it is released.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  // A right button press sent straight to the widget switches textState to 0, the pressed look,
  // before any release.
  QApplication::sendEvent(&b, &press);
  EXPECT_EQ(b.textState(), 0);
  const QImage pressed = Render(b);
  EXPECT_TRUE(HasPixel(pressed, color::kWhite));
  EXPECT_TRUE(HasPixel(pressed, color::kBlack));
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), QPointF(3, 3), Qt::RightButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&b, &release);
  EXPECT_EQ(b.textState(), 1);
}

TEST(LbtnTest, GrowsToTheCaptionButNeverShrinksAndClicksOnLeftRelease) {
  LabelButton b;
  b.SetCaption(QStringLiteral("訊息顏色"));
  b.resize(5, 5);
  // Widths and heights are read only after a grab has painted the button.
  Render(b);
  const QFontMetrics fm(b.font());
  EXPECT_GE(b.width(), fm.horizontalAdvance(b.Caption()) + 6 - 1);
  EXPECT_GE(b.height(), fm.height() + 6);
  const QSize grown = b.size();
  b.SetCaption(QStringLiteral("色"));
  Render(b);
  EXPECT_EQ(b.size(), grown);

  int clicks = 0;
  QObject::connect(&b, &LabelButton::clicked, [&] { ++clicks; });
  // One press and release per button; only the left pair is expected to emit clicked.
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), button, button,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), QPointF(3, 3), button,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &press);
    QApplication::sendEvent(&b, &release);
  }
  EXPECT_EQ(clicks, 1);

  b.setEnabled(false);
  b.resize(2, 2);
  Render(b);
  EXPECT_EQ(b.size(), QSize(2, 2));  // a disabled label button does not grow
}

}  // namespace
