// The server against clients that push it: fast and large senders, idle connections,
// password guessers. Real server processes on loopback; other loopback addresses
// (127.0.0.2, ...) stand for other hosts.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.h"
#include "tests/server/raw_client.h"

namespace {

using namespace std::chrono_literals;

// A member's login over TLS; the "LI" reply's second field, "" when none came. Any
// certificate is taken: what matters here is being let in.
std::string TlsLogin(unsigned short port, const char* from, const std::string& code,
                     const std::string& password) {
  RawClient tcp(port, from);
  if (!tcp.connected()) return "";
  timeval five{5, 0};
  ::setsockopt(tcp.fd(), SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, tcp.fd());
  std::string reply;
  const std::string li = JoinOutbound({"LI", code, password, "1.8"});
  if (SSL_connect(ssl) == 1 &&
      SSL_write(ssl, li.data(), static_cast<int>(li.size())) == static_cast<int>(li.size())) {
    std::string in;
    char buf[4096];
    for (int n;
         in.find(kRecordEnd) == std::string::npos && (n = SSL_read(ssl, buf, sizeof buf)) > 0;)
      in.append(buf, static_cast<std::size_t>(n));
    ComType f;
    if (const auto end = in.find(kRecordEnd); end != std::string::npos)
      SplitFields(in.substr(0, end), f);
    if (f.size() > 1 && f[0] == "LI") reply = f[1];
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return reply;
}

// Connections from some addresses that each say something no one answers and then hold
// on, every one replaced as soon as the server drops it: an attacker keeping the server at
// its connection limit.
class Churn {
 public:
  Churn(unsigned short port, const std::vector<std::string>& addresses, int perAddress) {
    for (const auto& from : addresses)
      for (int i = 0; i < perAddress; ++i)
        threads_.emplace_back([this, port, from] {
          while (!stop_) {
            RawClient c(port, from.c_str());
            c.Send({"RM", "1"});
            while (!stop_ && !c.ClosedWithin(50ms)) {
            }
            ++dropped_;
          }
        });
  }
  ~Churn() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  long long dropped() const { return dropped_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long long> dropped_{0};
  std::vector<std::thread> threads_;
};

// `count` members behind one address who connect and log in at once, as their clients do,
// each trying again on its connection while told the server is busy, as its member would:
// what each was told last ("OK", or "NO" and the reason; "" for no answer within `within`
// of an "LI"). Codes are taken in turn.
std::vector<std::string> CrowdLogsIn(unsigned short port, const char* from, int count,
                                     const std::vector<std::string>& codes,
                                     const std::string& password, std::chrono::seconds within) {
  std::vector<std::string> replies(static_cast<std::size_t>(count));
  std::vector<std::thread> members;
  for (int i = 0; i < count; ++i)
    members.emplace_back([&, i] {
      std::string& told = replies[static_cast<std::size_t>(i)];
      RawClient c(port, from);
      const auto giveUp = std::chrono::steady_clock::now() + 4 * within;
      do {
        c.Send({"LI", codes[static_cast<std::size_t>(i) % codes.size()], password, "1.8"});
        auto reply = c.NextOf("LI", within);
        told = !reply || reply->size() < 2                ? ""
               : (*reply)[1] == "OK" || reply->size() < 3 ? (*reply)[1]
                                                          : (*reply)[1] + " " + (*reply)[2];
      } while (told.find("Server busy") != std::string::npos &&
               std::chrono::steady_clock::now() < giveUp);
    });
  for (auto& t : members) t.join();
  return replies;
}

class HostileClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.AddMember("alice", "Alice", "alice-pw");
    server.AddMember("bob", "Bob", "bob-pw");
    server.AddMember("carol", "Carol", "carol-pw");
    general = server.AddRoom("General");
  }

  std::unique_ptr<RawClient> InRoom(const std::string& code, const std::string& password,
                                    const char* from = nullptr) {
    auto c = std::make_unique<RawClient>(server.port(), from);
    auto reply = c->Login(code, password);
    EXPECT_TRUE(reply && reply->size() >= 2 && (*reply)[1] == "OK") << code;
    c->Send({"RE", code, std::to_string(general)});
    EXPECT_TRUE(c->NextOf("RE"));
    return c;
  }

  ComType Line(const std::string& code, const std::string& text,
               const std::string& codeField = "") {
    return {"ME", code, std::to_string(general), "0", "0", text, codeField};
  }

  ServerProcess server;
  long long general = 0;
};

TEST_F(HostileClientsTest, AFastSenderOfLongLinesHasEveryLineRelayedWholeAndInOrder) {
  server.Start();
  auto reader = InRoom("alice", "alice-pw");
  auto bot = InRoom("bob", "bob-pw");
  constexpr int kLines = 300;
  std::thread sender([&] {
    for (int i = 0; i < kLines; ++i) {
      std::string text = std::to_string(i) + ":";
      text.resize(4096, static_cast<char>('a' + i % 26));
      bot->Send(Line("bob", text));
      std::this_thread::sleep_for(5ms);
    }
  });
  int next = 0;
  while (next < kLines) {
    auto m = reader->NextOf("ME", 10s);
    if (!m) break;
    if ((*m)[2] != "bob") continue;
    const std::string& text = (*m)[6];
    ASSERT_EQ(text.substr(0, text.find(':')), std::to_string(next)) << "out of order or lost";
    ASSERT_EQ(text.size(), 4096u) << "line " << next << " cut short";
    ++next;
  }
  sender.join();
  EXPECT_EQ(next, kLines);
  EXPECT_FALSE(bot->closed());
}

// Far more than the sockets hold waits for a member who stopped reading for a while: once it
// reads again, the server's writes resume wherever the socket cut the last one off.
TEST_F(HostileClientsTest, AReaderWhoFellBehindGetsEveryLineWholeAndInOrder) {
  server.Start({"--max-backlog", "67108864"});
  auto reader = InRoom("alice", "alice-pw");
  auto talker = InRoom("bob", "bob-pw");
  constexpr int kSends = 300, kGlued = 50;
  // Under the length that a server holds back in case more of it is on its way.
  auto text = [](int i) {
    std::string t = std::to_string(i) + ":";
    t.resize(1000 + i % 7, static_cast<char>('a' + i % 26));
    return t;
  };
  for (int s = 0; s < kSends; ++s) {
    std::string glued;
    for (int i = s * kGlued; i < (s + 1) * kGlued; ++i) glued += JoinOutbound(Line("bob", text(i)));
    ASSERT_TRUE(talker->SendRaw(glued));
    // The talker reads its own lines back, as a live client would.
    for (int i = 0; i < kGlued; ++i) ASSERT_TRUE(talker->NextOf("ME", 10s)) << "send " << s;
  }
  int next = 0;
  while (next < kSends * kGlued) {
    auto m = reader->NextOf("ME", 10s);
    if (!m) break;
    ASSERT_EQ((*m)[6], text(next)) << "line " << next << " changed, cut or out of order";
    ++next;
  }
  EXPECT_EQ(next, kSends * kGlued);
  EXPECT_FALSE(reader->closed());
}

TEST_F(HostileClientsTest, PastedCodeThatArrivesInPiecesIsRelayedWhole) {
  server.Start();
  auto reader = InRoom("alice", "alice-pw");
  auto writer = InRoom("bob", "bob-pw");
  std::string code;
  for (int i = 0; code.size() < 200'000; ++i) code += "int line" + std::to_string(i) + " = 0;\r\n";
  const std::string bytes = JoinOutbound(Line("bob", "look", code));
  // As a slow link delivers one send: pieces with short gaps between them.
  for (std::size_t at = 0; at < bytes.size(); at += 50'000) {
    writer->SendRaw(bytes.substr(at, 50'000));
    std::this_thread::sleep_for(3ms);
  }
  auto m = reader->NextOf("ME");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[6], "look");
  EXPECT_EQ((*m)[7].size(), code.size());
  EXPECT_TRUE((*m)[7] == code) << "the code arrived changed";
  EXPECT_FALSE(reader->NextOf("ME", 300ms)) << "the code must come as one line, not pieces";
}

TEST_F(HostileClientsTest, AMessageOverTheLimitClosesOnlyItsConnectionAfterTheLinesBeforeIt) {
  server.Start({"--max-message", "1048576"});
  auto reader = InRoom("alice", "alice-pw");
  auto big = InRoom("bob", "bob-pw");
  auto other = InRoom("carol", "carol-pw");
  // Two lines and the oversized one in a single send: the two were complete before it.
  big->SendRaw(JoinOutbound(Line("bob", "first")) + JoinOutbound(Line("bob", "second")) +
               JoinOutbound(Line("bob", "huge", std::string(2 << 20, 'x'))));
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i) {
    auto m = reader->NextOf("ME");
    ASSERT_TRUE(m);
    got.push_back((*m)[6]);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
  // Its own two lines, relayed just before the end, reach it too.
  for (const char* text : {"first", "second"}) {
    auto m = big->NextOf("ME", 5s);
    ASSERT_TRUE(m) << text;
    EXPECT_EQ((*m)[6], text);
  }
  EXPECT_TRUE(big->ClosedWithin(5s));
  other->Send(Line("carol", "still here"));
  auto m = reader->NextOf("ME");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[6], "still here");
  EXPECT_FALSE(reader->closed());
}

TEST_F(HostileClientsTest, IdleConnectionsFromOneAddressLockNoMemberOutAndAreClosedInTime) {
  server.Start({"--login-deadline", "2"});
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<RawClient>(server.port()));
  // A member from another host signs in at once.
  auto alice = InRoom("alice", "alice-pw", "127.0.0.2");
  EXPECT_FALSE(alice->closed());
  // Only a few of the idle ones were kept, and the deadline ends those.
  int closedAtOnce = 0;
  for (auto& c : idle) closedAtOnce += c->ClosedWithin(50ms) ? 1 : 0;
  EXPECT_GE(closedAtOnce, 1000 - 8 - 8);  // some may not have been refused yet
  int closedInTime = 0;
  for (auto& c : idle) closedInTime += c->ClosedWithin(5s) ? 1 : 0;
  EXPECT_EQ(closedInTime, 1000);
  EXPECT_FALSE(alice->closed()) << "a member who logged in has no deadline";
  const std::string log = server.log();
  EXPECT_NE(log.find("connection from 127.0.0.1 refused: too many connections from this address"),
            std::string::npos);
  EXPECT_NE(log.find("connection from 127.0.0.1 closed: no login within 2 s"), std::string::npos);
}

TEST_F(HostileClientsTest, TheMembersShareOfConnectionsStaysFreeOfStrangers) {
  server.Start({"--max-connections", "20", "--reserve-for-members", "5",
                "--max-unauthenticated-per-address", "100"});
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 30; ++i) idle.push_back(std::make_unique<RawClient>(server.port()));
  auto alice = InRoom("alice", "alice-pw", "127.0.0.2");
  auto bob = InRoom("bob", "bob-pw", "127.0.0.3");
  EXPECT_FALSE(alice->closed());
  EXPECT_FALSE(bob->closed());
  // Strangers hold at most their share (15 of 20); each newcomer took the place of the
  // oldest: alice's connection too, which then logged in and left room for bob's.
  int kept = 0;
  for (auto& c : idle) kept += c->ClosedWithin(200ms) ? 0 : 1;
  EXPECT_EQ(kept, 14);
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(idle[i]->closed()) << "connection " << i;
  EXPECT_NE(server.log().find("the oldest not logged in, to keep the members' share free"),
            std::string::npos);
}

