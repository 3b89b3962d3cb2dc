// The login window and the "LI" exchange against a scripted server on loopback.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/tray_menu.h"
#include "app/window_registry.h"
#include "login/login_window.h"
#include "net/dispatcher.h"
#include "net/inbound_queue.h"
#include "net/server_link.h"
#include "platform/qt_pump.h"
#include "protocol/big5.h"
#include "session/config.h"
#include "session/password_seal.h"
#include "session/session.h"
#include "session/session_values.h"
#include "session/settings.h"
#include "support/fakes.h"
#include "support/qt_wait.h"
#include "support/queue_drain.h"
#include "support/script_server.h"
#include "support/slurp.h"
#include "support/stalled_listener.h"
#include "support/stepping_pump.h"
#include "support/temp_folder.h"
#include "support/test_services.h"

namespace {

namespace fs = std::filesystem;

// The fields are command, member code, password and client version, joined with \x02.
const std::string kRequest =
    "LI\x02"
    "abc\x02"
    "pw\x02"
    "1.8";

// Answers the whole login request once with the given bytes.
ScriptServer::Responder ReplyOnce(std::string reply) {
  // Answers only when the received bytes end with the version, that is once the whole request has
  // arrived. Partial reads and anything after the first answer get nothing.
  return [reply, sent = false](const std::string& received) mutable -> std::string {
    if (sent || received.size() < 3 || received.compare(received.size() - 3, 3, "1.8") != 0)
      return {};
    sent = true;
    return reply;
  };
}

// A real clock and the Qt pump, so these tests take real time; LoginWaitTest swaps in a fake
// clock.
class LoginTest : public ::testing::Test, protected TestServices<SystemClock, QtPump> {
 protected:
  void SetUp() override {
    dir = folder_.path;
    ini = dir / "Natterly.INI";
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    session_.SetLink(&dm);
    session_.serverHost = "127.0.0.1";
    session_.member.code.clear();
    session_.password.clear();
    // Starting both at -1 lets a test see whether an attempt wrote them; failures set them to 0.
    session_.member.score = session_.member.rank = -1;
    session_.linkState = LinkState::Pending;
    // Drops messages left in the inbound queue by an earlier test.
    DrainQueue(dm.inbound());
  }
  void TearDown() override {
    // The registry pointer is cleared first. Then the socket is aborted and unlinked, the
    // disconnect this may queue is drained, and only then is the folder removed.
    session_.windows.login = nullptr;
    dm.socket->abort();
    session_.SetLink(nullptr);
    DrainQueue(dm.inbound());
    fs::remove_all(dir);
    ::unsetenv("XDG_CONFIG_HOME");
  }

  std::unique_ptr<LoginWindow> NewForm() {
    auto form = std::make_unique<LoginWindow>(session_);
    // Runs events for 20 ms so the new window's start-up work has happened before the queue is
    // drained.
    PumpUntil([] { return false; }, 20);
    DrainQueue(
        session_.link()
            ->inbound());  // the dispatcher would have taken the disconnect of an earlier link
    return form;
  }

  // Types the fields and presses "確定".
  void Attempt(LoginWindow& form, ScriptServer* server, const std::string& host = "127.0.0.1",
               const std::string& id = "abc", const std::string& password = "pw") {
    // Changes the port only when a server is given; tests that set the port themselves pass null.
    if (server) dm.SetRemotePort(server->port());
    form.hostInput->setEditText(QString::fromStdString(host));
    form.memberCodeInput->setText(QString::fromStdString(id));
    form.passwordInput->setText(QString::fromStdString(password));
    form.OnSignInClicked();
    AwaitOutcome(form);
    // Whatever the outcome, the sign-in button is enabled again afterwards.
    EXPECT_TRUE(form.signInButton->isEnabled());
  }

  // Runs events until the attempt has ended and its outcome is shown.
  virtual void AwaitOutcome(LoginWindow& form) {
    // Waits up to 30 seconds of real time.
    ASSERT_TRUE(PumpUntil([&] { return !form.attempting(); }, 30000));
  }

