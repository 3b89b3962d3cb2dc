// Signing in over the encrypted link: real TLS servers on loopback with certificates made by
// openssl, the server's certificate judged by an authority or a pin, and the connect wait.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "login/login_outcome.h"
#include "login/login_window.h"
#include "net/inbound_queue.h"
#include "net/server_link.h"
#include "platform/qt_pump.h"
#include "session/config.h"
#include "session/session.h"
#include "session/session_values.h"
#include "support/fakes.h"
#include "support/qt_wait.h"
#include "support/queue_drain.h"
#include "support/script_server.h"
#include "support/stepping_pump.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"
#include "support/test_services.h"
#include "support/tls_records.h"
#include "support/tls_script_server.h"

namespace {

namespace fs = std::filesystem;

// The login request the client should send, with fields split by \x02; it ends in "1.8", the
// suffix ReplyOnce's responder waits for.
const std::string kRequest =
    "LI\x02"
    "abc\x02"
    "pw\x02"
    "1.8";
// Prefix of the dialog text for a refused server certificate; the reasons are appended after it.
const std::string kCertificateRefused = "伺服器憑證無法驗證:";
// Prefix of the dialog text for any failure to set up the encrypted link; the reason follows it.
const std::string kEncryptionFailed = "加密連線失敗:";
// Reason appended to kCertificateRefused when the certificate is not the one TLSPIN names.
const std::string kPinMismatch = "certificate fingerprint does not match TLSPIN";

// A function-local static, so the openssl-made certificates are created on first use and then
// shared by every test in the process.
TestCertificates& Certificates() {
  static TestCertificates made;
  return made;
}

// Answers the whole login request once with the given bytes.
template <typename Server>
void ReplyOnce(Server& server, std::string reply) {
  // The mutable lambda keeps `sent` between calls. It returns nothing, and so sends nothing, until
  // what it is given ends in "1.8". After the first reply it returns nothing, even to a repeated
  // request.
  server.SetResponder([reply, sent = false](const std::string& received) mutable -> std::string {
    if (sent || received.size() < 3 || received.compare(received.size() - 3, 3, "1.8") != 0)
      return {};
    sent = true;
    return reply;
  });
}

// Templated on Services so the same fixture runs on a real clock with the Qt pump, or on a fake
// clock with a stepping pump. Members of Services such as clock, pump, services and dialogs come
// in through inheritance.
template <typename Services>
class TlsLoginFixture : public ::testing::Test, protected Services {
 protected:
  // Fails the test at once when Qt has no TLS backend. It points XDG_CONFIG_HOME into the
  // temporary folder and drains the inbound queue, so items left from earlier do not count in
  // later checks.
  void SetUp() override {
    ASSERT_TRUE(QSslSocket::supportsSsl())
        << "Qt has no TLS backend here: its openssl plugin needs libssl3";
    dir = folder_.path;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // The session gets the fixture's ServerLink and is reset to a pending link that is not marked
    // down, as before a fresh sign-in.
    session_.SetLink(&dm);
    session_.serverHost = "127.0.0.1";
    session_.linkState = LinkState::Pending;
    session_.linkDown = false;
    DrainQueue(dm.inbound());
  }
  // Signals are disconnected before the abort, so the abort's own signals reach nothing. The
  // process-wide default TLS configuration is then restored, because TrustTheTestAuthority changes
  // it.
  void TearDown() override {
    dm.socket->disconnect(&dm);
    dm.socket->abort();
    session_.SetLink(nullptr);
    DrainQueue(dm.inbound());
    QSslConfiguration::setDefaultConfiguration(systemDefault);
    fs::remove_all(dir);
    ::unsetenv("XDG_CONFIG_HOME");
  }

  // Trusted by this process alone, for this test alone.
  void TrustTheTestAuthority() {
    // The default configuration is process-wide, so the added authority applies to every socket
    // made afterwards. It stays until a row or TearDown resets the default to systemDefault.
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.addCaCertificates({QSslCertificate(Certificates().authority)});
    QSslConfiguration::setDefaultConfiguration(c);
  }

  // The lines under [NATTERLY] in Natterly.INI.
  void WriteSettings(const std::string& lines) {
    // Binary mode keeps the \r\n line ends exactly as written.
    std::ofstream(dir / "Natterly.INI", std::ios::binary) << "[NATTERLY]\r\n" << lines;
  }

