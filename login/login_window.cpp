#include "login/login_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <optional>

#include "net/codec.h"
#include "net/dispatcher.h"
#include "net/inbound_queue.h"
#include "net/login_exchange.h"
#include "net/server_link.h"
#include "platform/big5.h"
#include "platform/qt_text.h"
#include "session/config.h"
#include "session/password_seal.h"
#include "session/session_values.h"
#include "session/settings.h"
#include "ui/design_font.h"
#include "ui/tray_icon.h"

namespace {

const char kMissingFields[] = "缺少代號或密碼:Miss User Name or Password!";
const char kServerDisconnect[] = "主機斷訊:Server Disconnect!";
const char kServerError[] = "主機錯誤:Server Error!";
const char kServerOffLine[] = "主機斷訊:Server Off Line!";
const char kLoginError[] = "登入失敗:Login Error!";
// With TLS on; each is followed by the reason.
const char kCertificateRefused[] = "伺服器憑證無法驗證:";
const char kEncryptionFailed[] = "加密連線失敗:";
const char kHandshakeStalled[] =
    "the server did not complete the encrypted handshake (is TLSPORT its TLS port?)";
const char kLeaveQuestion[] = "確定離開Natterly嗎?";
const char kCaption[] = "登入Natterly  ";
// A host that neither answers nor refuses the connection is given up after this long.
constexpr std::chrono::seconds kConnectTimeLimit{15};

// Password characters show as "*".
class StarPasswordStyle final : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

void SetBlue(QLabel* label) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor(0, 0, 255));
  label->setPalette(p);
}

}  // namespace

bool PerformLogin(ServerLink& connection, Services& services, Session& session,
                  UpdateWindow& window, const int& ticks, const std::string& host,
                  const std::string& memberCode, const std::string& password) {
  session.member.score = 0;  // zero after every failed attempt, however early it fails
  session.member.rank = 0;
  if (host.empty() || memberCode.empty() || password.empty()) {
    services.dialogs.ShowMessage(kMissingFields);
    return false;
  }
  // An idle limit reached before (the login window only resets the count on a mouse move)
  // would close the link again while it is being made.
  session.idle.Reset();
  // Closing first: an open link raises its disconnect event here, which must not be
  // taken for the outcome of the new attempt.
  connection.Close();
  session.linkState = LinkState::Pending;
  connection.Open(host);
  if (session.linkState == LinkState::Pending &&
      connection.socket->state() == QAbstractSocket::UnconnectedState)
    session.linkState = LinkState::Error;
  // The socket's connect, disconnect or error event ends the wait, and so does a close
  // while connecting (the connection raises the disconnect outcome then); a host that
  // neither answers nor refuses is given up after a while.
  const auto connectDeadline = services.clock.Now() + kConnectTimeLimit;
  bool handshakeStalled = false;
  while (session.linkState == LinkState::Pending) {
    if (services.clock.Now() >= connectDeadline || window.Left()) {
      handshakeStalled = connection.Handshaking();
      connection.Close();
      session.linkState = LinkState::Error;
      break;
    }
    services.pump.WaitForEvents(connectDeadline);
  }

  bool accepted = false;
  const ServerLink::TlsFailure& tlsFailure = connection.tlsFailure();
  if (window.Left()) {
    // The member has gone: nothing to tell, nothing to keep.
  } else if (!tlsFailure.reason.empty()) {
    services.dialogs.ShowMessage(
        (tlsFailure.certificate ? kCertificateRefused : kEncryptionFailed) + tlsFailure.reason);
  } else if (handshakeStalled) {
    services.dialogs.ShowMessage(std::string(kEncryptionFailed) + kHandshakeStalled);
  } else if (session.linkState == LinkState::Disconnected) {
    services.dialogs.ShowMessage(kServerDisconnect);
  } else if (session.linkState != LinkState::Connected) {
    services.dialogs.ShowMessage(kServerError);
  } else {
    connection.Send(LoginRequest(memberCode, password, ClientVersion));
    const int sentAt = ticks;
    const ComType m =
        AwaitLoginReply(services.pump, [&] { return ticks - sentAt > 3 || window.Left(); });
    const LoginReply reply = DecideLoginReply(m);
    if (window.Left()) {
      // As above: the window closed during the wait.
    } else if (reply.kind == LoginReply::Accepted) {
      session.member.score = reply.score;
      session.member.rank = reply.rank;
      accepted = true;
    } else if (reply.kind == LoginReply::ServerOffLine) {
      services.dialogs.ShowMessage(kServerOffLine);
    } else if (reply.kind == LoginReply::LoginError) {
      services.dialogs.ShowMessage(kLoginError);
    } else if (reply.kind == LoginReply::Refused) {
      services.dialogs.ShowMessage(Big5ToUtf8(reply.text));
    } else {
      HttpDownload http;
      OfferClientUpdate(window, services, session.settings(), http, reply.newestVersion);
    }
  }
  if (!accepted) connection.Close();
  return accepted;
}