  TempFolder folder_;
  Session session_{folder_.path};
  fs::path dir, ini;
  // Declared after session_, so the session exists when the link is built; session_ in turn needs
  // folder_ first.
  ServerLink dm{services, session_};
};

TEST_F(LoginTest, EveryReplyHasItsOutcome) {
  struct Row {
    const char* name;
    std::string reply;
    bool accepted;
    int score, rank;
    std::vector<std::string> shown, asked;
  };
  // Each row is a raw reply ended by \x04, with the result it must give. Text that is not a number
  // reads as 0, a negative number is kept, an empty refusal text falls back to the general
  // message, and "DI" means the server went offline.
  const std::vector<Row> rows = {
      {"OK alone", "LI\x02OK\x04", true, 0, 0, {}, {}},
      {"OK with score and rank",
       "LI\x02OK\x02"
       "30\x02"
       "2\x04",
       true,
       30,
       2,
       {},
       {}},
      {"OK with numbers that are not",
       "LI\x02OK\x02"
       "3x\x02"
       "-7\x04",
       true,
       0,
       -7,
       {},
       {}},
      {"refused with a text",
       "LI\x02NO\x02" + Utf8ToBig5("密碼錯誤") + "\x04",
       false,
       0,
       0,
       {"密碼錯誤"},
       {}},
      {"refused alone", "LI\x02NO\x04", false, 0, 0, {"登入失敗:Login Error!"}, {}},
      {"refused with an empty text",
       "LI\x02NO\x02\x04",
       false,
       0,
       0,
       {"登入失敗:Login Error!"},
       {}},
      {"server goes off line", "DI\x04", false, 0, 0, {"主機斷訊:Server Off Line!"}, {}},
      {"too old, offer declined",
       "LI\x02VE\x02old\x02"
       "1.9\x04",
       false,
       0,
       0,
       {},
       {"Natterly.EXE程式版本太舊,是否現在更新最新版本:Ver1.9?"}},
      {"VE without a version is a refusal", "LI\x02VE\x02old\x04", false, 0, 0, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptServer server;
    server.SetResponder(ReplyOnce(row.reply));
    dialogs = RecordingDialogs();
    fs::remove(ini);
    auto form = NewForm();
    // Written after the ini was removed, so the file holds only this key when the attempt starts.
    session_.WriteSetting("NATTERLY", "UPDATEKEY", "RWQkey");  // so that the update is offered
    Attempt(*form, &server);
    EXPECT_EQ(server.received(), kRequest);
    EXPECT_EQ(form->result() == QDialog::Accepted, row.accepted);
    EXPECT_EQ(session_.member.score, row.score);
    EXPECT_EQ(session_.member.rank, row.rank);
    if (std::string(row.name) == "VE without a version is a refusal") {
      // Four elements with the trailing empty one: an offer of an empty version.
      EXPECT_EQ(dialogs.asked,
                (std::vector<std::string>{"Natterly.EXE程式版本太舊,是否現在更新最新版本:Ver?"}));
    } else {
      EXPECT_EQ(dialogs.shown, row.shown);
      EXPECT_EQ(dialogs.asked, row.asked);
    }
    // The link stays up only after an accepted login; after a refusal the client closes its end.
    EXPECT_EQ(dm.IsActive(), row.accepted);
    if (!row.accepted) {
      EXPECT_TRUE(PumpUntil([&] { return server.peerClosed(); }));
      // Nothing saved after a failure.
      EXPECT_EQ(Slurp(ini), "[NATTERLY]\r\nUPDATEKEY=RWQkey\r\n");
    }
    // The typed code and password stay in the session whatever the outcome.
    EXPECT_EQ(session_.member.code, "abc");
    EXPECT_EQ(session_.password, "pw");
  }
}

TEST_F(LoginTest, FailuresBeforeTheExchange) {
  // The server inside this block is destroyed at its end, so nothing listens on its port and the
  // connection is refused.
  unsigned short closedPort;
  {
    ScriptServer gone;
    closedPort = gone.port();
  }
  ScriptServer server;
  struct Row {
    const char* name;
    std::string host, id, password;
    bool refused;
    const char* shown;
  } rows[] = {
      {"no host", "", "abc", "pw", false, "缺少代號或密碼:Miss User Name or Password!"},
      {"no member code", "127.0.0.1", "", "pw", false,
       "缺少代號或密碼:Miss User Name or Password!"},
      {"no password", "127.0.0.1", "abc", "", false, "缺少代號或密碼:Miss User Name or Password!"},
      {"connection refused", "127.0.0.1", "abc", "pw", true, "主機錯誤:Server Error!"},
  };
  auto form = NewForm();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    dialogs = RecordingDialogs();
    // Set to 9 before each attempt, so the check below shows that the failure reset both to 0.
    session_.member.score = session_.member.rank = 9;
    dm.SetRemotePort(row.refused ? closedPort : server.port());
    Attempt(*form, nullptr, row.host, row.id, row.password);
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{row.shown}));
    EXPECT_NE(form->result(), QDialog::Accepted);
    // The socket is left unconnected after every kind of failure here.
    EXPECT_EQ(dm.socket->state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(session_.member.score, 0);  // zero after every failed attempt
    EXPECT_EQ(session_.member.rank, 0);
  }
  EXPECT_EQ(server.accepted(), 0);  // empty fields never connect
  // No failed attempt creates the settings file.
  EXPECT_FALSE(fs::exists(ini));
}

