#pragma once
// The viewer of one chat line below the message list: its text on a read-only line and the
// code sent with it below, coloured by the language it is found to be in. Hidden until a
// line is chosen.

#include <QFrame>
#include <QString>
#include <cstddef>
#include <optional>

#include "platform/code_highlighter.h"

class CodeView;
class MessageList;
class QLabel;
class QLineEdit;

class LineViewer : public QFrame {
  Q_OBJECT

 public:
  struct Controls {
    QLineEdit* text = nullptr;
    CodeView* code = nullptr;
    QLabel* language = nullptr;  // over the code's top right corner once it is known
  };

  explicit LineViewer(QWidget* parent);

  // Shows the viewer with this line; its code, when it has some, gets its colours later,
  // from the highlighter's thread, unless a newer line has come meanwhile.
  void ShowLine(const QString& text, const std::optional<QString>& code);
  // Row `row` of the message list, with the code kept beside it.
  void ShowMessage(const MessageList& messages, std::size_t row);
  // For tests: the controls, to read what they show.
  const Controls& controls() const { return c_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowHighlightedCode(const HighlightedCode& highlighted);
  void PlaceLanguageLabel();

  QFrame* bar_;
  Controls c_;
  CodeHighlighter highlighter_;
};
