#pragma once
// The raised frames and the flat buttons the room window and its parts are made of.

#include <QFrame>
#include <QToolButton>

// A new raised panel, or an existing frame made one.
QFrame* NewPanel(QWidget* parent);
void MakePanel(QFrame& frame);

// A flat button that never takes the focus, placed at x, y with the given size.
QToolButton* NewSpeedButton(QWidget* parent, const char* caption, int x, int y, int w, int h);
