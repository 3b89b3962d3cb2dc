#pragma once
// The login window: the member picks the host, types code and password and presses
// "確定"; PerformLogin opens the connection and performs the "LI" exchange.

#include <QPointer>
#include <string>

#include "login/update.h"
#include "platform/services.h"
#include "session/session.h"
#include "ui/session_window.h"
#include "ui/tray_icon.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class ServerLink;

// Opens the connection to host (15 s at most, the encrypted handshake included when the link
// has TLS on) and sends "LI"; waits for the reply until `ticks` passes 3. True when the
// server accepted (the connection stays open, the member's score and rank are set). Every
// failure is shown to the member and closes the socket; when the window is left meanwhile,
// the attempt ends at once, silently and failed.
bool PerformLogin(ServerLink& connection, Services& services, Session& session,
                  UpdateWindow& window, const int& ticks, const std::string& host,
                  const std::string& memberCode, const std::string& password);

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
  QTimer* secondTimer;

  void onSignInClicked();
  void onSignUpClicked();
  void onSecondTick();
  bool PerformLogin(const std::string& host, const std::string& memberCode,
                    const std::string& password);

  TrayIcon* tray() const { return tray_; }

  QString Caption() const override;
  void SetCaption(const QString& caption) override;
  void CloseAfterUpdate() override;
  bool Left() const override { return left_; }

 protected:
  bool AllowClose(int result) override;
  void OnClosing() override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FillFromSession();

  Session& session_;
  ServerLink& link_;
  Services& services_;
  QPointer<TrayIcon> tray_;
  int loginTicks_ = 0;  // seconds since the window was made
  bool closingAfterUpdate_ = false;
  bool attempting_ = false;  // "確定" was pressed and its attempt has not returned
  bool left_ = false;        // the window closed while an attempt ran
};
