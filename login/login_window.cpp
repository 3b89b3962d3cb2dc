/*
 * Builds the fixed-size login dialog, fills it from the session and the saved settings, and runs
 * one sign-in attempt at a time. Pressing the sign-in button copies the fields into the session as
 * Big5 and starts a LoginExchange on the server link. The link's completion callback brings
 * control back to OnLoginEnded, which shows the outcome, stores or blanks the remembered
 * credentials on acceptance, or hands off to an UpdateRunner when the client is too old.
 * attempting_, login_ and update_ together mark an attempt in progress, and OnClosing and the
 * destructor cancel whichever part is still live.
 */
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
#include <QUrl>
#include <optional>

#include "login/login_outcome.h"
#include "net/dispatcher.h"
#include "net/inbound_queue.h"
#include "net/login_exchange.h"
#include "net/server_link.h"
#include "platform/qt_text.h"
#include "protocol/big5.h"
#include "protocol/codec.h"
#include "session/config.h"
#include "session/password_seal.h"
#include "session/session_values.h"
#include "session/settings.h"
#include "ui/design_font.h"
#include "ui/tray_icon.h"

namespace {

const char kLeaveQuestion[] = "確定離開Natterly嗎?";
const char kCaption[] = "登入Natterly  ";

// Password characters show as "*".
class StarPasswordStyle final : public QProxyStyle {
 public:
  // Returns the character code of '*' for the password-character hint only; every other hint goes
  // to the base style, so nothing but the mask glyph changes.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

// Changes only the WindowText role, on a copy of the label's palette, so every other role stays as
// inherited.
void SetBlue(QLabel* label) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor(0, 0, 255));
  label->setPalette(p);
}

}  // namespace

// Widgets sit at fixed pixel positions inside the fixed 364×300 size, so moving one means checking
// the others by hand. FillFromSession runs last because it needs every input to exist.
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

  // adjustSize sizes each label to the text it is given here, so a label whose text changes later
  // has to call it again, as the sign-up link does.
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
  // Replaces the size that adjustSize gave with a fixed 128×33 box, which the 27-pixel font needs.
  titleLabel->setGeometry(124, 8, 128, 33);
  sloganLabel = label(124, 51, "程式設計者的聊天討論室");
  SetBlue(sloganLabel);
  // The link is created empty and filled afterwards, because its text joins a literal with the
  // converted Big5 address from the settings.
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
  // QLabel has no click signal; the filter catches the label's left-button releases and turns them
  // into OnSignUpClicked.
  signUpLink->installEventFilter(this);

  hostInput = new QComboBox(this);
  hostInput->setEditable(true);
  hostInput->setGeometry(119, 72, 146, 20);
  memberCodeInput = new QLineEdit(this);
  memberCodeInput->setGeometry(119, 112, 146, 20);
  passwordInput = new QLineEdit(this);
  passwordInput->setGeometry(119, 152, 146, 20);
  // QWidget::setStyle does not take ownership of the style, so parenting it to the line edit
  // deletes it together with the line edit.
  auto* stars = new StarPasswordStyle;
  stars->setParent(passwordInput);
  passwordInput->setStyle(stars);
  passwordInput->setEchoMode(QLineEdit::Password);
  savePasswordBox = new QCheckBox(QStringLiteral("儲存密碼"), this);
  savePasswordBox->setGeometry(120, 184, 145, 17);
  // Only a default: FillFromSession replaces it when a SAVEIT setting exists.
  savePasswordBox->setChecked(true);
  signInButton = new QPushButton(QStringLiteral("確定"), this);
  signInButton->setGeometry(85, 256, 75, 25);
  // As the default button, it is the one that Enter presses.
  signInButton->setDefault(true);
  leaveButton = new QPushButton(QStringLiteral("離開"), this);
  leaveButton->setGeometry(208, 256, 75, 25);
  connect(signInButton, &QPushButton::clicked, this, &LoginWindow::OnSignInClicked);
  connect(leaveButton, &QPushButton::clicked, this, &QDialog::reject);  // Esc does the same

  // The chain runs member code, password, sign in, leave, host, save box, and focus starts in the
  // member code field.
  QWidget::setTabOrder(memberCodeInput, passwordInput);
  QWidget::setTabOrder(passwordInput, signInButton);
  QWidget::setTabOrder(signInButton, leaveButton);
  QWidget::setTabOrder(leaveButton, hostInput);
  QWidget::setTabOrder(hostInput, savePasswordBox);
  memberCodeInput->setFocus();

  // Centres the window on the primary screen's available area; with no screen, the window system
  // places it.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  FillFromSession();
}

LoginWindow::~LoginWindow() {
  if (login_) link_.Cancel(*login_);  // the icon goes with its TrayIcon, a child
  // Before the children go: the update still sees this window whole.
  delete update_;
}

void LoginWindow::FillFromSession() {
  // The combo's only item is the configured default host, while its edit text shows the host kept
  // in the session.
  hostInput->addItem(FromBig5(DefaultServerHost(session_.settings())));
  hostInput->setEditText(FromBig5(session_.serverHost));
  memberCodeInput->setText(FromBig5(session_.member.code));
  passwordInput->setText(FromBig5(session_.password));
  link_.Close();
  setWindowTitle(QString::fromUtf8(kCaption) + QStringLiteral("Ver") +
                 QString::fromStdString(kClientVersion));
  // An empty SAVEIT keeps the default and the session's values. "Y" checks the box and loads the
  // stored ID and unsealed password, and any other text unchecks it.
  const std::string saveIt = session_.ReadSetting("LOGIN", "SAVEIT");
  if (!saveIt.empty()) {
    savePasswordBox->setChecked(saveIt == "Y");
    if (savePasswordBox->isChecked()) {
      memberCodeInput->setText(FromBig5(session_.ReadSetting("LOGIN", "ID")));
      passwordInput->setText(FromBig5(UnsealPassword(session_.ReadSetting("LOGIN", "PASSWORD"))));
    }
  }
  // Created once the fields are filled, and parented to this window.
  tray_ = new TrayIcon(this, session_.tray);
}

