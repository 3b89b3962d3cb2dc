/*
 * Implements Dialogs with Qt's standard message and input boxes, each parented to the active
 * window and captioned with the application title; text crosses in both directions as UTF-8.
 */
#include "platform/qt_dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace {
QString Title() { return QStringLiteral("Natterly"); }
QString Utf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}
}  // namespace

void QtDialogs::ShowMessage(const std::string& text) {
  QMessageBox::information(QApplication::activeWindow(), Title(), Utf8(text));
}

void QtDialogs::ShowError(const std::string& text) {
  QMessageBox::critical(QApplication::activeWindow(), Title(), Utf8(text));
}

bool QtDialogs::Confirm(const std::string& text) {
  // No is the default button, so pressing Enter does not confirm.
  return QMessageBox::question(QApplication::activeWindow(), Title(), Utf8(text),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> QtDialogs::Input(const std::string& title, const std::string& prompt,
                                            bool masked) {
  bool ok = false;
  QString answer =
      QInputDialog::getText(QApplication::activeWindow(), Utf8(title), Utf8(prompt),
                            masked ? QLineEdit::Password : QLineEdit::Normal, QString(), &ok);
  // Cancelling yields no value, which keeps it apart from an empty answer.
  if (!ok) return std::nullopt;
  return answer.toStdString();
}
