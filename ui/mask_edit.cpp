/*
 * Keeps a QLineEdit's text in step with a value_ laid out by a FieldMask. value_ holds digits or
 * spaces in slot places and the separators elsewhere, and Show rebuilds the text from it, drawing
 * blanks for empty slots. Typing, pasting, cutting and deleting edit value_ directly; moving and
 * selecting are left to the line edit. Entering the field records the value for Escape. Leaving it
 * after changes with a required place still empty brings the focus back and shows an error.
 */
#include "ui/mask_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include "platform/dialogs.h"

const char* const MaskEdit::kInvalidInput =
    "Invalid input value. Use escape key to abandon changes";

MaskEdit::MaskEdit(const std::string& mask, Dialogs& dialogs, QWidget* parent)
    : QLineEdit(parent), mask_(mask), dialogs_(dialogs), value_(mask_.Empty()) {
  // The line edit can never hold more characters than the mask has places.
  setMaxLength(static_cast<int>(mask_.size()));
  setAcceptDrops(false);
  // With input methods off, each key arrives as a key event that Type can handle.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  Show(0);
}

void MaskEdit::SetText(const std::string& text) {
  // Fit normalises the text to the layout: with mask "99/99", the text "3/4" becomes "3 /4 ".
  value_ = mask_.Fit(text);
  modified_ = false;
  Show(0);
}

void MaskEdit::Show(int cursor) {
  QString shown;
  for (std::size_t i = 0; i < mask_.size(); ++i)
    shown += QChar::fromLatin1(mask_.slot(i) && value_[i] == ' ' ? mask_.blank : value_[i]);
  setText(shown);
  setCursorPosition(cursor);
}

int MaskEdit::NextSlot(int from) const {
  // A negative from starts the search at 0; -1 means there is no slot at or after from.
  for (int i = std::max(from, 0); i < static_cast<int>(mask_.size()); ++i)
    if (mask_.slot(static_cast<std::size_t>(i))) return i;
  return -1;
}

int MaskEdit::PreviousSlot(int before) const {
  // Gives the last slot strictly before `before`, or -1 if there is none.
  for (int i = std::min(before, static_cast<int>(mask_.size())) - 1; i >= 0; --i)
    if (mask_.slot(static_cast<std::size_t>(i))) return i;
  return -1;
}

void MaskEdit::ClearPlaces(int from, int to) {
  for (int i = std::max(from, 0); i < to && i < static_cast<int>(mask_.size()); ++i)
    if (mask_.slot(static_cast<std::size_t>(i))) value_[static_cast<std::size_t>(i)] = ' ';
}

bool MaskEdit::DeleteSelection() {
  if (!hasSelectedText()) return false;
  const int start = selectionStart();
  // Only slot places in the selection are cleared; separators inside it stay.
  ClearPlaces(start, start + static_cast<int>(selectedText().size()));
  modified_ = true;
  Show(start);
  return true;
}

void MaskEdit::Type(const QString& keys) {
  for (QChar key : keys) {
    DeleteSelection();
    int p = cursorPosition();
    const char c = key.toLatin1();
    const auto n = static_cast<int>(mask_.size());
    // c is 0 for a character with no Latin-1 form, and that case is refused below.
    if (c != 0 && !(c >= '0' && c <= '9') && c != ' ') {
      // A separator typed where one stands steps over it; anything else is refused.
      if (p < n && !mask_.slot(static_cast<std::size_t>(p)) &&
          mask_.places[static_cast<std::size_t>(p)] == c)
        setCursorPosition(p + 1);
      else if (!(p > 0 && mask_.places[static_cast<std::size_t>(p - 1)] == c))
        QApplication::beep();
      continue;
    }
    // A digit or space goes into the first slot at or after the cursor, skipping separators; past
    // the last slot it is refused.
    const int q = NextSlot(p);
    if (c == 0 || q < 0) {
      QApplication::beep();
      continue;
    }
    value_[static_cast<std::size_t>(q)] = c;
    modified_ = true;
    const int next = NextSlot(q + 1);
    // After the last slot, the cursor goes to the end of the text.
    Show(next < 0 ? n : next);
  }
}

