// Three natterly-server nodes sharing one PostgreSQL database and a NATS bus, behind HAProxy
// with the sample configuration, all real processes on loopback, spoken to by raw clients of
// the protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "server/base/asio.h"
#include "server/cluster/bus.h"
#include "server/cluster/cluster_presence.h"
#include "support/child_process.h"
#include "support/postgres_process.h"
#include "support/server_process.h"
#include "support/stalling_proxy.h"
#include "tests/server/list_payload.h"
#include "tests/server/raw_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kBusPassword = "bus-secret-4711";

std::set<std::string> Codes(const std::string& payload) {
  std::set<std::string> codes;
  for (const auto& row : Decode(payload)) codes.insert(row.at(0));
  return codes;
}

// Asks until `done` holds for an answer or the time is up; the last answer stays in `last`.
template <typename Done>
bool AskUntil(RawClient& c, const ComType& ask, const std::string& code, Done done,
              std::chrono::milliseconds within, std::string& last) {
  const auto deadline = Clock::now() + within;
  while (Clock::now() < deadline) {
    c.Send(ask);
    if (auto reply = c.NextOf(code, 2s); reply && reply->size() >= 2) {
      last = (*reply)[1];
      if (done(last)) return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    postgres = std::make_unique<PostgresProcess>();
    for (auto& node : nodes) node = std::make_unique<ServerProcess>();
    for (auto& node : nodes) node->UseStore(postgres->url());
    ServerProcess& admin = *nodes[0];
    admin.AddMember("alice", "Alice", "alice-pw", 30, 1);
    admin.AddMember("bob", "Bob", "bob-pw", 24, 1);
    admin.AddMember("carol", "Carol", "carol-pw", 0, 3);
    general = admin.AddRoom("General");
    natsPort = FreeLoopbackPort();
    nats = std::make_unique<ChildProcess>(
        std::vector<std::string>{"nats-server", "-a", "127.0.0.1", "-p", std::to_string(natsPort),
                                 "--user", "natterly", "--pass", kBusPassword},
        nodes[0]->folder() + "/nats.log");
    nats->Start();
    nats->WaitUntilAccepts(natsPort);
    const std::string credentials = nodes[0]->folder() + "/bus-credentials";
    std::ofstream(credentials) << "natterly:" << kBusPassword << "\n";
    for (std::size_t i = 0; i < nodes.size(); ++i)
      nodes[i]->Start({"--bus", "nats://127.0.0.1:" + std::to_string(natsPort), "--bus-credentials",
                       credentials, "--node", "node" + std::to_string(i + 1), "--trust-proxy",
                       "127.0.0.1", "--log-level", "debug"});
  }

  void TearDown() override {
    for (auto& node : nodes)
      EXPECT_EQ(node->log().find(kBusPassword), std::string::npos) << "the bus password logged";
  }

  void StartProxy() {
    frontPort = FreeLoopbackPort();
    auto at = [](unsigned short port) { return "127.0.0.1:" + std::to_string(port); };
    proxy = std::make_unique<ChildProcess>(
        std::vector<std::string>{HaproxyPath(), "-db", "-f",
                                 NATTERLY_SOURCE_DIR "/packaging/cluster/haproxy.cfg"},
        nodes[0]->folder() + "/haproxy.log",
        std::vector<std::string>{
            "NATTERLY_LISTEN=" + at(frontPort), "NATTERLY_NODE1=" + at(nodes[0]->port()),
            "NATTERLY_NODE2=" + at(nodes[1]->port()), "NATTERLY_NODE3=" + at(nodes[2]->port())});
    proxy->Start();
    proxy->WaitUntilAccepts(frontPort);
  }

  // Signed in from a loopback address of its own (not the proxy's, which must send a
  // PROXY line).
  std::unique_ptr<RawClient> SignIn(unsigned short port, const char* from,
                                    const std::string& code) {
    auto c = std::make_unique<RawClient>(port, from);
    auto reply = c->Login(code, code + "-pw");
    EXPECT_TRUE(reply && reply->size() >= 2 && (*reply)[1] == "OK") << code << " on " << port;
    return c;
  }

  void Enter(RawClient& c, const std::string& code, long long room) {
    c.Send({"RE", code, std::to_string(room)});
    auto reply = c.NextOf("RE");
    ASSERT_TRUE(reply && (*reply)[1] == "OK") << code << " entering " << room;
  }

  // Until the room's list, as the client is told it, holds exactly these members.
  bool RoomShows(RawClient& c, long long room, const std::set<std::string>& codes,
                 std::chrono::milliseconds within = 10s) {
    std::string last;
    return AskUntil(
        c, {"RM", std::to_string(room)}, "RM",
        [&](const std::string& rows) { return Codes(rows) == codes; }, within, last);
  }

  void Say(RawClient& c, const std::string& code, const std::string& text) {
    c.Send({"ME", code, std::to_string(general), "0", "0", text, ""});
  }

  // The texts of the next `count` lines the client hears, by sender.
  std::map<std::string, std::vector<std::string>> Hear(RawClient& c, std::size_t count) {
    std::map<std::string, std::vector<std::string>> heard;
    for (std::size_t i = 0; i < count; ++i) {
      auto me = c.NextOf("ME", 10s);
      if (!me || me->size() != 8) break;
      heard[(*me)[2]].push_back((*me)[6]);
    }
    return heard;
  }

  std::unique_ptr<PostgresProcess> postgres;
  std::array<std::unique_ptr<ServerProcess>, 3> nodes;
  std::unique_ptr<ChildProcess> nats;
  std::unique_ptr<ChildProcess> proxy;
  unsigned short natsPort = 0;
  unsigned short frontPort = 0;
  long long general = 0;
};

std::vector<std::string> Numbered(const std::string& who, int count) {
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(who + " " + std::to_string(i));
  return texts;
}

TEST_F(ClusterTest, MembersBehindOneAddressShareListsLinesAndRooms) {
  StartProxy();
  const char* from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  const std::string codes[] = {"alice", "bob", "carol"};
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(SignIn(frontPort, from[i], codes[i]));
    Enter(*clients.back(), codes[i], general);
  }
  // The proxy spread them over the nodes, and named each client's own address.
  std::set<std::string> seen;
  for (auto& node : nodes) {
    int here = 0;
    for (const char* address : from)
      if (node->log().find(std::string("connection from ") + address) != std::string::npos) {
        ++here;
        seen.insert(address);
      }
    EXPECT_EQ(here, 1) << node->log();
  }
  EXPECT_EQ(seen.size(), 3u);

  for (auto& c : clients) EXPECT_TRUE(RoomShows(*c, general, {"alice", "bob", "carol"}));
  std::string everyone;
  ASSERT_TRUE(AskUntil(
      *clients[0], {"AL"}, "ML", [](const std::string& rows) { return Decode(rows).size() == 3; },
      5s, everyone));
  for (const auto& row : Decode(everyone)) {
    ASSERT_EQ(row.size(), 6u);
    const auto at = std::find(std::begin(codes), std::end(codes), row[0]) - std::begin(codes);
    ASSERT_LT(at, 3);
    EXPECT_EQ(row[3], std::to_string(general)) << row[0];
    EXPECT_EQ(row[5], from[at]) << row[0];
  }

  // Every line reaches every member once, in the order its sender said them.
  constexpr int kLines = 40;
  for (int i = 0; i < kLines; ++i)
    for (int k = 0; k < 3; ++k) Say(*clients[k], codes[k], codes[k] + " " + std::to_string(i));
  for (int k = 0; k < 3; ++k) {
    auto heard = Hear(*clients[k], 3 * kLines);
    for (const auto& sender : codes)
      EXPECT_EQ(heard[sender], Numbered(sender, kLines)) << codes[k] << " hearing " << sender;
    EXPECT_TRUE(clients[k]->Quiet(300ms)) << codes[k] << " heard a line twice";
  }

  // A topic room made on one node is listed by the others, and can be entered there.
  clients[0]->Send({"CR", "alice", "Cross", "200001010000", "209912312359", ""});
  for (int k = 1; k < 3; ++k) {
    std::string rooms;
    ASSERT_TRUE(AskUntil(
        *clients[k], {"AL"}, "RL",
        [](const std::string& rows) {
          for (const auto& r : Decode(rows))
            if (r.at(0) == "Cross") return true;
          return false;
        },
        5s, rooms))
        << codes[k] << " sees " << rooms;
    for (const auto& r : Decode(rooms))
      if (r.at(0) == "Cross") Enter(*clients[k], codes[k], std::stoll(r.at(1)));
  }
}