TEST_F(LoginTest, SilentServerFailsBetweenThreeAndFourSecondsAfterTheRequest) {
  ScriptServer server;  // accepts, never answers
  auto form = NewForm();
  PumpUntil([] { return false; }, 400);  // the window's second runs on its own phase
  QElapsedTimer t;
  t.start();
  Attempt(*form, &server);
  const qint64 ms = t.elapsed();
  EXPECT_EQ(server.received(), kRequest);
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"登入失敗:Login Error!"}));
  // Requires three to four of the window's second ticks after the request, with a margin on each
  // side.
  EXPECT_GE(ms, 2950);
  EXPECT_LE(ms, 4300);
  // After the timeout the client closes the connection.
  EXPECT_TRUE(PumpUntil([&] { return server.peerClosed(); }));
}

TEST_F(LoginTest, StaleDisconnectDoesNotDecideAndTheDispatcherNeverEatsTheReply) {
  ScriptServer first, second;
  first.SetResponder(ReplyOnce("LI\x02OK\x04"));
  auto form = NewForm();
  Attempt(*form, &first);
  ASSERT_TRUE(dm.IsActive());

  // Logging in again while linked queues the old link's "DI" ahead of the new reply.
  // A dispatcher tick falling due right after the reply is read must leave it to the
  // login: here a tick runs after every read.
  int ticksAfterReads = 0;
  QObject::connect(dm.socket, &QTcpSocket::readyRead, &dm, [&] {
    // Counts and runs a tick only while auto dispatch is on, as the dispatcher itself would.
    if (dm.autoDispatch()) {
      ++ticksAfterReads;
      dm.DispatchTick();
    }
  });
  second.SetResponder(
      ReplyOnce("LI\x02OK\x02"
                "5\x02"
                "1\x04"));
  dm.inbound().QueuePush({"DI"});
  dm.SetRemotePort(second.port());
  form->OnSignInClicked();
  AwaitOutcome(*form);
  // The login still succeeds with the new score and rank and no failure box, even though ticks ran
  // after reads.
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(session_.member.score, 5);
  EXPECT_EQ(session_.member.rank, 1);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_GT(ticksAfterReads, 0);
  // What arrives after the login is dispatched by the event loop alone.
  dm.inbound().QueuePush({"RL", ""});
  dm.Requeue({"ML", ""});
  // Both the pushed and the requeued message leave the queue after a single processEvents.
  QCoreApplication::processEvents();
  EXPECT_EQ(dm.inbound().QueueCount(), 0);
}

