#pragma once
// The viewer of a line's attached code. A line of code may be a whole minified file on one
// line; laying out such a line at once freezes the window, so lines longer than
// kFoldWidth are shown folded onto rows of that width (only the rows in sight are laid
// out). The fold is only shown: copying gives the code as it came, and positions in the
// code map to the shown text for colouring.

#include <QPlainTextEdit>
#include <QString>
#include <vector>

class CodeView : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int kFoldWidth = 2000;

  explicit CodeView(QWidget* parent = nullptr);

  void SetCode(const QString& code);
  void ClearCode();
  // The code as it came, without folds.
  const QString& code() const { return code_; }
  // Where position `position` of the code is in the shown text.
  int ShownPosition(int position) const;

 protected:
  QMimeData* createMimeDataFromSelection() const override;

 private:
  QString code_;
  std::vector<int> folds_;  // code positions where a fold begins a new shown row, ascending
};
