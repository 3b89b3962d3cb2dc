// The server's TLS port: the same protocol inside TLS, beside the plain port.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/time.h>

#include <cstdlib>
#include <thread>

#include "support/server_process.h"
#include "support/stalled_listener.h"
#include "tests/server/raw_client.h"

namespace {

using namespace std::chrono_literals;

// A client of the chat protocol over TLS that trusts one certificate.
class TlsClient {
 public:
  // Builds a client context whose trust store is the given certificate file and that requires the
  // peer to verify, then connects over loopback and runs the handshake. When the connect fails it
  // returns early, so ssl_ stays null and handshaken_ stays false.
  TlsClient(unsigned short port, const std::string& trusted) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx_, trusted.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The five-second receive timeout makes SSL_read in NextOf return a failure instead of waiting
    // forever when the server sends nothing more.
    timeval five{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    // Verification also requires the certificate to name localhost, which the fixture's
    // certificate does in both its subject and its subjectAltName.
    SSL_set1_host(ssl_, "localhost");
    // SSL_connect returns 1 only on a completed, verified handshake; any other result, including a
    // name or trust failure, leaves handshaken_ false.
    handshaken_ = SSL_connect(ssl_) == 1;
  }
  ~TlsClient() {
    if (ssl_) SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
  }
  bool handshaken() const { return handshaken_; }

  // Reports success only when a single SSL_write takes the whole joined record; a short write
  // counts as failure.
  bool Send(const ComType& fields) {
    const std::string bytes = JoinOutbound(fields);
    return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
  }
  // Takes whole records from buffer_ and reads more TLS data only when no record end is buffered.
  // Records whose first field is not code are dropped, so a later call for another code cannot see
  // them. Example: with "RE…" and then "ME…" buffered, NextOf("ME") discards the RE record and
  // returns the ME one. A read error, a close or the timeout gives nullopt.
  std::optional<ComType> NextOf(const std::string& code) {
    for (;;) {
      const auto end = buffer_.find(kRecordEnd);
      if (end != std::string::npos) {
        ComType f;
        SplitFields(buffer_.substr(0, end), f);
        // Drops the record together with the one byte after it.
        buffer_.erase(0, end + 1);
        if (!f.empty() && f[0] == code) return f;
        continue;
      }
      char buf[16384];
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool handshaken_ = false;
  std::string buffer_;
};

// Every test gets two members, the General room and a fresh self-signed certificate and key in the
// server's own folder.
class TlsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.AddMember("alice", "Alice", "alice-pw");
    server.AddMember("bob", "Bob", "bob-pw");
    general = server.AddRoom("General");
    cert = server.folder() + "/cert.pem";
    key = server.folder() + "/key.pem";
    // -nodes leaves the key unencrypted so the server can load it without a passphrase; the
    // subjectAltName covers both the name and the loopback address.
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost"
        " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " 2>/dev/null";
    // A failure here ends the test before its body runs.
    ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a certificate";
  }

  // The TLS port the server chose, from its log.
  unsigned short TlsPort() {
    // With --tls-port 0 the server picks the port itself, so the only way to learn it is the log
    // line; 0 means no such line was found.
    const unsigned short port = server.LoggedPort("listening for TLS on");
    EXPECT_NE(port, 0) << "no TLS port in the log:\n" << server.log();
    return port;
  }

