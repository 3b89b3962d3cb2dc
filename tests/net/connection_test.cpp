// The server link's connection over real loopback sockets: events, framing, sends.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include "net/enter_room.h"
#include "net/inbound_queue.h"
#include "net/server_link.h"
#include "platform/qt_pump.h"
#include "session/session.h"
#include "session/session_values.h"
#include "support/fakes.h"
#include "support/qt_wait.h"
#include "support/queue_drain.h"
#include "support/run_exchange.h"
#include "support/script_server.h"
#include "support/stalled_listener.h"
#include "support/test_services.h"

namespace {

using namespace std::chrono_literals;

// Real events, but every pump step also moves the fake clock a second on.
class ClockedPump final : public Pump {
 public:
  ClockedPump(FakeClock& clock) : clock_(clock) {}
  void RunPending() override { Step(); }
  void WaitForEvents(std::optional<time_point>) override { Step(); }
  int steps = 0;

 private:
  void Step() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
    ++steps;
    clock_.Advance(1s);
  }
  FakeClock& clock_;
};

// The fixture gets `services` and `clock` from TestServices with a fake clock and the real Qt
// pump. Sockets and events are real; only time is faked.
class ConnectionTest : public ::testing::Test, protected TestServices<FakeClock, QtPump> {
 protected:
  // The test starts with an empty queue and a Pending link, so a PumpUntil that waits for the
  // state to leave Pending can only be ended by this test's own events. Auto-dispatch is off so
  // that messages stay queued for Collect and DrainQueue.
  void SetUp() override {
    DrainQueue(dm.inbound());
    session_.linkState = LinkState::Pending;
    session_.linkDown = false;
    dm.SetAutoDispatch(false);  // the tests pop the queue themselves
  }
  // The socket's signals are cut from the link before abort. Otherwise the abort's disconnect
  // would reach the link, change the session and queue a "DI" during teardown.
  void TearDown() override {
    dm.socket->disconnect(&dm);
    dm.socket->abort();
    DrainQueue(dm.inbound());
  }

  // The helper waits both for the link to leave Pending and for the server to see the client, then
  // requires Connected. A failed attempt would end in Error instead.
  void ConnectTo(ScriptServer& server) {
    dm.SetRemotePort(server.port());
    session_.linkState = LinkState::Pending;
    dm.Open("127.0.0.1");
    ASSERT_TRUE(
        PumpUntil([&] { return session_.linkState != LinkState::Pending && server.connected(); }));
    ASSERT_EQ(session_.linkState, LinkState::Connected);
  }

  // Pops everything that arrives until `count` messages were taken.
  std::vector<ComType> Collect(std::size_t count, int timeoutMs = 10000) {
    // Everything poppable is taken at each pump step, so the result can hold more than `count`. On
    // timeout it holds whatever arrived, which is why callers check its size.
    std::vector<ComType> got;
    PumpUntil(
        [&] {
          ComType m;
          while (dm.inbound().QueuePop(m)) got.push_back(m);
          return got.size() >= count;
        },
        timeoutMs);
    return got;
  }

  Session session_{"/nonexistent/"};  // reads no settings
  // `dm` is declared after `session_`, so the session it keeps a reference to is already built.
  ServerLink dm{services, session_};
};