void LoginWindow::OnSignInClicked() {
  // A second press while an attempt runs is ignored. The fields go into the session before the
  // attempt, so the outcome code and later windows read the same values.
  if (attempting_) return;
  attempting_ = true;
  signInButton->setEnabled(false);
  session_.serverHost = ToBig5(hostInput->currentText());
  session_.member.code = ToBig5(memberCodeInput->text());
  session_.password = ToBig5(passwordInput->text());
  setCursor(Qt::BusyCursor);  // the connect wait may last 15 seconds
  PerformLogin(session_.serverHost, session_.member.code, session_.password);
}

void LoginWindow::PerformLogin(const std::string& host, const std::string& memberCode,
                               const std::string& password) {
  // Read at every attempt, so that a member who edits the settings file need not restart.
  link_.SetTls(ReadTlsConfig(session_.settings()));
  // Each attempt gets a new exchange. The completion hook holds a QPointer, so an exchange that
  // ends after this window is gone calls nothing.
  login_ = std::make_unique<LoginExchange>(link_, services_.clock);
  link_.Run(*login_, [window = QPointer<LoginWindow>(this)] {
    if (window) window->OnLoginEnded();
  });
  ::PerformLogin(session_, *login_, host, memberCode, password);
}

void LoginWindow::OnLoginEnded() {
  // A null exchange means OnClosing cancelled the attempt. The outcome is copied before reset,
  // because reset destroys the exchange.
  if (!login_) return;
  const LoginOutcome outcome = login_->outcome();
  login_.reset();
  const ShownLogin shown = ShowLoginOutcome(outcome, link_.tlsFailure(), session_, services_);
  // The attempt goes on while its update runs: "確定" stays off.
  if (shown == ShownLogin::ClientTooOld) return OfferUpdate(outcome.reply.newestVersion);
  attempting_ = false;
  unsetCursor();
  if (shown == ShownLogin::Accepted) {
    // With the box unchecked, ID and PASSWORD are written empty and SAVEIT becomes "N", so the
    // next FillFromSession unchecks the box and keeps the session's values. The password is sealed
    // here and unsealed there.
    const bool save = savePasswordBox->isChecked();
    session_.WriteSetting("LOGIN", "ID", save ? ToBig5(memberCodeInput->text()) : std::string());
    session_.WriteSetting("LOGIN", "PASSWORD",
                          save ? SealPassword(ToBig5(passwordInput->text())) : std::string());
    session_.WriteSetting("LOGIN", "SAVEIT", save ? "Y" : "N");
    done(QDialog::Accepted);
  }
  // Also reached after a refused login, so the member can try again.
  signInButton->setEnabled(true);
}

void LoginWindow::OfferUpdate(const std::string& newestVersion) {
  // The runner is a child of this window. Its callback may run from inside the runner, so the
  // runner is released with deleteLater; update_, a QPointer, is cleared by hand at once.
  update_ = new UpdateRunner(*this, services_, session_.settings(), this);
  update_->Offer(newestVersion, [this](UpdateOutcome) {
    if (update_) update_->deleteLater();
    update_ = nullptr;
    EndAttempt();
  });
}

void LoginWindow::EndAttempt() {
  attempting_ = false;
  unsetCursor();
  signInButton->setEnabled(true);
}

void LoginWindow::OnSignUpClicked() {
  const QUrl page(FromBig5(SignUpPageAddress(session_.settings())));
  // Only a web page: the address comes from a file, and other schemes can start programs.
  if (page.scheme() == QLatin1String("http") || page.scheme() == QLatin1String("https"))
    QDesktopServices::openUrl(page);
}

void LoginWindow::OnClosing() {
  // Leaving during an attempt ends it now, silently: the link is closed, and an update
  // download under way stops and leaves no partial file.
  if (!attempting_) return;
  // Cancelling before reset keeps the link from running an exchange that no longer exists.
  if (login_) {
    link_.Cancel(*login_);
    login_.reset();
  }
  if (update_) {
    update_->Cancel();
    update_->deleteLater();  // it may be the caller: a started update closes this window
    update_ = nullptr;
  }
  EndAttempt();
  link_.Close();
}

bool LoginWindow::AllowClose(int result) {
  bool allow = true;
  // A successful login is not asked about, nor the close after a started update.
  if (result != QDialog::Accepted && !closingAfterUpdate_)
    allow = services_.dialogs.Confirm(kLeaveQuestion);
  // The tray icon is removed only when the close goes ahead; answering No keeps it.
  if (allow && tray_) tray_->Remove();
  return allow;
}

void LoginWindow::mouseMoveEvent(QMouseEvent* event) {
  session_.idle.Reset();  // FormMouseMove
  SessionWindow::mouseMoveEvent(event);
}

bool LoginWindow::eventFilter(QObject* watched, QEvent* event) {
  // The base filter still receives the event, so the label handles the release as usual.
  if (watched == signUpLink && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
    OnSignUpClicked();
  return SessionWindow::eventFilter(watched, event);
}

QString LoginWindow::Caption() const { return windowTitle(); }

void LoginWindow::SetCaption(const QString& caption) { setWindowTitle(caption); }

void LoginWindow::CloseAfterUpdate() {
  // AllowClose reads this flag, so setting it before done lets the close skip the leave question.
  closingAfterUpdate_ = true;
  done(QDialog::Rejected);
}
