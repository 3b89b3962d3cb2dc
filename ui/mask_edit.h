#pragma once
// A one-line field with a fixed layout of digit places and separators (a date or a time).
// Typing overwrites place by place and skips the separators; an unfilled place shows the
// mask's blank character and reads as a space. Text put in from code is fitted part by part.
// Leaving the field after editing it with a required digit unfilled is refused: a beep,
// the error box, and the focus stays.

#include <QLineEdit>
#include <string>

#include "ui/field_mask.h"

class Dialogs;

class MaskEdit : public QLineEdit {
  Q_OBJECT

 public:
  MaskEdit(const std::string& mask, Dialogs& dialogs, QWidget* parent = nullptr);

  // The field's text, unfilled places as spaces ("  :  " when empty).
  std::string Text() const { return value_; }
  // Puts a text in by the fitting rule; counts as unedited.
  void SetText(const std::string& text);
  // Edited since the focus came in.
  bool Modified() const { return modified_; }
  // A refusal is on its way: the form must not close on the click that moved the focus.
  bool RefusalPending() const { return refusalPending_; }

  static const char* const kInvalidInput;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void Show(int cursor);
  void Type(const QString& keys);
  void ClearPlaces(int from, int to);
  // Blanks the selected places; false when nothing is selected.
  bool DeleteSelection();
  int NextSlot(int from) const;
  int PreviousSlot(int before) const;
  void Paste();
  void Refuse();

  FieldMask mask_;
  Dialogs& dialogs_;
  std::string value_;
  std::string valueOnEntry_;
  bool modified_ = false;
  bool refusalPending_ = false;
  bool refusing_ = false;
};