TEST_F(ConnectionTest, EventsSetSessionStateLinkDownAndQueueDisconnect) {
  ScriptServer server;
  // linkDown starts true so the test can show that connecting clears it.
  session_.linkDown = true;
  ConnectTo(server);
  EXPECT_FALSE(session_.linkDown);
  // The link is expected to turn on TCP_NODELAY, read back here from the socket's native
  // descriptor.
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  getsockopt(static_cast<int>(dm.socket->socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &nodelay,
             &len);
  EXPECT_NE(nodelay, 0);

  server.CloseClient();  // the server closes
  ASSERT_TRUE(PumpUntil([&] { return session_.linkState == LinkState::Disconnected; }));
  EXPECT_TRUE(session_.linkDown);
  // A close by the peer queues exactly one "DI" message carrying one empty field.
  EXPECT_EQ(DrainQueue(dm.inbound()), (std::vector<ComType>{{"DI", ""}}));

  ConnectTo(server);
  dm.Close();  // this side closes: the event comes before Close returns
  EXPECT_EQ(session_.linkState, LinkState::Disconnected);
  EXPECT_TRUE(session_.linkDown);
  EXPECT_EQ(DrainQueue(dm.inbound()), (std::vector<ComType>{{"DI", ""}}));
  // The second Close finds no connection, so it queues no second "DI".
  dm.Close();  // closing a closed socket does nothing
  EXPECT_TRUE(DrainQueue(dm.inbound()).empty());
}

TEST_F(ConnectionTest, FailedAttemptsSetErrorWithoutDisconnect) {
  unsigned short closedPort;
  {
    // The listener is destroyed at the end of this block, leaving a port that nothing listens on,
    // so connecting to it is refused.
    ScriptServer gone;
    closedPort = gone.port();
  }
  struct Case {
    const char* name;
    std::string host;
    unsigned short port;
  };
  const Case cases[] = {{"refused connect", "127.0.0.1", closedPort},
                        {"unknown host", "no-such-host.invalid", 1024}};
  for (const auto& c : cases) {
    session_.linkState = LinkState::Pending;
    session_.linkDown = false;
    dm.SetRemotePort(c.port);
    // Neither attempt ever connects, so the state must end as Error. The 20 s limit allows for a
    // slow name lookup of the ".invalid" host.
    dm.Open(c.host);
    ASSERT_TRUE(PumpUntil([&] { return session_.linkState != LinkState::Pending; }, 20000))
        << c.name;
    EXPECT_EQ(session_.linkState, LinkState::Error) << c.name;
    EXPECT_TRUE(session_.linkDown) << c.name;
    // Extra pumping gives any late event time to queue something before the queue is checked as
    // empty.
    PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(DrainQueue(dm.inbound()).empty()) << c.name;
  }
}

TEST_F(ConnectionTest, ClosingWhileConnectingGivesTheAttemptAnOutcome) {
  StalledListener stalled;
  dm.SetRemotePort(stalled.port());
  session_.linkState = LinkState::Pending;
  session_.linkDown = false;
  // The listener keeps the attempt in ConnectingState. Close must then settle the state to
  // Disconnected by itself, before it returns.
  dm.Open("127.0.0.1");
  PumpUntil([] { return false; }, 50);
  ASSERT_EQ(dm.socket->state(), QAbstractSocket::ConnectingState);
  dm.Close();
  EXPECT_EQ(session_.linkState, LinkState::Disconnected);
  EXPECT_TRUE(session_.linkDown);
  EXPECT_EQ(dm.socket->state(), QAbstractSocket::UnconnectedState);
  PumpUntil([] { return false; }, 50);
  EXPECT_TRUE(DrainQueue(dm.inbound()).empty());  // no link was up: no "DI"
}

TEST_F(ConnectionTest, SendsAreByteExactAndNothingGoesOutWhileClosed) {
  // Since "AL" is also sent after connecting, the exact match later proves that only one copy went
  // out, so the first send was dropped.
  dm.Send("AL");  // not connected: dropped
  ScriptServer server;
  ConnectTo(server);
  dm.Send("AL");
  ASSERT_TRUE(PumpUntil([&] { return server.received().size() >= 2; }));
  // Extra pumping would catch any bytes beyond the expected ones. Send adds no terminator to the
  // JoinOutbound text.
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(server.received(), "AL");
  dm.Send(JoinOutbound({"ME", "abc", "7", "255", "3", "hello", "x"}));
  ASSERT_TRUE(PumpUntil([&] { return server.received().size() > 2; }));
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(server.received(),
            "ALME\x02"
            "abc\x02"
            "7\x02"
            "255\x02"
            "3\x02"
            "hello\x02"
            "x");
}

TEST_F(ConnectionTest, RecordsSurviveAnySplitOfTheStream) {
  ScriptServer server;
  ConnectTo(server);
  const std::string big(1 << 20, 'r');
  const std::string odd("A\0B\xff\x80\xa4", 6);  // NUL and bytes that are not Big5
  // Records end with "\x04". Each of the two records gains an empty last field, and the two
  // further ends, which make empty records, are expected to add no messages.
  server.Send(std::string("RL\x02") +
              "a\x04ML\x02"
              "b\x04\x04\x04");
  auto got = Collect(2);
  EXPECT_EQ(got, (std::vector<ComType>{{"RL", "a", ""}, {"ML", "b", ""}}));

  // One record in three reads, and one record a byte at a time.
  const std::string rec =
      "ME\x02"
      "20021016080509\x02"
      "abc\x02"
      "7\x02"
      "0\x02"
      "3\x02"
      "hi\x02"
      "\x04";
  // The cuts at 5 and 14 fall inside fields. The record's trailing "\x02" plus the reader's own
  // extra field give the two empty strings at the end.
  server.Send(rec.substr(0, 5));
  PumpUntil([] { return false; }, 30);
  server.Send(rec.substr(5, 9));
  PumpUntil([] { return false; }, 30);
  server.Send(rec.substr(14));
  for (char c : std::string("RM\x02"
                            "x\x04")) {
    server.Send(std::string(1, c));
    PumpUntil([] { return false; }, 2);
  }
  // A 1 MiB field, a NUL and bytes above 0x7f must pass through byte-exact.
  server.Send("ME\x02" + big + "\x02" + odd + "\x04");
  got = Collect(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (ComType{"ME", "20021016080509", "abc", "7", "0", "3", "hi", "", ""}));
  EXPECT_EQ(got[1], (ComType{"RM", "x", ""}));
  EXPECT_EQ(got[2], (ComType{"ME", big, odd, ""}));
}

TEST_F(ConnectionTest, BurstLargerThanTheQueueArrivesInOrder) {
  ScriptServer server;
  ConnectTo(server);
  std::string burst;
  for (int i = 0; i < 150; ++i) burst += "ME\x02" + std::to_string(i) + "\x04";
  server.Send(burst);
  // The queue is expected to stop at 99 messages while the rest of the burst waits. Once Collect
  // pops, the remaining records follow in order.
  ASSERT_TRUE(PumpUntil([&] { return dm.inbound().QueueCount() == 99; }));
  PumpUntil([] { return false; }, 50);
  auto got = Collect(150);
  ASSERT_EQ(got.size(), 150u);
  for (int i = 0; i < 150; ++i) EXPECT_EQ(got[i][1], std::to_string(i));
}

TEST_F(ConnectionTest, EndlessRecordClosesTheConnection) {
  ScriptServer server;
  ConnectTo(server);
  const std::string chunk(1 << 20, 'z');
  // Chunks of 1 MiB with no "\x04" make one record that never ends. The loop stops sending once
  // the link has left Connected.
  for (int i = 0; i < 17 && session_.linkState == LinkState::Connected; ++i) {
    server.Send(chunk);
    PumpUntil([] { return false; }, 20);
  }
  ASSERT_TRUE(PumpUntil([&] { return session_.linkState == LinkState::Disconnected; }, 20000));
  EXPECT_TRUE(session_.linkDown);
  // Dropping the connection this way still queues one "DI".
  EXPECT_EQ(DrainQueue(dm.inbound()), (std::vector<ComType>{{"DI", ""}}));
}

TEST_F(ConnectionTest, EnterRoomOverTheRealConnection) {
  ScriptServer server;
  ConnectTo(server);
  server.SetResponder([](const std::string& r) -> std::string {
    return r == "RE\x02"
                "abc\x02"
                "7"
               ? "RE\x02OK\x04"
               : "RE\x02NO\x04";
  });
  // The fake clock stands still: a busy machine cannot time the answer out.
  session_.member.code = "abc";
  EXPECT_EQ(EnterRoomNow(dm, session_, "7"), EnterRoomOutcome::Entered);

  // With no responder the request goes unanswered. Each loop step moves the fake clock 1 s and
  // checks the deadline, so the wait ends with Error after at least 3 s.
  server.SetResponder(nullptr);  // silence: over after 3 s of the fake clock
  EnterRoomExchange entry(dm, clock);
  dm.Run(entry, [] {});
  RequestEnterRoom(entry, "abc", "8");
  int seconds = 0;
  for (; !entry.Ended() && seconds < 10; ++seconds) {
    PumpUntil([] { return false; }, 20);
    clock.Advance(std::chrono::seconds(1));
    dm.CheckDeadline();
  }
  EXPECT_EQ(entry.outcome().kind, EnterRoomOutcome::Error);
  EXPECT_GE(seconds, 3);
  // The last 8 bytes are the request: "RE" plus a separator (3), "abc" plus a separator (4), and
  // "8" (1).
  EXPECT_EQ(server.received().substr(server.received().size() - 8), std::string("RE\x02"
                                                                                "abc\x02"
                                                                                "8"));
}

}  // namespace