LoginWindow::LoginWindow(Session& session, QWidget* parent)
    : SessionWindow(parent),
      session_(session),
      link_(*session.link()),
      services_(link_.services()) {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(364, 300);
  setFont(DesignFont());
  setMouseTracking(true);

  auto label = [this](int left, int top, const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->move(left, top);
    l->adjustSize();
    return l;
  };
  hostLabel = label(40, 75, "登入主機名稱");
  memberCodeLabel = label(40, 115, "登入會員代號");
  passwordLabel = label(40, 156, "登入會員密碼");
  titleLabel = label(124, 8, "Natterly");
  QFont big;
  big.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
  big.setPixelSize(27);
  titleLabel->setFont(big);
  titleLabel->setGeometry(124, 8, 128, 33);
  sloganLabel = label(124, 51, "程式設計者的聊天討論室");
  SetBlue(sloganLabel);
  signUpLink = label(72, 220, "");
  signUpLink->setText(QStringLiteral("加入會員請至") +
                      FromBig5(SignUpPageAddress(session_.settings())));
  QFont underlined = signUpLink->font();
  underlined.setUnderline(true);
  signUpLink->setFont(underlined);
  signUpLink->adjustSize();
  // Ming faces draw the underline below their descent: leave it room.
  signUpLink->resize(signUpLink->width(), signUpLink->height() + 3);
  SetBlue(signUpLink);
  signUpLink->setCursor(Qt::PointingHandCursor);
  signUpLink->installEventFilter(this);

  hostInput = new QComboBox(this);
  hostInput->setEditable(true);
  hostInput->setGeometry(119, 72, 146, 20);
  memberCodeInput = new QLineEdit(this);
  memberCodeInput->setGeometry(119, 112, 146, 20);
  passwordInput = new QLineEdit(this);
  passwordInput->setGeometry(119, 152, 146, 20);
  auto* stars = new StarPasswordStyle;
  stars->setParent(passwordInput);
  passwordInput->setStyle(stars);
  passwordInput->setEchoMode(QLineEdit::Password);
  savePasswordBox = new QCheckBox(QStringLiteral("儲存密碼"), this);
  savePasswordBox->setGeometry(120, 184, 145, 17);
  savePasswordBox->setChecked(true);
  signInButton = new QPushButton(QStringLiteral("確定"), this);
  signInButton->setGeometry(85, 256, 75, 25);
  signInButton->setDefault(true);
  leaveButton = new QPushButton(QStringLiteral("離開"), this);
  leaveButton->setGeometry(208, 256, 75, 25);
  connect(signInButton, &QPushButton::clicked, this, &LoginWindow::onSignInClicked);
  connect(leaveButton, &QPushButton::clicked, this, &QDialog::reject);  // Esc does the same

  QWidget::setTabOrder(memberCodeInput, passwordInput);
  QWidget::setTabOrder(passwordInput, signInButton);
  QWidget::setTabOrder(signInButton, leaveButton);
  QWidget::setTabOrder(leaveButton, hostInput);
  QWidget::setTabOrder(hostInput, savePasswordBox);
  memberCodeInput->setFocus();

  secondTimer = new QTimer(this);
  secondTimer->setTimerType(Qt::PreciseTimer);  // the login wait counts its seconds
  secondTimer->setInterval(1000);
  connect(secondTimer, &QTimer::timeout, this, &LoginWindow::onSecondTick);

  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  FillFromSession();
  secondTimer->start();
}

