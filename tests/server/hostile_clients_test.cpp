// The server against clients that push it: fast and large senders, idle connections,
// password guessers. Real server processes on loopback; other loopback addresses
// (127.0.0.2, ...) stand for other hosts.
#include <gtest/gtest.h>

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
  EXPECT_TRUE(reader->Quiet()) << "the code must come as one line, not pieces";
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

}  // namespace