TEST_F(LoginTest, SuccessSavesTheKeysAsTheBoxSays) {
  ScriptServer server;
  server.SetResponder(ReplyOnce("LI\x02OK\x04"));
  auto form = NewForm();
  form->savePasswordBox->setChecked(false);
  Attempt(*form, &server);
  ASSERT_EQ(form->result(), QDialog::Accepted);
  // With the box unchecked, ID and PASSWORD are saved empty with SAVEIT=N, in this key order and
  // with CRLF line ends.
  EXPECT_EQ(Slurp(ini), "[LOGIN]\r\nID=\r\nPASSWORD=\r\nSAVEIT=N\r\n");

  ScriptServer again;
  again.SetResponder(ReplyOnce("LI\x02OK\x04"));
  form = NewForm();
  form->savePasswordBox->setChecked(true);
  Attempt(*form, &again);
  ASSERT_EQ(form->result(), QDialog::Accepted);
  const std::string saved = Slurp(ini);
  // With the box checked, the code is saved in clear and the password starts with the seal marker;
  // unsealing gives the typed password back.
  EXPECT_EQ(saved.rfind("[LOGIN]\r\nID=abc\r\nPASSWORD=" + kSealMarker, 0), 0u) << saved;
  EXPECT_EQ(saved.substr(saved.size() - 10), "SAVEIT=Y\r\n");
  EXPECT_EQ(UnsealPassword(session_.ReadSetting("LOGIN", "PASSWORD")), "pw");
}

TEST_F(LoginTest, ClearPasswordOfAnOlderClientLogsInAndIsSealedAfterwards) {
  // A password stored in clear, as an older client wrote it, is loaded into the field unchanged.
  std::ofstream(ini, std::ios::binary) << "[LOGIN]\r\nID=abc\r\nPASSWORD=pw\r\nSAVEIT=Y\r\n";
  ScriptServer server;
  server.SetResponder(ReplyOnce("LI\x02OK\x04"));
  auto form = NewForm();
  EXPECT_EQ(form->passwordInput->text(), QStringLiteral("pw"));
  dm.SetRemotePort(server.port());
  form->OnSignInClicked();
  AwaitOutcome(*form);
  ASSERT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(server.received(), kRequest);
  const std::string stored = session_.ReadSetting("LOGIN", "PASSWORD");
  // After a successful login it is stored again, sealed.
  EXPECT_EQ(stored.rfind(kSealMarker, 0), 0u);
  EXPECT_EQ(UnsealPassword(stored), "pw");
}

