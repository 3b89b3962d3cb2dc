#pragma once
// Stand-in window until the real one is built: a plain modal dialog.

#include <QDialog>

class TForm3 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm3(QWidget* parent = nullptr);
};
