// Entering a room as a state machine on a fake clock: what the server's answer, its silence,
// a disconnect and the member leaving make of the wait.
#include "net/enter_room.h"

#include <gtest/gtest.h>

#include "support/exchange_driver.h"
#include "support/fakes.h"
#include "support/queue_drain.h"

namespace {

// `clock` and `link` are declared before `entry`, so both exist when the exchange is built on
// them.
struct EnterRoomTest : ::testing::Test {
  FakeClock clock;
  FakeLink link;
  EnterRoomExchange entry{link, clock};
};

// Rows give arrival times in ms after the request and when the wait ends. With silence the wait
// ends at 3001, the first step past 3000. A "DI" does not end the wait: it only sets ServerOffLine
// as the outcome if nothing else follows, and a later reply or the member leaving replaces it. A
// "NO" with a non-empty reason gives WrongPassword; an empty reason gives Error.
TEST_F(EnterRoomTest, EveryEndOfTheWait) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, ComType>> arrivals;  // ms after the request -> popped message
    bool leaves;                                    // the member leaves 1 s in
    EnterRoomOutcome::Kind outcome;
    int endsAtMs;
    bool disconnectHandedBack;
  } rows[] = {
      {"reply OK", {{200, {"RE", "OK", ""}}}, false, EnterRoomOutcome::Entered, 200, false},
      {"reply NO", {{200, {"RE", "NO", ""}}}, false, EnterRoomOutcome::Error, 200, false},
      {"NO with a reason: a wrong password",
       {{200, {"RE", "NO", "\xb1\x4b\xbd\x58\xbf\xf9\xbb\x7e!", ""}}},
       false,
       EnterRoomOutcome::WrongPassword,
       200,
       false},
      {"NO with an empty reason",
       {{200, {"RE", "NO", "", ""}}},
       false,
       EnterRoomOutcome::Error,
       200,
       false},
      {"silence", {}, false, EnterRoomOutcome::Error, 3001, false},
      {"other codes are dropped",
       {{200, {"RL", "x", ""}}},
       false,
       EnterRoomOutcome::Error,
       3001,
       false},
      {"a DI, then silence",
       {{200, {"DI", ""}}},
       false,
       EnterRoomOutcome::ServerOffLine,
       3001,
       true},
      {"a DI does not end the wait",
       {{200, {"DI", ""}}, {500, {"RE", "OK", ""}}},
       false,
       EnterRoomOutcome::Entered,
       500,
       true},
      {"the member leaves", {}, true, EnterRoomOutcome::Left, 1000, false},
      {"the member leaves after a DI",
       {{200, {"DI", ""}}},
       true,
       EnterRoomOutcome::Left,
       1000,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row has its own link and exchange, so sent requests and handed-back messages are
    // counted per row. The shared clock keeps running, and times are measured from each request.
    FakeLink l;
    EnterRoomExchange e{l, clock};
    RequestEnterRoom(e, "abc", "7");
    EXPECT_TRUE(e.TakesMessages());
    std::vector<ExchangeEvent> events;
    // The message is captured by value so each event keeps its own copy after the loop moves on.
    for (const auto& [at, m] : row.arrivals) events.push_back({at, [&e, m] { e.OnMessage(m); }});
    if (row.leaves) events.push_back({1000, [&e] { e.Cancel(); }});
    EXPECT_EQ(RunExchange(e, clock, events), row.endsAtMs);
    EXPECT_EQ(e.outcome().kind, row.outcome);
    EXPECT_FALSE(e.TakesMessages());
    // Exactly one request goes out in every row, even when the server stays silent.
    EXPECT_EQ(l.sent, (std::vector<std::string>{"RE\x02"
                                                "abc\x02"
                                                "7"}));
    EXPECT_EQ(l.closes, 0);  // the link stays open whatever the outcome
    // A disconnect closes the lobby wherever it is taken: the dispatcher gets it back.
    const std::vector<ComType> handedBack =
        row.disconnectHandedBack ? std::vector<ComType>{{"DI", ""}} : std::vector<ComType>{};
    // A "DI" taken during the wait is pushed back into the link's queue, so the dispatcher still
    // sees it later.
    EXPECT_EQ(DrainQueue(l.queue), handedBack);
  }
}

TEST_F(EnterRoomTest, AnAnswerForTheServerGoesAsAFourthField) {
  // The optional fourth argument goes out raw as a fourth field.
  RequestEnterRoom(entry, "abc", "7", std::string("\xa4\x61 x"));
  EXPECT_EQ(link.sent, (std::vector<std::string>{"RE\x02"
                                                 "abc\x02"
                                                 "7\x02"
                                                 "\xa4\x61 x"}));
}

TEST_F(EnterRoomTest, MissingValuesOrAnInactiveLinkEndAtOnceAndSendNothing) {
  struct Row {
    bool active;
    const char* user;
    const char* room;
  } rows[] = {{false, "abc", "7"}, {true, "", "7"}, {true, "abc", ""}};
  // An inactive link, an empty user or an empty room ends the exchange at once with MissingIds. No
  // deadline is set and nothing is sent.
  for (const Row& row : rows) {
    FakeLink l;
    l.active = row.active;
    EnterRoomExchange e{l, clock};
    RequestEnterRoom(e, row.user, row.room);
    EXPECT_TRUE(e.Ended());
    EXPECT_EQ(e.outcome().kind, EnterRoomOutcome::MissingIds);
    EXPECT_FALSE(e.Deadline());
    EXPECT_TRUE(l.sent.empty());
  }
}

TEST_F(EnterRoomTest, EachOutcomeHasItsText) {
  EXPECT_STREQ(EnterRoomText(EnterRoomOutcome::MissingIds), "Miss User ID or Room ID!");
  EXPECT_STREQ(EnterRoomText(EnterRoomOutcome::ServerOffLine), "Server Off Line!");
  EXPECT_STREQ(EnterRoomText(EnterRoomOutcome::WrongPassword), "密碼錯誤!");
  EXPECT_STREQ(EnterRoomText(EnterRoomOutcome::Error), "Enter Room Error!");
  // Entered and Left have empty texts, so there is nothing to show for them.
  EXPECT_STREQ(EnterRoomText(EnterRoomOutcome::Entered), "");
  EXPECT_STREQ(EnterRoomText(EnterRoomOutcome::Left), "");
}

// The exchange takes what the queue holds while it waits; the dispatcher gets the rest.
TEST_F(EnterRoomTest, WhileWaitingTheExchangeTakesTheQueueAndAfterItTheDispatcher) {
  // Only lobby existence and room-list fills are overridden; counting fills shows which "RL"
  // reached the dispatcher.
  struct Counter : DispatchTargets {
    bool LobbyExists() const override { return true; }
    void FillLobbyRooms(const std::string&) override { ++fills; }
    int fills = 0;
  } targets;
  RequestEnterRoom(entry, "abc", "7");
  link.queue.QueuePush({"RL", "a"});
  link.queue.QueuePush({"RE", "OK"});
  link.queue.QueuePush({"RL", "b"});
  // While the exchange waits it takes "RL a" (and drops it) and then the reply, which ends the
  // wait. Only "RL b" is left for the dispatcher.
  DeliverMessages(&entry, link.queue, targets);
  EXPECT_EQ(entry.outcome().kind, EnterRoomOutcome::Entered);
  EXPECT_EQ(targets.fills, 1);  // the list behind the reply, not the one before it
  EXPECT_TRUE(DrainQueue(link.queue).empty());
}

}  // namespace
