#pragma once
// Stand-in window until the real one is built: a plain modal dialog.

#include "app/session_window.h"

class TForm3 : public SessionWindow {
  Q_OBJECT

 public:
  explicit TForm3(QWidget* parent = nullptr);
};
