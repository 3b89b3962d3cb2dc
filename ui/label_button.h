#pragma once
// LabelButton: a label that looks and acts like a flat button. A face in the button colour, the
// caption over a one-pixel shadow, drawn pressed while a mouse button is held on it.

#include <QLabel>
#include <cstdint>

#include "ui/qt_colors.h"

class LabelButton : public QLabel {
  Q_OBJECT

 public:
  explicit LabelButton(QWidget* parent = nullptr);

  QString Caption() const { return text(); }
  void SetCaption(const QString& caption);
  ColorRef FontColor() const { return fontColor_; }
  void SetFontColor(ColorRef color);

  // Black behind bright captions (red + green + blue of 190 or more), grey otherwise.
  static ColorRef ShadowColor(ColorRef fontColor);

  // 0 draws the pressed look, 1 the raised look; the control is repainted at once.
  void DrawTextState(std::uint8_t state);
  std::uint8_t textState() const { return state_; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QFont CaptionFont() const;
  // While enabled: at least the caption's size plus 6 each way; never smaller.
  void GrowToCaption();

  ColorRef fontColor_ = color::kBlack;
  std::uint8_t state_ = 1;
};