TEST_F(LoginTest, CreationFillsTheFieldsFromTheSessionAndTheSavedLogin) {
  // Sealed once, with the configuration home under the session's application folder, and reused in
  // the rows below.
  const std::string sealed = [&] {
    ::setenv("XDG_CONFIG_HOME", (fs::path(session_.AppDir()) / "config").c_str(), 1);
    return SealPassword("saved");
  }();
  // Saved values are read only when SAVEIT is exactly Y. Then a missing ID empties its field and a
  // sealed value that cannot be opened empties the password; otherwise the session's last code and
  // password are shown.
  struct Row {
    const char* name;
    std::string file;
    bool checked;
    const char* id;
    const char* password;
  } rows[] = {
      {"no file: design state, last values", "", true, "last", "typed"},
      {"SAVEIT=Y: saved values, a missing one empties its field",
       "[LOGIN]\nSAVEIT=Y\nPASSWORD=" + sealed + "\n", true, "", "saved"},
      {"SAVEIT=N: the saved ones are not read",
       "[LOGIN]\nSAVEIT=N\nID=zzz\nPASSWORD=" + sealed + "\n", false, "last", "typed"},
      {"SAVEIT=y counts as no", "[LOGIN]\nSAVEIT=y\nID=zzz\n", false, "last", "typed"},
      {"a sealed value that does not open",
       "[LOGIN]\nSAVEIT=Y\nID=zzz\nPASSWORD=" + kSealMarker + "AAAA\n", true, "zzz", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(ini);
    // Each row starts from a fresh file or none, written with bare \n line ends, and the session's
    // last values are reset before the window is built.
    if (!row.file.empty()) std::ofstream(ini, std::ios::binary) << row.file;
    session_.serverHost = "chat.example.org";
    session_.member.code = "last";
    session_.password = "typed";
    LoginWindow form(session_);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("登入Natterly  Ver1.8"));
    EXPECT_EQ(form.savePasswordBox->isChecked(), row.checked);
    EXPECT_EQ(form.memberCodeInput->text(), QString::fromUtf8(row.id));
    EXPECT_EQ(form.passwordInput->text(), QString::fromUtf8(row.password));
    EXPECT_EQ(form.hostInput->currentText(), QStringLiteral("chat.example.org"));
    // The host list holds one entry, the default host from settings, while the edit text shows the
    // session's host.
    ASSERT_EQ(form.hostInput->count(), 1);
    EXPECT_EQ(form.hostInput->itemText(0),
              QString::fromStdString(DefaultServerHost(session_.settings())));
    // Building the window shows its tray icon.
    EXPECT_TRUE(form.tray() && form.tray()->shown());
  }
}

TEST_F(LoginTest, CreationClosesAnOpenConnection) {
  ScriptServer server;
  server.SetResponder(ReplyOnce("LI\x02OK\x04"));
  auto form = NewForm();
  Attempt(*form, &server);
  ASSERT_TRUE(dm.IsActive());
  LoginWindow next(session_);
  // Building another login window closes the active link, marks the session disconnected and
  // queues one "DI" with an empty second field.
  EXPECT_FALSE(dm.IsActive());
  EXPECT_EQ(session_.linkState, LinkState::Disconnected);
  EXPECT_EQ(DrainQueue(dm.inbound()), (std::vector<ComType>{{"DI", ""}}));
}

TEST_F(LoginTest, LayoutTextsAndTabOrder) {
  LoginWindow form(session_);
  EXPECT_EQ(form.size(), QSize(364, 300));
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(form.font().pixelSize(), 12);
  EXPECT_EQ(form.titleLabel->font().pixelSize(), 27);
  EXPECT_EQ(form.titleLabel->geometry(), QRect(124, 8, 128, 33));
  EXPECT_EQ(form.hostInput->geometry().topLeft(), QPoint(119, 72));
  EXPECT_EQ(form.passwordInput->geometry(), QRect(119, 152, 146, 20));
  EXPECT_EQ(form.signInButton->geometry(), QRect(85, 256, 75, 25));
  EXPECT_EQ(form.leaveButton->geometry(), QRect(208, 256, 75, 25));
  EXPECT_EQ(form.signUpLink->pos(), QPoint(72, 220));
  EXPECT_EQ(form.signUpLink->text(),
            QStringLiteral("加入會員請至") +
                QString::fromStdString(SignUpPageAddress(session_.settings())));
  EXPECT_TRUE(form.signUpLink->font().underline());
  EXPECT_EQ(form.sloganLabel->palette().color(QPalette::WindowText), QColor(0, 0, 255));
  EXPECT_EQ(form.passwordInput->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form.passwordInput->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                   form.passwordInput),
            '*');
  EXPECT_TRUE(form.signInButton->isDefault());
  EXPECT_TRUE(form.hostInput->isEditable());

  const std::vector<QWidget*> tabbed = {form.memberCodeInput, form.passwordInput,
                                        form.signInButton,    form.leaveButton,
                                        form.hostInput,       form.savePasswordBox};
  std::vector<QWidget*> order;
  // Walks the focus chain from the member-code field until it comes round again, noting each
  // listed widget the first time it is met. Widgets not in the list are skipped.
  QWidget* w = form.memberCodeInput;
  do {
    if (std::find(tabbed.begin(), tabbed.end(), w) != tabbed.end() &&
        std::find(order.begin(), order.end(), w) == order.end())
      order.push_back(w);
    w = w->nextInFocusChain();
  } while (w != form.memberCodeInput);
  EXPECT_EQ(order, tabbed);
}