  // TLS on for `port`, with TLSPIN as given, read from the settings file as a member's would be.
  TlsConfig Settings(unsigned short port, const std::string& pin = "") {
    // For port 4433 and no pin this writes "TLS=1\r\nTLSPORT=4433\r\nTLSPIN=\r\n" under
    // [NATTERLY], then parses it as a normal sign-in would.
    WriteSettings("TLS=1\r\nTLSPORT=" + std::to_string(port) + "\r\nTLSPIN=" + pin + "\r\n");
    return ReadTlsConfig(session_.settings());
  }

  // An attempt as the login window makes it: the exchange runs on the link while events run
  // (the pump's waits; a fake clock's deadline is looked at after each), and the window shows
  // its outcome. Leaving the window cancels it, as the window does.
  bool Login(const TlsConfig& tls) {
    dm.SetTls(tls);
    LoginExchange login(dm, this->clock);
    running = &login;
    dm.Run(login, [] {});
    PerformLogin(session_, login, "127.0.0.1", "abc", "pw");
    // Each step waits at most 100 ms of the services' clock. The cap of 100000 steps ends a hung
    // attempt, and the EXPECT below then reports it.
    for (int step = 0; !login.Ended() && step < 100000; ++step) {
      this->pump.WaitForEvents(this->clock.Now() + std::chrono::milliseconds(100));
      if (!login.Ended()) dm.CheckDeadline();
    }
    running = nullptr;
    EXPECT_TRUE(login.Ended());
    return ShowLoginOutcome(login.outcome(), dm.tlsFailure(), session_, this->services) ==
           ShownLogin::Accepted;
  }
  // Null outside Login. TlsConnectWaitTest's hook uses it to cancel the attempt under way.
  LoginExchange* running = nullptr;  // the attempt under way

  // Members are built in declaration order: session_ uses folder_.path, and the ServerLink takes
  // services and session_, so this order must stay. systemDefault is captured before any test
  // changes the default.
  TempFolder folder_;
  Session session_{folder_.path};
  fs::path dir;
  const QSslConfiguration systemDefault = QSslConfiguration::defaultConfiguration();
  ServerLink dm{this->services, session_};
};

// Real time and the Qt event loop, for tests against real loopback servers.
class LoginTlsTest : public TlsLoginFixture<TestServices<SystemClock, QtPump>> {};

TEST_F(LoginTlsTest, TrustedOrPinnedCertificatesCarryThePlainRequest) {
  TestCertificates& made = Certificates();
  // Each row pairs a server certificate with whether the test authority is trusted and an optional
  // TLSPIN. Every row is expected to sign in.
  struct Row {
    const char* name;
    const ServerCertificate& certificate;
    bool trustAuthority;
    std::string pin;
  } rows[] = {
      {"signed by a trusted authority", made.signedForLoopback, true, ""},
      {"self-signed for another host, pinned as openssl prints it", made.selfSigned, false,
       made.selfSigned.fingerprintLine},
      {"signed by an unknown authority, pinned", made.signedForLoopback, false,
       made.signedForLoopback.fingerprintLine},
      {"signed by a trusted authority, pinned", made.signedForLoopback, true,
       made.signedForLoopback.fingerprintLine},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Resetting the default configuration per row keeps trust added for an earlier row from
    // leaking into this one.
    QSslConfiguration::setDefaultConfiguration(systemDefault);
    if (row.trustAuthority) TrustTheTestAuthority();
    dialogs = RecordingDialogs();
    TlsScriptServer server(row.certificate.certificate, row.certificate.key);
    // A successful reply whose second field, 30, is checked below as the member's score.
    ReplyOnce(server,
              "LI\x02OK\x02"
              "30\x02"
              "2\x04");
    EXPECT_TRUE(Login(Settings(server.port(), row.pin)));
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0];
    EXPECT_EQ(session_.member.score, 30);
    EXPECT_EQ(server.received(), kRequest);
    EXPECT_TRUE(dm.IsActive());
    EXPECT_TRUE(dm.socket->isEncrypted());
    // Closing and draining leaves no link and no queued items for the next row.
    dm.Close();
    DrainQueue(dm.inbound());
  }
}

