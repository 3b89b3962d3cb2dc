#pragma once
// Stand-in window until the real one is built: a plain modal dialog.

#include <QDialog>

class TForm1 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
};
