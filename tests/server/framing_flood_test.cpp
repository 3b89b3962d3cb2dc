// Many messages glued into one send, and bytes that form no message at all, against a real
// server process: whatever one connection sends, the server stays up, its memory stays
// bounded, and a member logging in from elsewhere meanwhile is answered in time.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/server_process.h"
#include "tests/server/raw_client.h"

namespace {

using namespace std::chrono_literals;

// A kilobyte figure from /proc/PID/status ("VmHWM": the peak resident set), 0 when absent.
long long StatusKiB(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
  return 0;
}

// Running, not ended (a child that ended stays a zombie until the test reaps it).
bool Alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("State:", 0) == 0) return line.find('Z') == std::string::npos;
  return false;
}

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Far below what the glued sends cost the old cut (40 KiB of them took 1.66 GB), far above
// a server with a few members and one password check at a time.
constexpr long long kPeakBoundKiB = 256 * 1024;
// Our client gives up on a login after 3 s.
constexpr auto kLoginAnsweredWithin = 3s;

enum class Sender {
  kStranger,  // never logs in
  kInLobby,   // logs in and stays in the lobby, where no room's member list is pushed
  kInRoom,    // logs in and enters the room
};

struct FloodCase {
  const char* name;
  Sender who;
  std::string (*payload)(long long room);
  // What the sender's connection must come to.
  bool senderClosed;
  const char* replyCode;  // replies the sender counts; nullptr: none
  int replies;
  // Lines the room's reader must get, the last one this long.
  int lines;
  std::size_t lastLineText;
  const char* logged;  // a reason the server's log must give; nullptr: none
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

const std::string S(1, kFieldSep);

std::string RoomListRequestsBeforeLogin(long long) {
  return Repeat("RM" + S + "1", 300'000);  // 1.2 MB, more than --max-message
}
// Under 64 KiB, so that the send arrives as one read: glued messages cut apart by a read's
// end are lost to any cut.
std::string RoomListRequests(long long) { return Repeat("RM" + S + "1", 15'000); }
std::string LinesThenALongOne(long long room) {
  const std::string head = "ME" + S + "bob" + S + std::to_string(room) + S + "0" + S + "0" + S;
  std::string out;
  for (int i = 0; i < 500; ++i) out += head + "l" + std::to_string(i) + S;
  return out + head + "long" + S + std::string(200'000, 'c');
}
std::string NoSeparator(long long) { return std::string(20u << 20, 'x'); }

class FramingFloodTest : public ::testing::TestWithParam<FloodCase> {};

TEST_P(FramingFloodTest, TheServerStaysUpBoundedAndAnswersOthers) {
  const FloodCase& c = GetParam();
  ServerProcess server;
  server.AddMember("alice", "Alice", "alice-pw");
  server.AddMember("bob", "Bob", "bob-pw");
  server.AddMember("carol", "Carol", "carol-pw");
  const long long room = server.AddRoom("General");
  // No login deadline ends the connection before the test does.
  server.Start({"--max-message", "1048576", "--login-deadline", "120"});

  RawClient reader(server.port(), "127.0.0.2");
  ASSERT_EQ((*reader.Login("alice", "alice-pw"))[1], "OK");
  reader.Send({"RE", "alice", std::to_string(room)});
  ASSERT_TRUE(reader.NextOf("RE"));

  RawClient sender(server.port(), "127.0.0.3");
  if (c.who != Sender::kStranger) {
    ASSERT_EQ((*sender.Login("bob", "bob-pw"))[1], "OK");
  }
  if (c.who == Sender::kInRoom) {
    sender.Send({"RE", "bob", std::to_string(room)});
    ASSERT_TRUE(sender.NextOf("RE"));
  }

  // The sender reads what it is sent, counting the replies, until the server closes it or
  // it has them all.
  std::atomic<int> replies{0};
  std::atomic<bool> stop{false}, senderClosed{false};
  std::thread drain([&] {
    while (!stop && !sender.closed()) {
      auto m = sender.Next(100ms);
      if (m && c.replyCode && !m->empty() && (*m)[0] == c.replyCode) ++replies;
    }
    senderClosed = sender.closed();
  });
  std::thread flood([&] { sender.SendRaw(c.payload(room)); });
  // However the test ends, the threads end first: an end of the socket frees both.
  struct JoinAtEnd {
    std::function<void()> stop;
    ~JoinAtEnd() { stop(); }
  } joinAtEnd{[&] {
    stop = true;
    ::shutdown(sender.fd(), SHUT_RDWR);
    if (flood.joinable()) flood.join();
    if (drain.joinable()) drain.join();
  }};

  // Meanwhile a member elsewhere logs in.
  std::this_thread::sleep_for(50ms);
  RawClient honest(server.port(), "127.0.0.4");
  const auto asked = std::chrono::steady_clock::now();
  auto answer = honest.Login("carol", "carol-pw");
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(answer && (*answer)[1] == "OK") << "no answer to an honest login";
  EXPECT_LT(took, kLoginAnsweredWithin);

  int lines = 0;
  std::size_t lastText = 0;
  while (lines < c.lines) {
    auto m = reader.NextOf("ME", 20s);
    if (!m) break;
    ++lines;
    lastText = (*m)[6].size() + (*m)[7].size();
  }
  EXPECT_EQ(lines, c.lines);
  if (c.lines > 0) {
    EXPECT_EQ(lastText, c.lastLineText) << "the long last line arrived cut";
  }

  flood.join();
  if (c.senderClosed) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!senderClosed && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(senderClosed) << "the connection stayed open";
  } else {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (replies < c.replies && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_EQ(replies, c.replies);
  }
  stop = true;
  drain.join();
  if (!c.senderClosed) {
    EXPECT_FALSE(senderClosed) << "an honest sender was cut off";
  }

  ASSERT_TRUE(Alive(server.pid())) << server.log();
  const long long peak = StatusKiB(server.pid(), "VmHWM");
  RecordProperty("server_peak_rss_kib", std::to_string(peak));
  EXPECT_LT(peak, kPeakBoundKiB);
  EXPECT_LT(StatusKiB(server.pid(), "VmRSS"), kPeakBoundKiB);
  // Still serving the members it had.
  reader.Send({"AL"});
  EXPECT_TRUE(reader.NextOf("RL", 5s));
  if (c.logged) {
    EXPECT_NE(server.log().find(c.logged), std::string::npos) << server.log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sends, FramingFloodTest,
    ::testing::Values(
        FloodCase{"GluedBeforeLogin", Sender::kStranger, RoomListRequestsBeforeLogin, true, nullptr,
                  0, 0, 0,
                  "connection from 127.0.0.3 closed: more than 1048576 bytes in a row form no"},
        FloodCase{"GluedAfterLogin", Sender::kInLobby, RoomListRequests, false, "RM", 15'000, 0, 0,
                  nullptr},
        FloodCase{"GluedLinesThenALongLastLine", Sender::kInRoom, LinesThenALongOne, false, "ME",
                  501, 501, 4 + 200'000, nullptr},
        FloodCase{"NoSeparatorBeforeLogin", Sender::kStranger, NoSeparator, true, nullptr, 0, 0, 0,
                  "connection from 127.0.0.3 closed: more than 1048576 bytes in a row form no"},
        FloodCase{"NoSeparatorAfterLogin", Sender::kInRoom, NoSeparator, true, nullptr, 0, 0, 0,
                  "connection from 127.0.0.3 closed: more than 1048576 bytes in a row form no"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