// Receives the URLs QDesktopServices would open, so nothing is launched. The moc include at the
// end of the file builds its slot.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.push_back(url); }
};

TEST_F(LoginTest, SignUpLabelOpensOnlyAWebPageAndMouseMovesResetIdleTicks) {
  UrlCatcher catcher;
  for (const char* scheme : {"http", "https", "file"})
    QDesktopServices::setUrlHandler(scheme, &catcher, "open");
  auto click = [](QWidget* w) {
    // A release alone is enough for the label to open its page, as the first check shows.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
  };
  {
    LoginWindow form(session_);
    click(form.signUpLink);
    ASSERT_EQ(catcher.opened.size(), 1u);
    EXPECT_EQ(catcher.opened[0], QUrl(QString::fromStdString(kDefaultSignUpPage)));

    // A mouse move over the window resets the idle count from 500 to 0.
    session_.idle.Add(500);
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), form.mapToGlobal(QPointF(5, 5)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &move);
    EXPECT_EQ(session_.idle.ticks(), 0);
  }
  session_.WriteSetting(kConfigSection, "SIGNUP", "file:///usr/bin/xterm");
  {
    LoginWindow form(session_);
    click(form.signUpLink);
    EXPECT_EQ(catcher.opened.size(), 1u);  // not a web page: not opened
  }
  // Removes the handlers so later tests get the default behaviour.
  for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
}

class LoginWaitTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    // The session now uses the stepping link on the fake clock; dm still exists but is no longer
    // the session's link.
    session_.SetLink(&stepping);
    steppingPump.session = &session_;
    stepping.SetAutoDispatch(false);  // the pump's hook ticks when a test wants it to
  }
  // Each step moves the fake clock a second on; the exchange's deadline is looked at after it.
  void AwaitOutcome(LoginWindow& form) override {
    // The loop also ends if the pump gives up, which each test then checks did not happen.
    while (form.attempting() && !steppingPump.gaveUp) {
      steppingPump.WaitForEvents(std::nullopt);
      stepping.CheckDeadline();
    }
  }
  std::chrono::seconds Waited() {
    return std::chrono::duration_cast<std::chrono::seconds>(steppingClock.Now() - start);
  }

  FakeClock steppingClock;
  // Built after steppingClock because of declaration order, so start is the clock's first reading.
  const FakeClock::time_point start = steppingClock.Now();
  SteppingPump steppingPump{steppingClock};
  Services steppingServices{steppingClock, steppingPump, dialogs};
  ServerLink stepping{steppingServices, session_};
};

TEST_F(LoginWaitTest, AHostThatNeverAnswersIsGivenUpAfterFifteenSeconds) {
  StalledListener stalled;
  auto form = NewForm();
  stepping.SetRemotePort(stalled.port());
  Attempt(*form, nullptr);
  EXPECT_FALSE(steppingPump.gaveUp);
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"主機錯誤:Server Error!"}));
  // Between 15 and 17 seconds of fake time pass before the server-error message.
  EXPECT_GE(Waited(), std::chrono::seconds(15));
  EXPECT_LE(Waited(), std::chrono::seconds(17));
  EXPECT_EQ(stepping.socket->state(), QAbstractSocket::UnconnectedState);
  EXPECT_NE(form->result(), QDialog::Accepted);
}