  ServerProcess server;
  long long general = 0;
  std::string cert, key;
};

// Messages cross in both directions between a TLS client and a plain-port client in the same room.
TEST_F(TlsServerTest, AMemberOverTlsTalksWithAMemberOnThePlainPort) {
  server.Start({"--tls-port", "0", "--tls-cert", cert, "--tls-key", key});
  TlsClient alice(TlsPort(), cert);
  ASSERT_TRUE(alice.handshaken());
  alice.Send({"LI", "alice", "alice-pw", "1.8"});
  auto li = alice.NextOf("LI");
  ASSERT_TRUE(li);
  EXPECT_EQ((*li)[1], "OK");
  // Alice enters the room so that she receives messages posted in it.
  alice.Send({"RE", "alice", std::to_string(general)});
  ASSERT_TRUE(alice.NextOf("RE"));

  RawClient bob(server.port());
  ASSERT_TRUE(bob.Login("bob", "bob-pw"));
  bob.Send({"RE", "bob", std::to_string(general)});
  ASSERT_TRUE(bob.NextOf("RE"));
  bob.Send({"ME", "bob", std::to_string(general), "0", "0", "hello over plain", ""});
  // A delivered message has one field more than the one sent, so the text sent as field 5 arrives
  // as field 6.
  auto heard = alice.NextOf("ME");
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)[6], "hello over plain");
  // The last field holds a CR LF, checked below to reach the plain client unchanged.
  alice.Send({"ME", "alice", std::to_string(general), "0", "0", "hello over TLS", "int x;\r\n"});
  auto back = bob.NextOf("ME");  // bob's own line comes back to him first
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[6], "hello over plain");
  back = bob.NextOf("ME");
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[6], "hello over TLS");
  EXPECT_EQ((*back)[7], "int x;\r\n");
}

// Plain bytes on the TLS port must get that connection closed and a "handshake failed" log line,
// while TLS logins keep working.
TEST_F(TlsServerTest, APlainClientOnTheTlsPortIsClosedAndTheServerGoesOn) {
  server.Start({"--tls-port", "0", "--tls-cert", cert, "--tls-key", key});
  const unsigned short tls = TlsPort();
  {
    // Scoped so the plain connection is closed before the TLS client connects.
    RawClient plain(tls);
    plain.Send({"LI", "alice", "alice-pw", "1.8"});
    EXPECT_TRUE(plain.ClosedWithin(5s));
  }
  TlsClient alice(tls, cert);
  ASSERT_TRUE(alice.handshaken());
  alice.Send({"LI", "alice", "alice-pw", "1.8"});
  auto li = alice.NextOf("LI");
  ASSERT_TRUE(li);
  EXPECT_EQ((*li)[1], "OK");
  EXPECT_NE(server.log().find("handshake failed"), std::string::npos);
  // The password that arrived as plain bytes on the TLS port must not be copied into the log.
  EXPECT_EQ(server.log().find("alice-pw"), std::string::npos);
}

TEST_F(TlsServerTest, ACertificateWithoutItsKeyStopsTheStartWithAReason) {
  const auto out = server.Run({"serve", "--port", "0", "--tls-cert", cert});
  EXPECT_NE(out.exitCode, 0);
  EXPECT_NE(out.output.find("--tls-cert and --tls-key go together"), std::string::npos)
      << out.output;
}

// Each failing start must exit with status 1 and print the program's prefix, the file or address
// and port, and ": " before the reason.
TEST_F(TlsServerTest, ATlsStartThatFailsNamesTheFileOrThePort) {
  // The stalled listener holds a port, so the server's TLS listen on that port fails.
  const StalledListener taken;
  const std::string port = std::to_string(taken.port());
  const std::string missing = server.folder() + "/no-such.pem";
  struct Case {
    const char* what;
    std::string cert, key, tlsPort;
    std::string says;
  } cases[] = {
      {"no certificate file", missing, key, "0", "cannot use the certificate " + missing + ": "},
      {"no key file", cert, missing, "0", "cannot use the key " + missing + ": "},
      {"a certificate as the key", cert, cert, "0", "cannot use the key " + cert + ": "},
      {"the TLS port is taken", cert, key, port,
       "cannot listen for TLS on 127.0.0.1 port " + port + ": "},
  };
  // The plain port is always 0, so only the TLS settings can make the start fail.
  for (const auto& c : cases) {
    const auto out = server.Run({"serve", "--bind", "127.0.0.1", "--port", "0", "--tls-cert",
                                 c.cert, "--tls-key", c.key, "--tls-port", c.tlsPort});
    EXPECT_EQ(out.exitCode, 1) << c.what << "\n" << out.output;
    EXPECT_NE(out.output.find("natterly-server: " + c.says), std::string::npos) << c.what << "\n"
                                                                                << out.output;
  }
}

}  // namespace
