#include "net/enter_room.h"

#include <gtest/gtest.h>

#include "net/dispatcher.h"
#include "support/fakes.h"
#include "support/queue_drain.h"
#include "support/test_services.h"

namespace {

using namespace std::chrono_literals;

struct EnterRoomTest : ::testing::Test, FakeTimeServices<100> {
  void SetUp() override { DrainQueue(); }
  void TearDown() override { DrainQueue(); }
  FakeLink link;
};

TEST_F(EnterRoomTest, AcceptedWhenServerAnswersOk) {
  pump.hook = [](int step) {
    if (step == 2) QueuePush({"RE", "OK"});
  };
  EXPECT_TRUE(RequestEnterRoom(link, services, "abc", "7"));
  EXPECT_EQ(link.sent, (std::vector<std::string>{"RE\x02"
                                                 "abc\x02"
                                                 "7"}));
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(EnterRoomTest, AnAnswerForTheServerGoesAsAFourthField) {
  pump.hook = [](int step) {
    if (step == 1) QueuePush({"RE", "OK"});
  };
  EXPECT_TRUE(RequestEnterRoom(link, services, "abc", "7", std::string("\xa4\x61 x")));
  EXPECT_EQ(link.sent, (std::vector<std::string>{"RE\x02"
                                                 "abc\x02"
                                                 "7\x02"
                                                 "\xa4\x61 x"}));
}

TEST_F(EnterRoomTest, OutcomesAndTheirMessages) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, ComType>> arrivals;  // step -> message
    std::string shown;
    int maxSteps;  // the wait ends by this step
  };
  const Case cases[] = {
      {"refusal ends at once", {{1, {"RE", "NO"}}}, "Enter Room Error!", 3},
      {"a refusal with a reason is a wrong password",
       {{1, {"RE", "NO", "\xb1\x4b\xbd\x58\xbf\xf9\xbb\x7e!"}}},
       "密碼錯誤!",
       3},
      {"an empty reason is none", {{1, {"RE", "NO", ""}}}, "Enter Room Error!", 3},
      {"silence times out", {}, "Enter Room Error!", 32},
      {"a disconnect then silence", {{1, {"DI"}}}, "Server Off Line!", 32},
      {"other codes are dropped", {{1, {"RL", "x"}}}, "Enter Room Error!", 32},
      {"a disconnect does not end the wait",
       {{1, {"DI"}}, {5, {"RE", "NO"}}},
       "Enter Room Error!",
       8},
  };
  for (const auto& c : cases) {
    DrainQueue();
    FakeClock clk;
    FakePump p{clk, 100ms};
    RecordingDialogs d;
    Services s{clk, p, d};
    FakeLink l;
    p.hook = [&](int step) {
      for (const auto& [at, m] : c.arrivals) {
        if (at == step) QueuePush(m);
      }
    };
    EXPECT_FALSE(RequestEnterRoom(l, s, "abc", "7")) << c.name;
    EXPECT_EQ(d.shown, (std::vector<std::string>{c.shown})) << c.name;
    EXPECT_LE(p.steps, c.maxSteps) << c.name;
    if (c.arrivals.empty()) {
      EXPECT_GE(p.steps, 30) << c.name << ": waited the full 3 s";
    }
  }
}

TEST_F(EnterRoomTest, TheHoldEndsBeforeTheBoxAndATakenDisconnectGoesBackToTheDispatcher) {
  pump.hook = [](int step) {
    if (step == 1) QueuePush({"DI"});
  };
  bool heldDuringBox = true;
  dialogs.whileShown = [&](const std::string&) { heldDuringBox = ReplyWait::active(); };
  EXPECT_FALSE(RequestEnterRoom(link, services, "abc", "7"));
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{"Server Off Line!"});
  EXPECT_FALSE(heldDuringBox);
  EXPECT_EQ(DrainQueue(), (std::vector<ComType>{{"DI", ""}}));

  // A refusal with no disconnect puts nothing back.
  pump.hook = [](int step) {
    if (step == 1) QueuePush({"RE", "NO"});
  };
  EXPECT_FALSE(RequestEnterRoom(link, services, "abc", "7"));
  EXPECT_TRUE(DrainQueue().empty());
}

TEST_F(EnterRoomTest, MissingValuesOrInactiveLinkSendNothing) {
  link.active = false;
  EXPECT_FALSE(RequestEnterRoom(link, services, "abc", "7"));
  link.active = true;
  EXPECT_FALSE(RequestEnterRoom(link, services, "", "7"));
  EXPECT_FALSE(RequestEnterRoom(link, services, "abc", ""));
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(dialogs.shown, std::vector<std::string>(3, "Miss User ID or Room ID!"));
  EXPECT_EQ(pump.steps, 0);
}

}  // namespace