TEST_F(ClusterTest, ALoginOnAnotherNodeEndsTheFirst) {
  auto first = SignIn(nodes[0]->port(), "127.0.0.2", "alice");
  auto carol = SignIn(nodes[2]->port(), "127.0.0.4", "carol");
  std::string everyone;
  ASSERT_TRUE(AskUntil(
      *carol, {"AL"}, "ML", [](const std::string& rows) { return Codes(rows).count("alice"); }, 5s,
      everyone));
  auto second = SignIn(nodes[1]->port(), "127.0.0.3", "alice");
  auto bye = first->NextOf("DI", 5s);
  ASSERT_TRUE(bye) << "the first login was not told";
  EXPECT_EQ(*bye, (ComType{"DI", "ELSEWHERE"})) << "a login elsewhere says so";
  EXPECT_TRUE(first->ClosedWithin(5s));
  EXPECT_FALSE(second->ClosedWithin(500ms));
  // Listed once, at the second login's address.
  ASSERT_TRUE(AskUntil(
      *carol, {"AL"}, "ML",
      [](const std::string& rows) {
        auto r = Decode(rows);
        return std::count_if(r.begin(), r.end(),
                             [](const auto& row) { return row.at(0) == "alice"; }) == 1 &&
               rows.find("127.0.0.2") == std::string::npos;
      },
      10s, everyone))
      << everyone;
  EXPECT_NE(everyone.find("127.0.0.3"), std::string::npos);
}