TEST_F(LoginTlsTest, UnverifiedCertificatesAreRefusedWithTheReasonBeforeAnythingIsSent) {
  TestCertificates& made = Certificates();
  // Builds the expected dialog text: kCertificateRefused, then Qt's text for each error joined by
  // "; " in the order listed.
  auto named = [](std::initializer_list<QSslError::SslError> errors) {
    QStringList texts;
    for (QSslError::SslError e : errors) texts << QSslError(e).errorString();
    return kCertificateRefused + texts.join(QStringLiteral("; ")).toStdString();
  };
  // The expired row shows that a matching pin does not override an expired certificate. The two
  // pin-mismatch rows show only the mismatch reason, whether or not the authority is trusted.
  struct Row {
    const char* name;
    const ServerCertificate& certificate;
    bool trustAuthority;
    std::string pin;
    std::string shown;
  } rows[] = {
      {"self-signed, no pin", made.selfSigned, false, "",
       named({QSslError::HostNameMismatch, QSslError::SelfSignedCertificate})},
      {"signed by an unknown authority", made.signedForLoopback, false, "",
       named({QSslError::UnableToGetLocalIssuerCertificate,
              QSslError::UnableToVerifyFirstCertificate})},
      {"signed by a trusted authority for another host", made.signedForOtherHost, true, "",
       named({QSslError::HostNameMismatch})},
      {"self-signed, another certificate pinned", made.selfSigned, false,
       made.signedForLoopback.fingerprintLine, kCertificateRefused + kPinMismatch},
      {"signed by a trusted authority, another certificate pinned", made.signedForLoopback, true,
       made.selfSigned.fingerprintLine, kCertificateRefused + kPinMismatch},
      {"pinned, but expired", made.selfSignedExpired, false, made.selfSignedExpired.fingerprintLine,
       named({QSslError::CertificateExpired})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QSslConfiguration::setDefaultConfiguration(systemDefault);
    if (row.trustAuthority) TrustTheTestAuthority();
    dialogs = RecordingDialogs();
    // Starting from 9 makes the check for 0 below show that the refusal reset the score.
    session_.member.score = 9;
    TlsScriptServer server(row.certificate.certificate, row.certificate.key);
    ReplyOnce(server, "LI\x02OK\x04");
    EXPECT_FALSE(Login(Settings(server.port(), row.pin)));
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{row.shown}));
    EXPECT_EQ(session_.member.score, 0);
    // The TCP connection was accepted once, but no encrypted session was ever completed.
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_EQ(server.encrypted(), 0);
    EXPECT_EQ(dm.socket->state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(session_.linkDown);
    // The predicate never holds, so events run for the full bound, and any late bytes would arrive
    // before received() is checked.
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(server.received(), "");
    EXPECT_TRUE(DrainQueue(dm.inbound()).empty());  // no link was up, so none went down
  }
}

