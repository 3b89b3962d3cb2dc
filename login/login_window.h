#pragma once
// The login window: the member picks the host, types code and password and presses
// "確定"; PerformLogin opens the connection and performs the "LI" exchange, and the window
// shows its outcome once it is known.

#include <QPointer>
#include <memory>
#include <string>

#include "login/update.h"
#include "login/update_runner.h"
#include "net/login_exchange.h"
#include "platform/services.h"
#include "session/session.h"
#include "ui/session_window.h"
#include "ui/tray_icon.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ServerLink;

class LoginWindow : public SessionWindow, public UpdateWindow {
  Q_OBJECT

 public:
  // Needs the session's server link: its connection and services.
  explicit LoginWindow(Session& session, QWidget* parent = nullptr);
  ~LoginWindow() override;

  QLabel* hostLabel;
  QLabel* memberCodeLabel;
  QLabel* passwordLabel;
  QLabel* titleLabel;
  QLabel* sloganLabel;
  QLabel* signUpLink;
  QComboBox* hostInput;
  QLineEdit* memberCodeInput;
  QLineEdit* passwordInput;
  QCheckBox* savePasswordBox;
  QPushButton* signInButton;
  QPushButton* leaveButton;

  // Starts an attempt with the fields' texts; its outcome is shown when it is known, and an
  // accepted login ends the window with the OK result.
  void OnSignInClicked();
  void OnSignUpClicked();
  // Starts an attempt: the TLS settings are read afresh, then the exchange runs on the link.
  void PerformLogin(const std::string& host, const std::string& memberCode,
                    const std::string& password);
  // "確定" was pressed and its attempt has not ended (nor the update it offered).
  bool attempting() const { return attempting_; }
  // The update under way, if any.
  UpdateRunner* update() const { return update_; }

  TrayIcon* tray() const { return tray_; }

  QString Caption() const override;
  void SetCaption(const QString& caption) override;
  void CloseAfterUpdate() override;

 protected:
  bool AllowClose(int result) override;
  void OnClosing() override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FillFromSession();
  void OnLoginEnded();
  void OfferUpdate(const std::string& newestVersion);
  void EndAttempt();

  Session& session_;
  ServerLink& link_;
  Services& services_;
  QPointer<TrayIcon> tray_;
  std::unique_ptr<LoginExchange> login_;  // the attempt under way
  QPointer<UpdateRunner> update_;         // the update it offered, a child
  bool closingAfterUpdate_ = false;
  bool attempting_ = false;  // "確定" was pressed and its attempt has not ended
};