// A guesser spread over the servers waits as soon as on one: after five failures in a row
// for a code (the default), wherever they were.
TEST_F(ClusterTest, FailedLoginsOnOneNodeThrottleTheCodeOnTheOthers) {
  for (int i = 0; i < 5; ++i) {
    RawClient guess(nodes[i % 2]->port(), "127.0.0.5");
    auto reply = guess.Login("bob", "wrong-" + std::to_string(i));
    ASSERT_TRUE(reply && (*reply)[1] == "NO") << i;
  }
  // The fifth failure starts a wait of 1 s on every server; its word crosses the bus in
  // far less than the time given here.
  std::this_thread::sleep_for(200ms);
  RawClient next(nodes[2]->port(), "127.0.0.6");
  auto reply = next.Login("bob", "bob-pw");
  ASSERT_TRUE(reply);
  ASSERT_EQ((*reply)[1], "NO") << "the third node let the code through";
  EXPECT_NE(reply->at(2).find("Too many failed logins"), std::string::npos) << reply->at(2);
}

TEST_F(ClusterTest, AKilledNodesMembersLeaveTheListsWithinTenSecondsAndTheRestGoOn) {
  auto alice = SignIn(nodes[0]->port(), "127.0.0.2", "alice");
  auto bob = SignIn(nodes[1]->port(), "127.0.0.3", "bob");
  auto carol = SignIn(nodes[2]->port(), "127.0.0.4", "carol");
  Enter(*alice, "alice", general);
  Enter(*bob, "bob", general);
  Enter(*carol, "carol", general);
  ASSERT_TRUE(RoomShows(*alice, general, {"alice", "bob", "carol"}));

  nodes[2]->Kill();
  const auto killed = Clock::now();
  // The list is pushed to alice without her asking.
  bool gone = false;
  while (!gone && Clock::now() - killed < 10s) {
    auto rm = alice->NextOf(
        "RM", std::chrono::duration_cast<std::chrono::milliseconds>(10s - (Clock::now() - killed)));
    gone = rm && rm->size() == 2 && Codes((*rm)[1]) == std::set<std::string>{"alice", "bob"};
  }
  EXPECT_TRUE(gone) << "carol still listed 10 s after her node died";
  EXPECT_TRUE(RoomShows(*bob, general, {"alice", "bob"}, 2s));

  Say(*alice, "alice", "still here");
  Say(*bob, "bob", "me too");
  EXPECT_EQ(Hear(*bob, 2), (std::map<std::string, std::vector<std::string>>{
                               {"alice", {"still here"}}, {"bob", {"me too"}}}));
}