TEST_F(HostileClientsTest, AGuesserIsThrottledWhileAnHonestLoginElsewhereGoesThrough) {
  server.Start({"--throttle-after", "5"});
  RawClient guesser(server.port(), "127.0.0.2");
  for (int i = 0; i < 5; ++i) {
    auto r = guesser.Login("alice", "guess" + std::to_string(i));
    ASSERT_TRUE(r && r->size() >= 3 && (*r)[1] == "NO");
    EXPECT_NE((*r)[2].find("Wrong member code"), std::string::npos);
  }
  // From then on an attempt is told to wait, and its connection ends.
  for (int i = 0; i < 2; ++i) {
    RawClient again(server.port(), "127.0.0.2");
    auto r = again.Login("alice", "guess-again");
    ASSERT_TRUE(r && r->size() >= 3 && (*r)[1] == "NO");
    EXPECT_NE((*r)[2].find("Too many failed logins, wait"), std::string::npos) << (*r)[2];
    EXPECT_TRUE(again.ClosedWithin(2s));
  }

  // Another member from another host: answered well within the client's 3 s wait.
  RawClient honest(server.port(), "127.0.0.3");
  const auto start = std::chrono::steady_clock::now();
  auto ok = honest.Login("bob", "bob-pw");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(ok && (*ok)[1] == "OK");
  EXPECT_LT(took, 3s);
  // The guessed code itself waits too, wherever the attempt comes from.
  RawClient elsewhere(server.port(), "127.0.0.4");
  auto waited = elsewhere.Login("alice", "alice-pw");
  ASSERT_TRUE(waited);
  EXPECT_EQ((*waited)[1], "NO");

  const std::string log = server.log();
  EXPECT_NE(log.find("login of alice from 127.0.0.2 refused: wrong password"), std::string::npos);
  EXPECT_NE(log.find("throttled"), std::string::npos);
  EXPECT_EQ(log.find("guess"), std::string::npos) << "a password reached the log";
}

