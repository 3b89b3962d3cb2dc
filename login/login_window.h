#pragma once
// The login window: the member picks the host, types code and password and presses
// "確定"; PerformLogin opens the connection and performs the "LI" exchange.

#include <QPointer>
#include <string>

#include "ui/session_window.h"
#include "ui/tray_icon.h"
#include "login/update.h"
#include "platform/services.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class ServerLink;

// Opens the connection to host (15 s at most) and sends "LI"; waits for the reply until
// LoginTicks passes 3. True when the server accepted (the connection stays open, UserScore
// and UserRank are set). Every failure is shown to the member and closes the socket; when
// the window is left meanwhile, the attempt ends at once, silently and failed.
bool PerformLogin(ServerLink& connection, Services& services, UpdateWindow& window,
                  const std::string& host, const std::string& memberCode,
                  const std::string& password);

class LoginWindow : public SessionWindow, public UpdateWindow {
  Q_OBJECT

 public:
  // Needs the data module (serverLink): its connection, services and tray pictures.
  explicit LoginWindow(QWidget* parent = nullptr);
  ~LoginWindow() override;

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label7;
  QLabel* Label5;
  QComboBox* ComboBox1;
  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QCheckBox* CheckBox1;
  QPushButton* BitBtn1;
  QPushButton* BitBtn2;
  QTimer* Timer1;

  void BitBtn1Click();
  void Label5Click();
  void Timer1Timer();
  bool PerformLogin(const std::string& host, const std::string& memberCode,
                    const std::string& password);

  TrayIcon* tray() const { return tray_; }

  QString Caption() const override;
  void SetCaption(const QString& caption) override;
  void CloseAfterUpdate() override;
  bool Left() const override { return left_; }

 protected:
  bool FormCloseQuery(int result) override;
  void FormClose() override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();

  Services& services_;
  QPointer<TrayIcon> tray_;
  bool closingAfterUpdate_ = false;
  bool attempting_ = false;  // "確定" was pressed and its attempt has not returned
  bool left_ = false;        // the window closed while an attempt ran
};