TEST_F(ClusterTest, ANodeStoppedCleanlyTakesItsMembersOffTheListsAtOnce) {
  auto alice = SignIn(nodes[0]->port(), "127.0.0.2", "alice");
  auto carol = SignIn(nodes[2]->port(), "127.0.0.4", "carol");
  Enter(*alice, "alice", general);
  Enter(*carol, "carol", general);
  ASSERT_TRUE(RoomShows(*alice, general, {"alice", "carol"}));
  EXPECT_EQ(nodes[2]->Stop(), 0);
  EXPECT_TRUE(carol->NextOf("DI", 5s));
  // Told by the leaving node itself, long before its silence would count.
  bool gone = false;
  for (auto rm = alice->NextOf("RM", 2s); rm && !gone; rm = alice->NextOf("RM", 2s))
    gone = rm->size() == 2 && Codes((*rm)[1]) == std::set<std::string>{"alice"};
  EXPECT_TRUE(gone) << nodes[0]->log();
}

TEST_F(ClusterTest, AfterTheBusRestartsTheNodesRelayAgain) {
  auto alice = SignIn(nodes[0]->port(), "127.0.0.2", "alice");
  auto bob = SignIn(nodes[1]->port(), "127.0.0.3", "bob");
  Enter(*alice, "alice", general);
  Enter(*bob, "bob", general);
  ASSERT_TRUE(RoomShows(*bob, general, {"alice", "bob"}));

  nats->Stop();
  nats->Start();
  nats->WaitUntilAccepts(natsPort);
  // Relaying resumes once the nodes are back on the bus: lines said before that reach only
  // their own node.
  const auto deadline = Clock::now() + 15s;
  bool through = false;
  for (int i = 0; !through && Clock::now() < deadline; ++i) {
    Say(*alice, "alice", "probe " + std::to_string(i));
    for (auto me = bob->NextOf("ME", 300ms); me; me = bob->NextOf("ME", 50ms))
      through = through || (*me)[2] == "alice";
  }
  ASSERT_TRUE(through) << "no line crossed 15 s after the bus came back";
  while (alice->NextOf("ME", 300ms)) {
  }
  constexpr int kLines = 20;
  for (int i = 0; i < kLines; ++i) {
    Say(*alice, "alice", "alice " + std::to_string(i));
    Say(*bob, "bob", "bob " + std::to_string(i));
  }
  for (RawClient* c : {alice.get(), bob.get()}) {
    auto heard = Hear(*c, 2 * kLines);
    EXPECT_EQ(heard["alice"], Numbered("alice", kLines));
    EXPECT_EQ(heard["bob"], Numbered("bob", kLines));
  }
  EXPECT_TRUE(RoomShows(*alice, general, {"alice", "bob"}));
}

TEST_F(ClusterTest, TwoLoginsMadeWhileTheBusWasDownEndInOneWhenItIsBack) {
  auto carol = SignIn(nodes[2]->port(), "127.0.0.4", "carol");
  nats->Stop();
  auto first = SignIn(nodes[0]->port(), "127.0.0.2", "alice");
  auto second = SignIn(nodes[1]->port(), "127.0.0.3", "alice");
  nats->Start();
  nats->WaitUntilAccepts(natsPort);
  // Exactly one of the two is ended, whichever the servers agree on.
  const auto deadline = Clock::now() + 10s;
  bool firstClosed = false, secondClosed = false;
  while (Clock::now() < deadline && !firstClosed && !secondClosed) {
    firstClosed = first->ClosedWithin(100ms);
    secondClosed = second->ClosedWithin(100ms);
  }
  ASSERT_TRUE(firstClosed || secondClosed) << "both logins of alice still open 10 s on";
  RawClient& kept = firstClosed ? *second : *first;
  EXPECT_FALSE(kept.ClosedWithin(3s)) << "both logins were ended";
  std::string everyone;
  EXPECT_TRUE(AskUntil(
      *carol, {"AL"}, "ML",
      [](const std::string& rows) {
        auto r = Decode(rows);
        return std::count_if(r.begin(), r.end(),
                             [](const auto& row) { return row.at(0) == "alice"; }) == 1;
      },
      10s, everyone))
      << everyone;
}