TEST_F(HostileClientsTest, UnknownAndKnownCodesAreRefusedInTheSameTime) {
  server.Start({"--throttle-after", "1000"});
  RawClient c(server.port());
  auto timeOf = [&](const std::string& code) {
    const auto start = std::chrono::steady_clock::now();
    auto r = c.Login(code, "wrong");
    EXPECT_TRUE(r && (*r)[1] == "NO");
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  // Taken in turns, so that a busy moment of the machine falls on both alike.
  std::vector<double> knownMs, unknownMs;
  for (int i = 0; i < 15; ++i) {
    knownMs.push_back(timeOf("alice"));
    unknownMs.push_back(timeOf("nobody"));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double known = median(knownMs);
  const double unknown = median(unknownMs);
  // Both cost a password check; without the stand-in an unknown code took a hundredth.
  EXPECT_GT(unknown, known * 0.5) << "known " << known << " ms, unknown " << unknown << " ms";
  EXPECT_LT(unknown, known * 2.0) << "known " << known << " ms, unknown " << unknown << " ms";
}

TEST_F(HostileClientsTest, SilentTlsHandshakesCountAgainstTheAddressAndTheTotal) {
  const std::string cert = server.folder() + "/cert.pem", key = server.folder() + "/key.pem";
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost"
                         " -keyout " +
                         key + " -out " + cert + " 2>/dev/null")
                            .c_str()),
            0);
  server.Start({"--tls-port", "0", "--tls-cert", cert, "--tls-key", key, "--max-connections", "30",
                "--reserve-for-members", "10", "--login-deadline", "30"});
  const unsigned short tls = server.LoggedPort("listening for TLS on");
  ASSERT_NE(tls, 0);
  struct Case {
    const char* what;
    int addresses, each;
    int mostKept;
  };
  const Case cases[] = {
      {"60 from one address: its cap", 1, 60, 8},
      {"3 from each of 20 addresses: the strangers' share of the total", 20, 3, 20},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int a = 0; a < c.addresses; ++a)
      for (int i = 0; i < c.each; ++i)
        silent.push_back(
            std::make_unique<RawClient>(tls, ("127.0.1." + std::to_string(1 + a)).c_str()));
    // Well inside the login deadline, only the allowed ones are left.
    int kept = 0;
    for (const auto until = std::chrono::steady_clock::now() + 8s;
         std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(500ms);
      kept = 0;
      for (auto& s : silent) kept += s->ClosedWithin(5ms) ? 0 : 1;
      if (kept <= c.mostKept) break;
    }
    EXPECT_LE(kept, c.mostKept) << c.what;
    EXPECT_GT(kept, 0) << c.what;
    // Members get in beside them, over TLS even from an address at its cap.
    EXPECT_EQ(TlsLogin(tls, "127.0.1.1", "alice", "alice-pw"), "OK") << c.what;
    EXPECT_EQ(TlsLogin(tls, "127.0.2.1", "bob", "bob-pw"), "OK") << c.what;
  }
}