LoginWindow::~LoginWindow() = default;  // the icon goes with its TrayIcon, a child

void LoginWindow::FillFromSession() {
  hostInput->addItem(FromBig5(DefaultServerHost(session_.settings())));
  hostInput->setEditText(FromBig5(session_.serverHost));
  memberCodeInput->setText(FromBig5(session_.member.code));
  passwordInput->setText(FromBig5(session_.password));
  link_.Close();
  setWindowTitle(QString::fromUtf8(kCaption) + QStringLiteral("Ver") +
                 QString::fromStdString(ClientVersion));
  const std::string saveIt = session_.ReadSetting("LOGIN", "SAVEIT");
  if (!saveIt.empty()) {
    savePasswordBox->setChecked(saveIt == "Y");
    if (savePasswordBox->isChecked()) {
      memberCodeInput->setText(FromBig5(session_.ReadSetting("LOGIN", "ID")));
      passwordInput->setText(FromBig5(UnsealPassword(session_.ReadSetting("LOGIN", "PASSWORD"))));
    }
  }
  tray_ = new TrayIcon(this);
}

void LoginWindow::onSignInClicked() {
  if (attempting_) return;
  attempting_ = true;
  signInButton->setEnabled(false);
  session_.serverHost = ToBig5(hostInput->currentText());
  session_.member.code = ToBig5(memberCodeInput->text());
  session_.password = ToBig5(passwordInput->text());
  setCursor(Qt::BusyCursor);  // the connect wait has no limit of its own
  const bool accepted = PerformLogin(session_.serverHost, session_.member.code, session_.password);
  attempting_ = false;
  unsetCursor();
  if (accepted) {
    const bool save = savePasswordBox->isChecked();
    session_.WriteSetting("LOGIN", "ID", save ? ToBig5(memberCodeInput->text()) : std::string());
    session_.WriteSetting("LOGIN", "PASSWORD",
                          save ? SealPassword(ToBig5(passwordInput->text())) : std::string());
    session_.WriteSetting("LOGIN", "SAVEIT", save ? "Y" : "N");
    done(QDialog::Accepted);
  }
  signInButton->setEnabled(true);
}

bool LoginWindow::PerformLogin(const std::string& host, const std::string& memberCode,
                               const std::string& password) {
  // Read at every attempt, so that a member who edits the settings file need not restart.
  link_.SetTls(ReadTlsConfig(session_.settings()));
  return ::PerformLogin(link_, services_, session_, *this, loginTicks_, host, memberCode, password);
}

void LoginWindow::onSecondTick() { ++loginTicks_; }

void LoginWindow::onSignUpClicked() {
  const QUrl page(FromBig5(SignUpPageAddress(session_.settings())));
  // Only a web page: the address comes from a file, and other schemes can start programs.
  if (page.scheme() == QLatin1String("http") || page.scheme() == QLatin1String("https"))
    QDesktopServices::openUrl(page);
}

void LoginWindow::OnClosing() {
  // Leaving during an attempt ends it now: the waits see Left() and the link is closed.
  if (attempting_) {
    left_ = true;
    link_.Close();
  }
}

bool LoginWindow::AllowClose(int result) {
  bool allow = true;
  // A successful login is not asked about, nor the close after a started update.
  if (result != QDialog::Accepted && !closingAfterUpdate_)
    allow = services_.dialogs.Confirm(kLeaveQuestion);
  if (allow && tray_) tray_->Remove();
  return allow;
}

void LoginWindow::mouseMoveEvent(QMouseEvent* event) {
  session_.idle.Reset();  // FormMouseMove
  SessionWindow::mouseMoveEvent(event);
}

bool LoginWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == signUpLink && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
    onSignUpClicked();
  return SessionWindow::eventFilter(watched, event);
}

QString LoginWindow::Caption() const { return windowTitle(); }

void LoginWindow::SetCaption(const QString& caption) { setWindowTitle(caption); }

void LoginWindow::CloseAfterUpdate() {
  closingAfterUpdate_ = true;
  done(QDialog::Rejected);
}
