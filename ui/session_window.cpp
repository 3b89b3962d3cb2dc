#include "ui/session_window.h"

#include <QPointer>

SessionWindow::SessionWindow(QWidget* parent) : QDialog(parent) {}

int SessionWindow::ShowModal() {
  // QDialog::exec ends whenever the dialog is hidden; a window hidden in the tray must
  // keep running, so the loop is our own.
  // Modal to its parent only: application-wide modality would also block the tray
  // icon's own window, and the icon must reach a window it has hidden.
  setWindowModality(Qt::WindowModal);
  setResult(0);
  ended_ = false;
  show();
  QEventLoop loop;
  loop_ = &loop;
  QPointer<SessionWindow> self(this);
  loop.exec(QEventLoop::DialogExec);
  if (self) loop_ = nullptr;
  return self ? result() : QDialog::Rejected;
}

void SessionWindow::done(int result) {
  // Once ended, a modal showing stays ended with the result it ended with: a handler that
  // was still running when the member left (a login that succeeded late, a room entered
  // late) must not turn the leaving into something else.
  if (ended_ && loop_) return;
  if (closing_) return;  // a question box is already open for this close
  closing_ = true;
  bool allowed = AllowClose(result);
  closing_ = false;
  if (!allowed || (ended_ && loop_)) return;
  ended_ = true;
  CloseOwnDialogs();
  OnClosing();
  setResult(result);
  hide();
  if (loop_) loop_->exit();
  emit finished(result);
  if (result == QDialog::Accepted) emit accepted();
  if (result == QDialog::Rejected) emit rejected();
}

void SessionWindow::CloseOwnDialogs() {
  // A dialog's loop runs inside this window's: one left open would keep the showing from
  // ending, and its answer would act for a window that has gone.
  QList<QPointer<QDialog>> open;
  for (QDialog* dialog : findChildren<QDialog*>())
    if (dialog->isVisible()) open.append(dialog);
  for (const QPointer<QDialog>& dialog : open)
    if (dialog && dialog->isVisible()) dialog->reject();
}