TEST_F(HostileClientsTest, HonestLoginsSucceedWhileAttackersChurnTheConnectionLimit) {
  std::vector<std::string> honest;
  for (int i = 0; i < 10; ++i) {
    honest.push_back("h" + std::to_string(i));
    server.AddMember(honest.back(), honest.back(), "honest-pw");
  }
  server.Start({"--max-connections", "40", "--reserve-for-members", "4"});
  Churn attack(server.port(), {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"},
               10);
  std::this_thread::sleep_for(1s);  // the limit reached and churning
  std::vector<std::thread> logins;
  std::vector<std::string> replies(honest.size());
  std::vector<std::unique_ptr<RawClient>> members(honest.size());
  for (std::size_t i = 0; i < honest.size(); ++i)
    logins.emplace_back([&, i] {
      members[i] =
          std::make_unique<RawClient>(server.port(), ("127.0.1." + std::to_string(1 + i)).c_str());
      if (auto r = members[i]->Login(honest[i], "honest-pw", "1.8"); r && r->size() > 1)
        replies[i] = (*r)[1];
    });
  for (auto& t : logins) t.join();
  EXPECT_GT(attack.dropped(), 0) << "the attack never reached the limit";
  for (std::size_t i = 0; i < honest.size(); ++i) EXPECT_EQ(replies[i], "OK") << honest[i];
}

TEST_F(HostileClientsTest, LoginsAreAnsweredWhenDescriptorsRunShortAndTheLogStaysQuiet) {
  server.LimitDescriptors(64, 128);
  server.Start({"--max-connections", "1000"});
  std::ifstream limits("/proc/" + std::to_string(server.pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
  }
  std::istringstream fields(line.substr(std::string("Max open files").size()));
  long soft = 0, hard = 0;
  fields >> soft >> hard;
  EXPECT_EQ(soft, 128) << "the soft limit was not raised to the hard one";
  // Five from each of 60 addresses, each having said something: no per-address cap
  // stops them, only the descriptors.
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int a = 0; a < 60; ++a)
    for (int i = 0; i < 5; ++i) {
      flood.push_back(
          std::make_unique<RawClient>(server.port(), ("127.0.1." + std::to_string(1 + a)).c_str()));
      flood.back()->Send({"RM", "1"});
    }
  std::this_thread::sleep_for(1s);
  RawClient alice(server.port(), "127.0.2.1");
  alice.Send({"LI", "alice", "alice-pw", "1.8"});
  auto reply = alice.NextOf("LI", 5s);
  ASSERT_TRUE(reply) << "a login went unanswered";
  EXPECT_EQ((*reply)[1], "OK");
  std::this_thread::sleep_for(1s);
  const std::string log = server.log();
  std::size_t complaints = 0;
  for (std::size_t at = 0; (at = log.find("cannot accept", at)) != std::string::npos; ++at)
    ++complaints;
  EXPECT_LE(complaints, 2u) << log.substr(0, 2000);
}

TEST_F(HostileClientsTest, ACrowdBehindOneAddressIsAnsweredAndAllGetIn) {
  std::vector<std::string> codes;
  for (int i = 0; i < 30; ++i) {
    codes.push_back("n" + std::to_string(i));
    server.AddMember(codes.back(), codes.back(), "nat-pw");
  }
  server.Start({"--login-deadline", "120"});
  // Ten times the address's cap, twice the member codes: a code's newer login ends its older
  // one, after its "OK". On a slow machine some are told the server is busy before their
  // client would give up, and try again.
  const auto replies = CrowdLogsIn(server.port(), "127.0.0.7", 80, codes, "nat-pw", 10s);
  EXPECT_EQ(std::count(replies.begin(), replies.end(), "OK"), 80)
      << "unanswered: " << std::count(replies.begin(), replies.end(), "") << ", refused such as: "
      << *std::find_if(replies.begin(), replies.end(),
                       [](const std::string& r) { return r != "OK"; });
  const std::string log = server.log();
  EXPECT_EQ(log.find("connection from 127.0.0.7 refused"), std::string::npos)
      << "turned away at the door";
  EXPECT_EQ(log.find("the oldest not logged in"), std::string::npos) << "a neighbour evicted";
}

}  // namespace
