// The server link's encrypted mode over real loopback sockets with certificates made by
// openssl: when the link counts as up, and the records inside it.
#include <gtest/gtest.h>

#include <QSslConfiguration>
#include <QSslSocket>

#include "net/inbound_queue.h"
#include "net/server_link.h"
#include "platform/qt_pump.h"
#include "session/session.h"
#include "session/session_values.h"
#include "support/qt_wait.h"
#include "support/queue_drain.h"
#include "support/script_server.h"
#include "support/test_certificates.h"
#include "support/test_services.h"
#include "support/tls_records.h"
#include "support/tls_script_server.h"

namespace {

TestCertificates& Certificates() {
  static TestCertificates made;
  return made;
}

class TlsLinkTest : public ::testing::Test, protected TestServices<SystemClock, QtPump> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QSslSocket::supportsSsl())
        << "Qt has no TLS backend here: its openssl plugin needs libssl3";
    DrainQueue(dm.inbound());
    session_.linkState = LinkState::Pending;
    session_.linkDown = false;
    dm.SetAutoDispatch(false);  // the tests pop the queue themselves
  }
  void TearDown() override {
    dm.socket->disconnect(&dm);
    dm.socket->abort();
    DrainQueue(dm.inbound());
    QSslConfiguration::setDefaultConfiguration(systemDefault);
  }

  // Trusted by this process alone, for this test alone.
  void TrustTheTestAuthority() {
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.addCaCertificates({QSslCertificate(Certificates().authority)});
    QSslConfiguration::setDefaultConfiguration(c);
  }

  void OpenEncrypted(unsigned short port) {
    TlsConfig tls;
    tls.enabled = true;
    tls.port = port;
    dm.SetTls(tls);
    session_.linkState = LinkState::Pending;
    dm.Open("127.0.0.1");
  }

  const QSslConfiguration systemDefault = QSslConfiguration::defaultConfiguration();
  Session session_{"/nonexistent/"};  // reads no settings
  ServerLink dm{services, session_};
};

TEST_F(TlsLinkTest, NothingLeavesBeforeTheHandshakeHasEndedAndAClosedHandshakeTakesNoLinkDown) {
  ScriptServer silent;  // takes the connection and never answers the handshake
  dm.SetRemotePort(silent.port());
  OpenEncrypted(silent.port());
  ASSERT_TRUE(PumpUntil([&] { return dm.Handshaking() && !silent.received().empty(); }));
  EXPECT_EQ(session_.linkState, LinkState::Pending);  // connected, but not yet a link
  EXPECT_FALSE(dm.IsActive());
  dm.Send("AL");
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(OnlyTlsHandshakeRecords(silent.received()));

  dm.Close();  // the idle limit, say: the attempt has its outcome at once
  EXPECT_EQ(session_.linkState, LinkState::Disconnected);
  EXPECT_TRUE(session_.linkDown);
  EXPECT_FALSE(dm.Handshaking());
  PumpUntil([] { return false; }, 50);
  EXPECT_TRUE(DrainQueue(dm.inbound()).empty());  // no link was up, so none went down
  EXPECT_TRUE(OnlyTlsHandshakeRecords(silent.received()));
}

TEST_F(TlsLinkTest, RecordsTravelBothWaysInsideTheLinkAndItsEndQueuesADisconnect) {
  TrustTheTestAuthority();
  TlsScriptServer server(Certificates().signedForLoopback.certificate,
                         Certificates().signedForLoopback.key);
  session_.linkDown = true;
  OpenEncrypted(server.port());
  ASSERT_TRUE(PumpUntil([&] { return session_.linkState != LinkState::Pending; }));
  ASSERT_EQ(session_.linkState, LinkState::Connected) << dm.tlsFailure().reason;
  EXPECT_FALSE(session_.linkDown);
  EXPECT_TRUE(dm.IsActive());
  EXPECT_TRUE(dm.socket->isEncrypted());
  EXPECT_TRUE(dm.tlsFailure().reason.empty());

  const std::string line = JoinOutbound({"ME", "abc", "7", "255", "3", "hello", "x"});
  dm.Send("AL");
  dm.Send(line);
  ASSERT_TRUE(PumpUntil([&] { return server.received().size() >= 2 + line.size(); }));
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(server.received(), "AL" + line);

  server.Send(
      "RL\x02"
      "a\x04ML\x02");  // one record split across two sends
  server.Send("b\x04\x04\x04");
  std::vector<ComType> got;
  PumpUntil([&] {
    ComType m;
    while (dm.inbound().QueuePop(m)) got.push_back(m);
    return got.size() >= 2;
  });
  EXPECT_EQ(got, (std::vector<ComType>{{"RL", "a", ""}, {"ML", "b", ""}}));

  server.CloseClient();
  ASSERT_TRUE(PumpUntil([&] { return session_.linkState == LinkState::Disconnected; }));
  EXPECT_TRUE(session_.linkDown);
  EXPECT_FALSE(dm.IsActive());
  EXPECT_EQ(DrainQueue(dm.inbound()), (std::vector<ComType>{{"DI", ""}}));
}

}  // namespace