// Both servers are up and the plain port is set, so contact with either would show in accepted().
// Each bad setting must stop the attempt before any connection is made.
TEST_F(LoginTlsTest, UnreadableSecuritySettingsRefuseToConnectAndNameTheSetting) {
  TlsScriptServer encrypted(Certificates().selfSigned.certificate, Certificates().selfSigned.key);
  ReplyOnce(encrypted, "LI\x02OK\x04");
  ScriptServer plain;
  ReplyOnce(plain, "LI\x02OK\x04");
  dm.SetRemotePort(plain.port());
  const std::string tlsPort = "TLSPORT=" + std::to_string(encrypted.port()) + "\r\n";
  const std::string pin = Certificates().selfSigned.fingerprintLine;
  struct Row {
    const char* name;
    std::string settings;
    std::string shown;
  } rows[] = {
      {"TLS neither yes nor no", "TLS=maybe\r\n" + tlsPort,
       "TLS=maybe is neither yes nor no (Y/N, 1/0, yes/no, true/false, on/off)"},
      {"a pin that is no fingerprint",
       "TLS=Y\r\n" + tlsPort + "TLSPIN=sha256 Fingerprint=AB:CD\r\n",
       "TLSPIN=sha256 Fingerprint=AB:CD is not a SHA-256 fingerprint (64 hex digits)"},
      {"a pin without TLS", tlsPort + "TLSPIN=" + pin + "\r\n",
       "TLSPIN=" + pin + " needs TLS=Y, but TLS is not set"},
      {"a pin with TLS off", "TLS=off\r\n" + tlsPort + "TLSPIN=" + pin + "\r\n",
       "TLSPIN=" + pin + " needs TLS=Y, but TLS=off"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dialogs = RecordingDialogs();
    WriteSettings(row.settings);
    // The window is built fresh per row after the settings are written. Anything it queues while
    // starting is drained before sign-in.
    LoginWindow form(session_);
    PumpUntil([] { return false; }, 20);
    DrainQueue(dm.inbound());
    form.hostInput->setEditText(QStringLiteral("127.0.0.1"));
    form.memberCodeInput->setText(QStringLiteral("abc"));
    form.passwordInput->setText(QStringLiteral("pw"));
    form.OnSignInClicked();
    // ASSERT stops the row if the attempt never finishes, rather than checking its leftovers.
    ASSERT_TRUE(PumpUntil([&] { return !form.attempting(); }));
    EXPECT_NE(form.result(), QDialog::Accepted);
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{kEncryptionFailed + row.shown}));
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(plain.accepted(), 0);
    EXPECT_EQ(encrypted.accepted(), 0);
    EXPECT_EQ(dm.socket->state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(DrainQueue(dm.inbound()).empty());
  }
}

// A plain server listens where TLS is expected. In one row it answers anything it receives; in the
// other a timer closes the client once something has arrived.
TEST_F(LoginTlsTest, APlainServerOnTheTlsPortEndsTheAttemptWithTheReason) {
  struct Row {
    const char* name;
    std::string answer;  // to whatever arrives; nothing, and the server closes instead
  } rows[] = {
      {"a server that answers in the plain protocol", "LI\x02NO\x04"},
      {"a server that closes on bytes it does not know", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dialogs = RecordingDialogs();
    ScriptServer plain;
    if (!row.answer.empty()) plain.SetResponder([&row](const std::string&) { return row.answer; });
    QTimer closer;
    // Fires every 5 ms. It only closes the client in the row with no answer, and only after bytes
    // have arrived.
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (row.answer.empty() && !plain.received().empty()) plain.CloseClient();
    });
    closer.start(5);
    EXPECT_FALSE(Login(Settings(plain.port())));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const std::string& shown = dialogs.shown[0];
    // Ended by the failure itself, which it names, not by the time limit.
    EXPECT_EQ(shown.rfind(kEncryptionFailed, 0), 0u) << shown;
    // More than ten characters past the prefix means a real reason was appended.
    EXPECT_GT(shown.size(), kEncryptionFailed.size() + 10) << shown;
    EXPECT_EQ(shown.find("did not complete"), std::string::npos) << shown;
    // The password never went out in the clear.
    EXPECT_FALSE(plain.received().empty());
    // Everything the plain server received was TLS handshake records, so no login fields were
    // sent.
    EXPECT_TRUE(OnlyTlsHandshakeRecords(plain.received()));
    EXPECT_EQ(dm.socket->state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(DrainQueue(dm.inbound()).empty());
  }
}

// The first attempt uses TLS with a pin and must reach the encrypted server only. The second turns
// TLS off and must reach the plain remote port. encrypted.accepted() stays 1 from the first
// attempt.
TEST_F(LoginTlsTest, TheLoginWindowReadsTheSettingsAtEachAttempt) {
  TlsScriptServer encrypted(Certificates().selfSigned.certificate, Certificates().selfSigned.key);
  ReplyOnce(encrypted, "LI\x02OK\x04");
  ScriptServer plain;
  ReplyOnce(plain, "LI\x02OK\x04");
  dm.SetRemotePort(plain.port());
  auto attempt = [&] {
    LoginWindow form(session_);
    PumpUntil([] { return false; }, 20);
    DrainQueue(dm.inbound());
    form.hostInput->setEditText(QStringLiteral("127.0.0.1"));
    form.memberCodeInput->setText(QStringLiteral("abc"));
    form.passwordInput->setText(QStringLiteral("pw"));
    form.OnSignInClicked();
    // 20000 bounds the wait; a hung attempt then fails the checks below.
    PumpUntil([&] { return !form.attempting(); }, 20000);
    return form.result() == QDialog::Accepted;
  };

  WriteSettings("TLS=1\r\nTLSPORT=" + std::to_string(encrypted.port()) +
                "\r\nTLSPIN=" + Certificates().selfSigned.fingerprintLine + "\r\n");
  EXPECT_TRUE(attempt());
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0];
  EXPECT_EQ(encrypted.received(), kRequest);
  EXPECT_TRUE(dm.socket->isEncrypted());
  EXPECT_EQ(plain.accepted(), 0);

  WriteSettings("TLS=0\r\nTLSPORT=" + std::to_string(encrypted.port()) + "\r\n");
  EXPECT_TRUE(attempt());
  EXPECT_EQ(plain.received(), kRequest);
  EXPECT_FALSE(dm.socket->isEncrypted());
  EXPECT_EQ(encrypted.accepted(), 1);
}