TEST_F(LoginWaitTest, AClosedLinkWhileConnectingEndsTheAttemptAsADisconnect) {
  StalledListener stalled;
  auto form = NewForm();
  stepping.SetRemotePort(stalled.port());
  // Closes the link on the second step, while the connection is still pending.
  steppingPump.hook = [&](int step) {
    if (step == 2) stepping.Close();  // the idle limit, say
  };
  Attempt(*form, nullptr);
  EXPECT_FALSE(steppingPump.gaveUp);
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"主機斷訊:Server Disconnect!"}));
  EXPECT_LT(Waited(), std::chrono::seconds(15));
  // The session records the link as down, though nothing is queued.
  EXPECT_TRUE(session_.linkDown);
  EXPECT_TRUE(DrainQueue(stepping.inbound()).empty());  // no link was up, so none went down
}

TEST_F(LoginWaitTest, AnIdleLimitReachedBeforeTheAttemptDoesNotCloseTheNewLink) {
  ScriptServer server;
  server.SetResponder(ReplyOnce("LI\x02OK\x04"));
  auto form = NewForm();
  session_.idle.Add(kIdleLimitTicks);  // signed in again by keyboard after an idle disconnect
  steppingPump.hook = [&](int) { stepping.DispatchTick(); };  // a dispatcher tick every step
  stepping.SetRemotePort(server.port());
  Attempt(*form, nullptr);
  EXPECT_FALSE(steppingPump.gaveUp);
  // The streamed dialogs.shown[0] is evaluated only when the expectation fails, that is only when
  // the list is not empty.
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0];
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_TRUE(stepping.IsActive());
}

TEST_F(LoginWaitTest, LeavingTheWindowDuringAnAttemptEndsItAtOnceAndSilently) {
  StalledListener stalled;
  ScriptServer silent;  // accepts, never answers
  struct Case {
    const char* when;
    unsigned short port;
  } cases[] = {{"while connecting", stalled.port()}, {"while awaiting the reply", silent.port()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    dialogs = RecordingDialogs();
    auto form = NewForm();
    stepping.SetRemotePort(c.port);
    const auto began = steppingClock.Now();
    steppingPump.hook = [&](int) {
      // Acts only once: after the window has ended or the button is enabled again, the attempt is
      // over.
      if (form->ended() || form->signInButton->isEnabled()) return;
      const bool awaitingReply = stepping.IsActive();
      // Rejects only in the phase the case names: before the link is active for the stalled
      // listener, after it for the silent server.
      if (awaitingReply != (c.port == silent.port())) return;
      dialogs.confirmAnswers = {true};
      form->reject();  // "離開", and Yes to the question
    };
    form->setResult(0);
    Attempt(*form, nullptr);
    steppingPump.hook = nullptr;
    EXPECT_FALSE(steppingPump.gaveUp);
    EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"確定離開Natterly嗎?"}));
    EXPECT_TRUE(dialogs.shown.empty());  // no failure box for a window that is gone
    EXPECT_EQ(form->result(), QDialog::Rejected);
    // Leaving ends the attempt within four fake seconds, well before its own deadlines.
    EXPECT_LT(steppingClock.Now() - began, std::chrono::seconds(4));
    EXPECT_EQ(stepping.socket->state(), QAbstractSocket::UnconnectedState);
  }
}