// The shipped bus configuration gives each node a user of its own that may publish only on
// its own subjects; the nodes take from the bus only what a member could have been sent.
// Credentials the bus refuses stop the start with a message that names the bus and shows no
// password; the client closes such a connection only some time after refusing it, so each
// case runs a few times. A bus that is not up yet is waited for, and the right credentials join.
TEST(ClusterBusStart, TheBusRefusingUsStopsTheStartNamingTheBus) {
  ServerProcess node;
  const unsigned short natsPort = FreeLoopbackPort();
  ChildProcess nats({"nats-server", "-a", "127.0.0.1", "-p", std::to_string(natsPort), "--user",
                     "natterly", "--pass", kBusPassword},
                    node.folder() + "/nats.log");
  nats.Start();
  nats.WaitUntilAccepts(natsPort);
  const std::string address = "127.0.0.1:" + std::to_string(natsPort);
  const std::string wrong = node.folder() + "/wrong-credentials";
  std::ofstream(wrong) << "natterly:not-the-password\n";
  // Taken as no credentials at all, this start would be refused by the bus instead.
  const std::string blank = node.folder() + "/blank-credentials";
  std::ofstream(blank) << "\r\nnatterly:" << kBusPassword << "\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"a wrong password in the file",
       {"--bus", "nats://" + address, "--bus-credentials", wrong},
       "cannot connect to the bus nats://" + address},
      {"no credentials",
       {"--bus", "nats://" + address},
       "cannot connect to the bus nats://" + address},
      {"a wrong password in the URL",
       {"--bus", "nats://natterly:not-the-password@" + address},
       "cannot connect to the bus nats://natterly:***@" + address},
  };
  for (int round = 0; round < 3; ++round)
    for (const auto& c : cases) {
      std::vector<std::string> args = {"serve", "--bind", "127.0.0.1", "--port", "0"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const auto out = node.Run(args);
      EXPECT_EQ(out.exitCode, 1) << c.what << "\n" << out.output;
      EXPECT_NE(out.output.find("natterly-server: " + c.says), std::string::npos) << c.what << "\n"
                                                                                  << out.output;
      EXPECT_EQ(out.output.find("not-the-password"), std::string::npos) << out.output;
    }

  auto logSays = [](const ServerProcess& server, const std::string& text) {
    for (const auto until = Clock::now() + 5s; Clock::now() < until;
         std::this_thread::sleep_for(20ms))
      if (server.log().find(text) != std::string::npos) return true;
    return false;
  };
  ServerProcess early;
  const std::string later = "nats://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  early.Start({"--bus", later, "--node", "early"});
  EXPECT_TRUE(logSays(early, "node early on the bus " + later)) << early.log();
  EXPECT_NE(early.log().find("bus: " + later + " not reachable yet"), std::string::npos)
      << early.log();
  EXPECT_TRUE(LoopbackAccepts(early.port())) << "a bus not up yet stops no one";

  const std::string right = node.folder() + "/credentials";
  std::ofstream(right) << "natterly:" << kBusPassword << "\n";
  node.Start({"--bus", "nats://" + address, "--bus-credentials", right, "--node", "joined"});
  EXPECT_TRUE(logSays(node, "node joined on the bus nats://" + address)) << node.log();
}