// Time runs on a fake clock that each wait moves a second on.
struct SteppingServices {
  // Declared in this order because the pump takes the clock and services takes all three.
  FakeClock clock;
  SteppingPump pump{clock};
  RecordingDialogs dialogs;
  Services services{clock, pump, dialogs};
};

class TlsConnectWaitTest : public TlsLoginFixture<SteppingServices> {
 protected:
  void SetUp() override {
    TlsLoginFixture<SteppingServices>::SetUp();
    // The stepping pump gets the session only after the base SetUp has set the session up.
    pump.session = &session_;
  }
};

// The same silent server stalls the handshake in each row. The time windows show that only the
// Nothing row runs to the limit of about 15 to 17 seconds; closing the link or leaving the window
// ends the attempt sooner.
TEST_F(TlsConnectWaitTest, AStalledHandshakeEndsAsAStalledConnectDoes) {
  enum class Then { Nothing, LinkClosed, WindowLeft };
  struct Row {
    const char* name;
    Then then;
    std::vector<std::string> shown;
    std::chrono::seconds atLeast, atMost;
  } rows[] = {
      {"nothing more happens: the limit ends it",
       Then::Nothing,
       {kEncryptionFailed +
        "the server did not complete the encrypted handshake (is TLSPORT its TLS port?)"},
       std::chrono::seconds(15),
       std::chrono::seconds(17)},
      {"the link is closed (the idle limit, say)",
       Then::LinkClosed,
       {"主機斷訊:Server Disconnect!"},
       std::chrono::seconds(0),
       std::chrono::seconds(14)},
      {"the member leaves the window",
       Then::WindowLeft,
       {},
       std::chrono::seconds(0),
       std::chrono::seconds(4)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptServer silent;  // a plain server that never answers what it does not know
    dialogs = RecordingDialogs();
    // Resetting the step count and gaveUp lets each row start with the pump's full allowance.
    pump.steps = 0;  // each row may give up afresh
    pump.gaveUp = false;
    bool handshaking = false;
    // Called on each pump step. It acts once, the first time the handshake is under way, by
    // cancelling the running attempt or closing the link as the row asks.
    pump.hook = [&](int) {
      if (!dm.Handshaking() || handshaking) return;
      handshaking = true;
      if (row.then == Then::WindowLeft) {
        dm.Cancel(*running);  // as the window does: the attempt ends and closes the link
      } else if (row.then == Then::LinkClosed) {
        dm.Close();
      }
    };
    const auto began = clock.Now();
    EXPECT_FALSE(Login(Settings(silent.port())));
    pump.hook = nullptr;
    // gaveUp false shows that the attempt itself ended, not the pump's step limit.
    EXPECT_FALSE(pump.gaveUp);
    EXPECT_TRUE(handshaking);
    EXPECT_EQ(dialogs.shown, row.shown);
    EXPECT_GE(clock.Now() - began, row.atLeast);
    EXPECT_LE(clock.Now() - began, row.atMost);
    EXPECT_EQ(dm.socket->state(), QAbstractSocket::UnconnectedState);
    // The silent server got only handshake records, never the login request.
    EXPECT_TRUE(OnlyTlsHandshakeRecords(silent.received()));
    EXPECT_TRUE(DrainQueue(dm.inbound()).empty());
  }
}

}  // namespace
