#pragma once
// Stand-in window until the real one is built: a plain modal dialog.

#include <QDialog>

class TForm2 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);
};