// A forger holding node2's credentials speaks as a node would.
TEST(ClusterBusTrust, ANodeSpeaksOnlyForItselfAndNothingUncheckedReachesAMember) {
  PostgresProcess postgres;
  ServerProcess node1, node2;
  for (auto* node : {&node1, &node2}) node->UseStore(postgres.url());
  node1.AddMember("alice", "Alice", "alice-pw", 30, 1);
  node1.AddMember("bob", "Bob", "bob-pw", 24, 1);
  const std::string general = std::to_string(node1.AddRoom("General"));
  const unsigned short natsPort = FreeLoopbackPort();
  // As shipped, but on loopback: the command line's address wins over the file's.
  ChildProcess nats({"nats-server", "-c", NATTERLY_SOURCE_DIR "/packaging/cluster/nats-server.conf",
                     "-a", "127.0.0.1", "-p", std::to_string(natsPort)},
                    node1.folder() + "/nats.log");
  nats.Start();
  nats.WaitUntilAccepts(natsPort);
  const std::string url = "nats://127.0.0.1:" + std::to_string(natsPort);
  auto credentials = [](ServerProcess& node, const std::string& user) {
    const std::string file = node.folder() + "/bus-credentials";
    std::ofstream(file) << user << ":CHANGE-ME-" << user << "\n";
    return file;
  };
  node1.Start({"--bus", url, "--bus-credentials", credentials(node1, "node1"), "--node", "node1"});
  node2.Start({"--bus", url, "--bus-credentials", credentials(node2, "node2"), "--node", "node2"});

  RawClient alice(node1.port()), bob(node2.port());
  for (auto [c, code] : {std::pair<RawClient*, const char*>{&alice, "alice"}, {&bob, "bob"}}) {
    auto in = c->Login(code, std::string(code) + "-pw");
    ASSERT_TRUE(in && (*in)[1] == "OK") << code;
    c->Send({"RE", code, general});
    auto entered = c->NextOf("RE");
    ASSERT_TRUE(entered && (*entered)[1] == "OK") << code;
  }
  // The nodes' own traffic passes the permissions.
  std::string last;
  ASSERT_TRUE(AskUntil(
      alice, {"RM", general}, "RM",
      [](const std::string& rows) {
        return Codes(rows) == std::set<std::string>{"alice", "bob"};
      },
      10s, last))
      << last;
  bob.Send({"ME", "bob", general, "0", "0", "hello", ""});
  auto heard = alice.NextOf("ME", 5s);
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->at(6), "hello");

  asio::io_context io;
  NatsBus forger(io.get_executor());
  const Result<void> connected = forger.Connect(url, "forger", "node2:CHANGE-ME-node2");
  ASSERT_TRUE(connected) << connected.error();
  for (int i = 0; i < 100 && !forger.link(); ++i) std::this_thread::sleep_for(20ms);
  auto line = [&](const std::string& text, const std::string& tail = "") {
    return EncodeFields(
        {general, JoinOutbound({"ME", "1", "bob", general, "0", "0", text, ""}) + "\x04" + tail});
  };
  struct Case {
    const char* what;
    std::string subject;
    std::string payload;
    bool reaches;
  } cases[] = {
      {"a line of node2's own", "natterly.line.node2", line("own"), true},
      {"a line on node1's subject", "natterly.line.node1", line("as node1"), false},
      {"a second record glued on", "natterly.line.node2", line("glued", "DI\x04"), false},
      {"a line that is not one", "natterly.line.node2", EncodeFields({general, "DI\x04"}), false},
      {"a login naming node1, to end alice's", "natterly.login.node2",
       EncodeFields({"1", "1", "node1"}), false},
      {"a login on node1's subject", "natterly.login.node1", EncodeFields({"1", "1", "node1"}),
       false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(forger.Publish(c.subject, c.payload)) << c.what;
    std::vector<ComType> got;
    while (auto r = alice.Next(700ms))
      if (r->at(0) == "ME" || r->at(0) == "DI") got.push_back(*r);
    if (c.reaches) {
      ASSERT_EQ(got.size(), 1u) << c.what;
      EXPECT_EQ(got[0].at(6), "own") << c.what;
    } else {
      EXPECT_TRUE(got.empty()) << c.what << ": " << (got.empty() ? "" : got[0][0]);
    }
    ASSERT_FALSE(alice.closed()) << c.what;
  }
  forger.Close();
  // Still signed in and heard.
  bob.Send({"ME", "bob", general, "0", "0", "still", ""});
  heard = alice.NextOf("ME", 5s);
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->at(6), "still");
  EXPECT_NE(nats.log().find("Publish Violation"), std::string::npos) << nats.log();
}

