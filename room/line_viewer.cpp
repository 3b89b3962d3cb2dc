/*
 * Shows one chat line: its text on a read-only field in a top bar, and its code in a CodeView
 * below. ShowLine resets both, shows the panel and starts highlighting. The callback colours the
 * code only if the view still holds the code it was started for. Highlight runs give positions in
 * the unfolded code, so ShownPosition maps them onto CodeView's folded rows. eventFilter keeps the
 * language label in the viewport's corner and the text field as wide as the bar.
 */
#include "room/line_viewer.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include "platform/qt_text.h"
#include "room/code_view.h"
#include "room/message_list.h"
#include "room/room_panels.h"

namespace {

// The look of each kind of stretch highlight.js finds.
QTextCharFormat CodeFormat(const QString& cls) {
  // A class not listed gets an empty format, so its stretch stays plain.
  QTextCharFormat f;
  if (cls == QLatin1String("keyword") || cls == QLatin1String("meta-keyword") ||
      cls == QLatin1String("selector-tag")) {
    f.setForeground(QColor(0, 0, 160));
    f.setFontWeight(QFont::Bold);
  } else if (cls == QLatin1String("string") || cls == QLatin1String("meta-string") ||
             cls == QLatin1String("regexp")) {
    f.setForeground(QColor(160, 0, 0));
  } else if (cls == QLatin1String("comment") || cls == QLatin1String("quote") ||
             cls == QLatin1String("doctag")) {
    f.setForeground(QColor(0, 120, 0));
    f.setFontItalic(true);
  } else if (cls == QLatin1String("number") || cls == QLatin1String("literal")) {
    f.setForeground(QColor(0, 128, 128));
  } else if (cls == QLatin1String("title") || cls == QLatin1String("function")) {
    f.setForeground(QColor(128, 0, 128));
  } else if (cls == QLatin1String("built_in") || cls == QLatin1String("type") ||
             cls == QLatin1String("class")) {
    f.setForeground(QColor(0, 96, 160));
  } else if (cls == QLatin1String("meta")) {
    f.setForeground(QColor(110, 110, 110));
  }
  return f;
}

}  // namespace

LineViewer::LineViewer(QWidget* parent) : QFrame(parent) {
  MakePanel(*this);
  setFixedHeight(177);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  bar_ = new QFrame(this);
  bar_->setFixedHeight(28);
  auto* caption = new QLabel(QStringLiteral("訊息內容"), bar_);
  caption->move(8, 8);
  c_.text = new QLineEdit(bar_);
  c_.text->setReadOnly(true);
  c_.text->setGeometry(62, 4, 400, 20);
  bar_->installEventFilter(this);
  column->addWidget(bar_);
  c_.code = new CodeView(this);
  c_.code->setReadOnly(true);
  c_.code->setLineWrapMode(QPlainTextEdit::NoWrap);
  c_.code->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  column->addWidget(c_.code, 1);
  // In the viewer's top right corner, over the code: moves nothing that was there.
  c_.language = new QLabel(c_.code->viewport());
  c_.language->setStyleSheet(
      QStringLiteral("QLabel { color: #404040; background: #f0f0e0; padding: 1px 4px; }"));
  c_.language->hide();
  // The viewport's resizes move the language label back to the corner.
  c_.code->viewport()->installEventFilter(this);
  hide();
}

void LineViewer::ShowLine(const QString& text, const std::optional<QString>& code) {
  c_.text->setText(text);
  c_.code->ClearCode();
  c_.language->hide();
  show();
  if (!code) {
    highlighter_.Highlight(QString(), [](const HighlightedCode&) {});  // cuts an older one short
    return;
  }
  c_.code->SetCode(*code);
  // The callback holds its own copy of the code. When a newer ShowLine has replaced it, the
  // comparison fails and the old result is dropped.
  highlighter_.Highlight(*code, [this, code = *code](const HighlightedCode& highlighted) {
    if (c_.code->code() == code) ShowHighlightedCode(highlighted);
  });
}

void LineViewer::ShowMessage(const MessageList& messages, std::size_t row) {
  std::optional<QString> code;
  // Only rows marked "C" carry code. Each line from CodeLines is converted from Big5 on its own,
  // and the lines are joined with LF, the break that CodeView folds and highlights by.
  if (messages.rows().cell(row, KMessageCodeMark) == "C") {
    QStringList lines;
    for (const std::string& line : CodeLines(messages.code(row))) lines << FromBig5(line);
    code = lines.join(QLatin1Char('\n'));
  }
  ShowLine(FromBig5(messages.rows().cell(row, KMessageText)), code);
}

void LineViewer::ShowHighlightedCode(const HighlightedCode& highlighted) {
  // An empty language means none was recognised: the code stays plain and the label stays hidden.
  if (highlighted.language.isEmpty()) return;
  QTextCursor cursor(c_.code->document());
  for (const CodeRun& run : highlighted.runs) {
    // Each fold at or before a position adds one shown break. A run starting at 2000, with a fold
    // at 2000, starts at 2001 in the shown text.
    cursor.setPosition(c_.code->ShownPosition(run.start));
    cursor.setPosition(c_.code->ShownPosition(run.start + run.length), QTextCursor::KeepAnchor);
    cursor.setCharFormat(CodeFormat(run.cls));
  }
  c_.language->setText(highlighted.language);
  c_.language->adjustSize();
  PlaceLanguageLabel();
  c_.language->show();
}

void LineViewer::PlaceLanguageLabel() {
  // The label sits 2 pixels from the viewport's top and right edges. The viewport's width leaves
  // out the always-shown scroll bar, so the label is never covered by it.
  c_.language->move(c_.code->viewport()->width() - c_.language->width() - 2, 2);
}

bool LineViewer::eventFilter(QObject* watched, QEvent* event) {
  // Resizes are only watched, never taken: the base class still gets every event.
  if (event->type() == QEvent::Resize) {
    if (watched == c_.code->viewport())
      PlaceLanguageLabel();
    else if (watched == bar_)
      c_.text->resize(bar_->width() - c_.text->x() - 24, c_.text->height());
  }
  return QFrame::eventFilter(watched, event);
}