// The update a too-old client is offered runs on the event loop: the attempt lasts as long
// as it does, a second press does nothing, and leaving stops it without a partial file.
TEST_F(LoginTest, TheUpdateDownloadKeepsTheAttemptAndLeavingStopsItCleanly) {
  StalledListener silentHttp;  // the download's connection hangs
  ScriptServer server;
  server.SetResponder(
      ReplyOnce("LI\x02VE\x02old\x02"
                "1.9\x04"));
  auto form = NewForm();
  session_.WriteSetting("NATTERLY", "UPDATEKEY", "RWQkey");
  session_.WriteSetting("NATTERLY", "DOWNLOAD",
                        "http://127.0.0.1:" + std::to_string(silentHttp.port()) + "/natterly/");
  // The download writes to this .part file while it runs, so the file's existence shows the
  // download has begun.
  const std::string part = session_.AppDir() + "Natterly1_9.EXE.part";
  dialogs.confirmAnswers = {true};
  dm.SetRemotePort(server.port());
  form->hostInput->setEditText(QStringLiteral("127.0.0.1"));
  form->memberCodeInput->setText(QStringLiteral("abc"));
  form->passwordInput->setText(QStringLiteral("pw"));
  form->OnSignInClicked();
  ASSERT_TRUE(PumpUntil([&] { return form->update() && fs::exists(part); }, 10000));
  UpdateRunner* const running = form->update();

  form->OnSignInClicked();  // pressed again while the download runs
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(form->attempting());
  EXPECT_FALSE(form->signInButton->isEnabled());
  // The same runner keeps going and no second request reaches the server.
  EXPECT_EQ(form->update(), running);
  EXPECT_EQ(server.received(), kRequest);

  dialogs.confirmAnswers = {true};
  form->reject();  // "離開", and Yes to the question
  EXPECT_FALSE(form->attempting());
  EXPECT_TRUE(form->signInButton->isEnabled());
  // The part file is removed as soon as the window is left, but the runner itself is gone only
  // after further events.
  EXPECT_FALSE(fs::exists(part));
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(form->update(), nullptr);
  EXPECT_FALSE(fs::exists(session_.AppDir() + "Natterly1_9.EXE"));
  // The update question comes first, then the leaving question; no other box is shown.
  EXPECT_EQ(dialogs.asked,
            (std::vector<std::string>{"Natterly.EXE程式版本太舊,是否現在更新最新版本:Ver1.9?",
                                      "確定離開Natterly嗎?"}));
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_EQ(form->result(), QDialog::Rejected);
}

TEST_F(LoginTest, LeavingAsksAndNoKeepsTheWindowAndItsIcon) {
  LoginWindow form(session_);
  dialogs.confirmAnswers = {false, true};
  // The timer fires inside ShowModal's loop. The first leave is answered No and keeps the window
  // and icon; the reject answered Yes then ends the loop.
  QTimer::singleShot(10, &form, [&] {
    form.leaveButton->click();  // "離開", answered No
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.tray()->shown());
    form.reject();  // Esc, answered Yes
  });
  EXPECT_EQ(form.ShowModal(), QDialog::Rejected);
  EXPECT_EQ(dialogs.asked, (std::vector<std::string>(2, "確定離開Natterly嗎?")));
  EXPECT_FALSE(form.tray()->shown());
}

TEST_F(LoginTest, AfterAStartedUpdateTheWindowClosesWithoutAsking) {
  LoginWindow form(session_);
  // CloseAfterUpdate ends the modal loop as Rejected without the leaving question and hides the
  // icon.
  QTimer::singleShot(10, &form, [&] { form.CloseAfterUpdate(); });
  EXPECT_EQ(form.ShowModal(), QDialog::Rejected);
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_FALSE(form.tray()->shown());
}

TEST_F(LoginTest, TrayMenuShowsTheHiddenWindowAndItsExitAsksFirst) {
  TrayMenu trayMenu(session_);
  LoginWindow form(session_);
  // Registering the window lets the tray menu find it.
  session_.windows.login = &form;
  dialogs.confirmAnswers = {false, true};
  QTimer::singleShot(10, &form, [&] {
    form.hide();  // hidden in the tray
    // Show-all makes the hidden window visible again.
    trayMenu.showAllAction->trigger();
    EXPECT_TRUE(form.isVisible());
    form.hide();
    trayMenu.exitAction->trigger();  // shown, asked, answered No
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.tray()->shown());
    trayMenu.exitAction->trigger();  // answered Yes
  });
  EXPECT_EQ(form.ShowModal(), QDialog::Rejected);
  EXPECT_EQ(dialogs.asked.size(), 2u);
  EXPECT_FALSE(form.tray()->shown());
}

}  // namespace

#include "login_test.moc"
