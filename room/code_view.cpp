#include "room/code_view.h"

#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

namespace {
constexpr int kFoldedRow = 1;  // block user state of a row that continues the row above
}

CodeView::CodeView(QWidget* parent) : QPlainTextEdit(parent) {}

void CodeView::ClearCode() {
  code_.clear();
  folds_.clear();
  clear();
}

void CodeView::SetCode(const QString& code) {
  code_ = code;
  folds_.clear();
  QString shown;
  shown.reserve(code.size() + code.size() / kFoldWidth + 1);
  qsizetype lineStart = 0;
  for (;;) {
    qsizetype lineEnd = code.indexOf(QLatin1Char('\n'), lineStart);
    if (lineEnd < 0) lineEnd = code.size();
    qsizetype at = lineStart;
    while (lineEnd - at > kFoldWidth) {
      qsizetype cut = at + kFoldWidth;
      if (code[cut].isLowSurrogate()) --cut;  // never between the halves of a pair
      shown += QStringView(code).mid(at, cut - at);
      shown += QLatin1Char('\n');
      folds_.push_back(static_cast<int>(cut));
      at = cut;
    }
    shown += QStringView(code).mid(at, lineEnd - at);
    if (lineEnd == code.size()) break;
    shown += QLatin1Char('\n');
    lineStart = lineEnd + 1;
  }
  setPlainText(shown);
  if (folds_.empty()) return;
  // Mark the rows a fold began, so a copy can join them again.
  std::size_t next = 0;
  for (QTextBlock b = document()->begin(); b.isValid() && next < folds_.size(); b = b.next()) {
    if (b.position() == ShownPosition(folds_[next])) {
      b.setUserState(kFoldedRow);
      ++next;
    }
  }
}

int CodeView::ShownPosition(int position) const {
  // One row break is shown before every fold at or before the position.
  return position + static_cast<int>(std::upper_bound(folds_.begin(), folds_.end(), position) -
                                     folds_.begin());
}

QMimeData* CodeView::createMimeDataFromSelection() const {
  const QTextCursor selection = textCursor();
  if (folds_.empty() || !selection.hasSelection())
    return QPlainTextEdit::createMimeDataFromSelection();
  // Take the selected text block by block, dropping the breaks of the folds.
  const int from = selection.selectionStart();
  const int to = selection.selectionEnd();
  QString text;
  for (QTextBlock b = document()->findBlock(from); b.isValid() && b.position() <= to;
       b = b.next()) {
    if (b.position() > from && b.userState() != kFoldedRow) text += QLatin1Char('\n');
    const int start = std::max(from, b.position()) - b.position();
    const int end = std::min(to, b.position() + b.length() - 1) - b.position();
    if (end > start) text += b.text().mid(start, end - start);
  }
  auto* data = new QMimeData;
  data->setText(text);
  return data;
}