void MaskEdit::Paste() {
  // Line breaks are dropped, and every other character goes through Type, so letters are refused
  // one by one.
  Type(QApplication::clipboard()->text().remove(QLatin1Char('\n')).remove(QLatin1Char('\r')));
}

void MaskEdit::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste)) return Paste();
  if (event->matches(QKeySequence::Cut)) {
    // Copies first, because clearing resets the text and with it the selection.
    copy();
    DeleteSelection();
    return;
  }
  // Whole-word, line and undo edits would break the layout; the field has none.
  for (auto k : {QKeySequence::Undo, QKeySequence::Redo, QKeySequence::DeleteStartOfWord,
                 QKeySequence::DeleteEndOfWord, QKeySequence::DeleteEndOfLine,
                 QKeySequence::DeleteCompleteLine})
    if (event->matches(k)) return;
  const int p = cursorPosition();
  switch (event->key()) {
    case Qt::Key_Escape:
      if (modified_) {  // abandons this visit's changes; a second Escape reaches the dialog
        value_ = valueOnEntry_;
        modified_ = false;
        Show(0);
        return;
      }
      break;
    case Qt::Key_Backspace:
      // Without a selection, clears the nearest slot before the cursor and moves the cursor there;
      // before the first slot nothing happens.
      if (!DeleteSelection()) {
        const int q = PreviousSlot(p);
        if (q < 0) return;
        value_[static_cast<std::size_t>(q)] = ' ';
        modified_ = true;
        Show(q);
      }
      return;
    case Qt::Key_Delete:
      // Delete clears the next slot but leaves the cursor where it was.
      if (!DeleteSelection()) {
        const int q = NextSlot(p);
        if (q < 0) return;
        value_[static_cast<std::size_t>(q)] = ' ';
        modified_ = true;
        Show(p);
      }
      return;
    default: {
      const QString keys = event->text();
      const bool chord =
          event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
      // Printable text without Ctrl, Alt or Meta is typed; other keys fall through to the line
      // edit.
      if (!chord && !keys.isEmpty() && keys.at(0).isPrint()) return Type(keys);
    }
  }
  // Moving, selecting and copying are the line edit's own; should it edit, undo that.
  const QString before = text();
  QLineEdit::keyPressEvent(event);
  // Any text change the base class made is overwritten from value_, keeping the cursor where it
  // moved.
  if (text() != before) Show(cursorPosition());
}

void MaskEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // Coming back from a refusal or from another window continues the same visit.
  if (!refusing_ && event->reason() != Qt::ActiveWindowFocusReason &&
      event->reason() != Qt::PopupFocusReason) {
    valueOnEntry_ = value_;
    modified_ = false;
  }
}

void MaskEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
    return;
  // Leaving the field unchanged, or with every required place filled, is allowed.
  if (!modified_ || !mask_.FirstUnfilledRequired(value_)) return;
  // The focus is still moving; take it back once it has arrived.
  refusalPending_ = true;
  // The guard skips the refusal if the field is destroyed before the queued call runs.
  QPointer<MaskEdit> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->Refuse();
  });
}

void MaskEdit::Refuse() {
  QApplication::beep();
  // refusing_ makes the focus-in caused by setFocus keep valueOnEntry_ and modified_, so Escape
  // still returns to the value from before this visit.
  refusing_ = true;
  setFocus(Qt::OtherFocusReason);
  refusing_ = false;
  if (auto place = mask_.FirstUnfilledRequired(value_)) setCursorPosition(static_cast<int>(*place));
  dialogs_.ShowError(kInvalidInput);
  refusalPending_ = false;
}

void MaskEdit::contextMenuEvent(QContextMenuEvent* event) {
  // Paste in the menu goes through Type, like a typed paste; copy and select all are the line
  // edit's own.
  QMenu menu(this);
  menu.addAction(tr("Copy"), this, &QLineEdit::copy)->setEnabled(hasSelectedText());
  menu.addAction(tr("Paste"), this, &MaskEdit::Paste);
  menu.addSeparator();
  menu.addAction(tr("Select All"), this, &QLineEdit::selectAll);
  menu.exec(event->globalPos());
}
