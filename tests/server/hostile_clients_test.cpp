// The server against clients that push it: fast and large senders, idle connections,
// password guessers. Real server processes on loopback; other loopback addresses
// (127.0.0.2, ...) stand for other hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.h"
#include "tests/server/raw_client.h"

namespace {

using namespace std::chrono_literals;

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

}  // namespace
