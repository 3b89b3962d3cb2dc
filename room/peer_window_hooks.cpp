/*
 * Shows a peer transfer's title, dialogs and error boxes on a real Qt window that is held through
 * a QPointer, so a destroyed window reads as null. SetTitle and NoteLine do nothing once the
 * window is gone. The open dialog blocks until the member chooses. The save dialog is window-modal
 * and reports through a callback.
 */
#include "room/peer_window_hooks.h"

#include <QFileDialog>
#include <QMessageBox>

#include "ui/session_window.h"

void WidgetPeerHooks::SetTitle(const QString& title) {
  if (window_) window_->setWindowTitle(title);
}

std::optional<QString> WidgetPeerHooks::ChooseFileToSend(const QString& dialogTitle) {
  // getOpenFileName runs its own event loop, so the window can be destroyed or the session ended
  // before it returns.
  QString path = QFileDialog::getOpenFileName(window_, dialogTitle);
  // The room may have been left while the dialog was up: nothing goes out from it then.
  const auto* session = qobject_cast<const SessionWindow*>(window_.data());
  if (path.isEmpty() || !window_ || (session && session->ended())) return std::nullopt;
  return path;
}

void WidgetPeerHooks::ChooseSavePath(const QString& dialogTitle, const QString& suggestedName,
                                     SavePathChosen chosen) {
  auto* dialog = new QFileDialog(window_, dialogTitle);
  // The dialog deletes itself once closed, so nothing else has to own it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setOption(QFileDialog::DontConfirmOverwrite);
  dialog->selectFile(suggestedName);
  // Because the dialog is the connection's context, the lambda cannot run after the dialog is
  // destroyed.
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen](int result) {
    const QStringList files = dialog->selectedFiles();
    // Rejection, an empty selection and an empty first path all reach `chosen` as nullopt, so each
    // finished signal gives exactly one call.
    if (result == QDialog::Accepted && !files.isEmpty() && !files.first().isEmpty())
      chosen(files.first());
    else
      chosen(std::nullopt);
  });
  dialog->open();  // modal to the window, without a loop of its own
}

void WidgetPeerHooks::ReportError(const QString& text) {
  // The box is modal and blocks until it is dismissed. With the window gone, it opens without a
  // parent.
  QMessageBox::critical(window_, QStringLiteral("Natterly"), text);
}

void WidgetPeerHooks::NoteLine(const QString& text) {
  // Lines are dropped when the window is gone or the window has set no callback.
  if (window_ && noteLine) noteLine(text);
}
