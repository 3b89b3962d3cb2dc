/*
 * Draws a QLabel as a flat button: a face in the button colour, with the caption painted several
 * times at one-pixel offsets in white, black or a shadow colour. A mouse press switches to the
 * pressed look and a release switches back. The release emits clicked only for a left button
 * inside the label. While enabled, the widget grows, but never shrinks, to its caption plus 6
 * pixels whenever the caption, font or enabled state changes or it paints.
 */
#include "ui/label_button.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

LabelButton::LabelButton(QWidget* parent) : QLabel(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  // From nothing, so that the caption alone decides the size: a label's default size
  // would cover whatever lies below and right of the caption, and it never shrinks.
  resize(0, 0);
}

void LabelButton::SetCaption(const QString& caption) {
  setText(caption);
  GrowToCaption();
  update();
}

void LabelButton::GrowToCaption() {
  // A disabled button keeps its size; the EnabledChange event grows it once it is enabled again.
  if (!isEnabled()) return;
  const QFontMetrics fm(CaptionFont());
  const int w = fm.horizontalAdvance(text()) + 6;
  const int h = fm.height() + 6;
  if (height() < h || width() < w) resize(std::max(width(), w), std::max(height(), h));
}

void LabelButton::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::EnabledChange)
    GrowToCaption();
}

void LabelButton::SetFontColor(ColorRef color) {
  fontColor_ = color & 0xFFFFFF;
  update();
}

ColorRef LabelButton::ShadowColor(ColorRef c) {
  // Sums the three bytes: 0x000000FF sums to 255 and gets a black shadow, 0x00400000 sums to 64
  // and gets grey.
  const int brightness = static_cast<int>((c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF));
  return brightness >= 190 ? color::kBlack : color::kGray;
}

void LabelButton::DrawTextState(std::uint8_t state) {
  // Any non-zero state counts as raised.
  state_ = state == 0 ? 0 : 1;
  repaint();
}

QFont LabelButton::CaptionFont() const {
  // Crisp one-pixel offsets: smoothing would blur the shadow into the face.
  QFont f = font();
  f.setStyleStrategy(QFont::NoAntialias);
  return f;
}

void LabelButton::paintEvent(QPaintEvent*) {
  const QFont f = CaptionFont();
  const QFontMetrics fm(f);
  GrowToCaption();
  QPainter p(this);
  p.setFont(f);
  auto write = [&](int x, int y, ColorRef c) {
    p.setPen(ToQColor(c));
    p.drawText(QPoint(x, y + fm.ascent()), text());
  };
  // A disabled button draws only the caption at 2,2, with no face and no shadow.
  if (!isEnabled()) {
    write(2, 2, fontColor_);
    return;
  }
  p.fillRect(QRect(1, 1, width() - 2, height() - 2),
             QApplication::palette().color(QPalette::Button));
  // Pressed: white below and right of the caption, black above and left of it, so it reads as
  // sunken.
  if (state_ == 0) {
    write(3, 3, color::kWhite);
    write(2, 3, color::kWhite);
    write(3, 2, color::kWhite);
    write(1, 1, color::kBlack);
    write(1, 2, color::kBlack);
    write(2, 1, color::kBlack);
    write(2, 2, fontColor_);
  } else {
    // Raised: the shadow sits one pixel below and right of the caption.
    const ColorRef shadow = ShadowColor(fontColor_);
    write(3, 3, shadow);
    write(3, 2, shadow);
    write(2, 3, shadow);
    write(2, 2, fontColor_);
  }
}

void LabelButton::mousePressEvent(QMouseEvent* event) {
  DrawTextState(0);
  event->accept();
}

void LabelButton::mouseReleaseEvent(QMouseEvent* event) {
  DrawTextState(1);
  // A release outside the label restores the raised look without a click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
  event->accept();
}
