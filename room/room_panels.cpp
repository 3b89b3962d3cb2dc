#include "room/room_panels.h"

void MakePanel(QFrame& frame) {
  frame.setFrameShape(QFrame::StyledPanel);
  frame.setFrameShadow(QFrame::Raised);
}

QFrame* NewPanel(QWidget* parent) {
  auto* p = new QFrame(parent);
  MakePanel(*p);
  return p;
}

QToolButton* NewSpeedButton(QWidget* parent, const char* caption, int x, int y, int w, int h) {
  auto* b = new QToolButton(parent);
  b->setText(QString::fromUtf8(caption));
  b->setFocusPolicy(Qt::NoFocus);
  b->setGeometry(x, y, w, h);
  return b;
}