// A node whose database goes silent goes on relaying and announcing: the other node keeps
// its members past the time a silent node's are dropped, lines pass both ways, and a login
// there is answered rather than left waiting.
TEST(ClusterStalledStore, ANodeWhoseDatabaseIsSilentStaysInTheCluster) {
  PostgresProcess postgres;
  StallingProxy proxy(postgres.port());
  ServerProcess node1, node2;
  node1.UseStore("postgresql://natterly@127.0.0.1:" + std::to_string(proxy.port()) + "/natterly");
  node2.UseStore(postgres.url());
  for (const char* code : {"alice", "bob", "carol"})
    node2.AddMember(code, code, std::string(code) + "-pw", 30, 1);
  const std::string general = std::to_string(node2.AddRoom("General"));
  const unsigned short natsPort = FreeLoopbackPort();
  ChildProcess nats({"nats-server", "-a", "127.0.0.1", "-p", std::to_string(natsPort)},
                    node1.folder() + "/nats.log");
  nats.Start();
  nats.WaitUntilAccepts(natsPort);
  const std::string url = "nats://127.0.0.1:" + std::to_string(natsPort);
  node1.Start({"--bus", url, "--node", "node1"});
  node2.Start({"--bus", url, "--node", "node2"});
  RawClient alice(node1.port()), bob(node2.port());
  for (auto [c, code] : {std::pair<RawClient*, const char*>{&alice, "alice"}, {&bob, "bob"}}) {
    auto in = c->Login(code, std::string(code) + "-pw");
    ASSERT_TRUE(in && (*in)[1] == "OK") << code;
    c->Send({"RE", code, general});
    auto entered = c->NextOf("RE");
    ASSERT_TRUE(entered && (*entered)[1] == "OK") << code;
  }
  auto bobSeesAlice = [&] {
    std::string last;
    return AskUntil(
        bob, {"RM", general}, "RM",
        [](const std::string& rows) {
          return Codes(rows) == std::set<std::string>{"alice", "bob"};
        },
        3s, last);
  };
  ASSERT_TRUE(bobSeesAlice());

  proxy.Stall();
  RawClient carol(node1.port());
  carol.Send({"LI", "carol", "carol-pw", "1.8"});
  const auto until = Clock::now() + 8s;  // past the 6 s after which a silent node is dropped
  for (int i = 0; Clock::now() < until; ++i) {
    const std::string text = "line " + std::to_string(i);
    alice.Send({"ME", "alice", general, "0", "0", text, ""});
    auto heard = bob.NextOf("ME", 2s);
    ASSERT_TRUE(heard) << text << "\n" << node1.log();
    EXPECT_EQ(heard->at(6), text);
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_TRUE(bobSeesAlice()) << node2.log();
  auto refused = carol.NextOf("LI", 5s);
  ASSERT_TRUE(refused) << node1.log();
  EXPECT_EQ(refused->at(1), "NO");
  proxy.Forward();
}

// A node whose members do not all fit in one message of the bus still announces those who
// do, and says so; it is not taken for silent by the others.
TEST(ClusterBusLimits, AnAnnouncementOverTheBussMaximumLeavesMembersOutNotTheNode) {
  PostgresProcess postgres;
  ServerProcess node1, node2;
  for (auto* node : {&node1, &node2}) node->UseStore(postgres.url());
  const std::vector<std::string> crowd = {"m1", "m2", "m3", "m4", "m5", "m6"};
  node1.AddMember("alice", "Alice", "alice-pw");
  node1.AddMember("bob", "Bob", "bob-pw");
  // Names as long as they may be: a few such members fill the small payload below.
  for (const auto& code : crowd) node1.AddMember(code, std::string(40, 'n'), code + "-pw");
  const unsigned short natsPort = FreeLoopbackPort();
  const std::string conf = node1.folder() + "/nats.conf";
  std::ofstream(conf) << "max_payload: 512\n";
  ChildProcess nats({"nats-server", "-c", conf, "-a", "127.0.0.1", "-p", std::to_string(natsPort)},
                    node1.folder() + "/nats.log");
  nats.Start();
  nats.WaitUntilAccepts(natsPort);
  const std::string url = "nats://127.0.0.1:" + std::to_string(natsPort);
  node1.Start({"--bus", url, "--node", "node1"});
  node2.Start({"--bus", url, "--node", "node2"});
  std::vector<std::unique_ptr<RawClient>> here;
  for (const std::string code : {"alice", "m1", "m2", "m3", "m4", "m5", "m6"}) {
    here.push_back(std::make_unique<RawClient>(node1.port()));
    auto in = here.back()->Login(code, code + "-pw");
    ASSERT_TRUE(in && (*in)[1] == "OK") << code;
  }
  RawClient bob(node2.port());
  auto in = bob.Login("bob", "bob-pw");
  ASSERT_TRUE(in && (*in)[1] == "OK");
  std::this_thread::sleep_for(8s);  // past the 6 s after which a silent node is dropped
  std::string last;
  EXPECT_TRUE(AskUntil(
      bob, {"AL"}, "ML",
      [](const std::string& rows) {
        const auto codes = Codes(rows);
        // bob here, and some but not all of node1's seven.
        return codes.count("bob") && codes.size() >= 2 && codes.size() < 8;
      },
      3s, last))
      << last << "\n"
      << node1.log();
  EXPECT_NE(node1.log().find("left out of the presence announcement"), std::string::npos)
      << node1.log();
}

}  // namespace
