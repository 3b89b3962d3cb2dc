#pragma once
// Base of the modal windows (login, lobby, room, room editor). ShowModal runs the
// window's own event loop, so hiding the window in the tray keeps it running, and
// every way of ending it (OK, Cancel, Esc, the close box, a close request from the tray
// menu or the dispatcher) passes its close query first.

#include <QDialog>
#include <QEventLoop>
#include <QPointer>

class SessionWindow : public QDialog {
  Q_OBJECT

 public:
  explicit SessionWindow(QWidget* parent = nullptr);

  // Shows the window application-modal and returns its modal result once it ends.
  int ShowModal();
  bool modalRunning() const { return loop_ != nullptr; }
  // The close query allowed a close since the window was last shown modally. Whoever
  // waited on a dialog checks it before acting on the answer: the window may have ended
  // meanwhile.
  bool ended() const { return ended_; }

  void done(int result) override;

 protected:
  // Decides whether the window may end with this result; may ask the member.
  virtual bool AllowClose(int /*result*/) { return true; }
  // Runs once the close is allowed, before the modal showing ends; the window's own
  // dialogs have been closed, as a cancel, just before.
  virtual void OnClosing() {}

 private:
  void CloseOwnDialogs();
  QEventLoop* loop_ = nullptr;
  bool closing_ = false;
  bool ended_ = false;  // closed since the last ShowModal
};
