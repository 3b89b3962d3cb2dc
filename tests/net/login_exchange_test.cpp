// The login exchange without a window: the request, what each reply means, and the wait.
#include "net/login_exchange.h"

#include <gtest/gtest.h>

#include "net/dispatcher.h"
#include "net/inbound_queue.h"
#include "session/session_values.h"
#include "support/fakes.h"
#include "support/queue_drain.h"

namespace {

using namespace std::chrono_literals;

TEST(LoginExchange, TheRequestCarriesCodePasswordAndVersion) {
  EXPECT_EQ(LoginRequest("abc", "pw", "1.8"),
            "LI\x02"
            "abc\x02pw\x02"
            "1.8");
}

TEST(LoginExchange, EveryReplyHasItsOutcome) {
  struct Row {
    const char* name;
    ComType popped;  // as QueuePop gives it: the fields and one empty element
    LoginReply::Kind kind;
    int score, rank;
    std::string text, version;
  } rows[] = {
      {"nothing arrived", {}, LoginReply::LoginError, 0, 0, "", ""},
      {"OK alone", {"LI", "OK", ""}, LoginReply::Accepted, 0, 0, "", ""},
      {"OK with score and rank", {"LI", "OK", "30", "2", ""}, LoginReply::Accepted, 30, 2, "", ""},
      {"numbers that are not", {"LI", "OK", "3x", "-7", ""}, LoginReply::Accepted, 0, -7, "", ""},
      {"a plus sign", {"LI", "OK", "+5", "++1", ""}, LoginReply::Accepted, 5, 0, "", ""},
      {"OK with a score only", {"LI", "OK", "30", ""}, LoginReply::Accepted, 30, 0, "", ""},
      {"the server goes off line", {"DI", ""}, LoginReply::ServerOffLine, 0, 0, "", ""},
      {"refused alone", {"LI", "NO", ""}, LoginReply::LoginError, 0, 0, "", ""},
      {"refused with an empty text", {"LI", "NO", "", ""}, LoginReply::LoginError, 0, 0, "", ""},
      {"refused with a text",
       {"LI", "NO", "\xb1\x4b", ""},
       LoginReply::Refused,
       0,
       0,
       "\xb1\x4b",
       ""},
      {"too old", {"LI", "VE", "old", "1.9", ""}, LoginReply::TooOld, 0, 0, "", "1.9"},
      {"VE without a version: an empty one",
       {"LI", "VE", "old", ""},
       LoginReply::TooOld,
       0,
       0,
       "",
       ""},
      {"VE with too few elements is a refusal",
       {"LI", "VE", "old"},
       LoginReply::Refused,
       0,
       0,
       "old",
       ""},
      {"another code", {"RL", "x", "y", ""}, LoginReply::Refused, 0, 0, "y", ""},
  };
  for (const Row& row : rows) {
    const LoginReply r = DecideLoginReply(row.popped);
    EXPECT_EQ(r.kind, row.kind) << row.name;
    EXPECT_EQ(r.score, row.score) << row.name;
    EXPECT_EQ(r.rank, row.rank) << row.name;
    EXPECT_EQ(r.text, row.text) << row.name;
    EXPECT_EQ(r.newestVersion, row.version) << row.name;
  }
}

struct AwaitTest : ::testing::Test {
  void SetUp() override { DrainQueue(); }
  void TearDown() override { DrainQueue(); }
  int ticks = 0;  // the login window's seconds
  FakeClock clock;
  FakePump pump{clock, 100ms};
};

TEST_F(AwaitTest, TheReplyEndsTheWaitAndAStaleDisconnectDoesNot) {
  QueuePush({"DI"});  // left over from the previous link
  bool heldWhileWaiting = false;
  pump.hook = [&](int step) {
    heldWhileWaiting = ReplyWait::active();
    if (step == 3) QueuePush({"LI", "OK", "1", "2"});
  };
  const ComType m = AwaitLoginReply(pump, nullptr);
  EXPECT_EQ(m, (ComType{"LI", "OK", "1", "2", ""}));
  EXPECT_TRUE(heldWhileWaiting);
  EXPECT_FALSE(ReplyWait::active());  // released as soon as the reply is taken
}

TEST_F(AwaitTest, SilenceEndsAfterTheFourthSecondAndStopEndsAtOnce) {
  pump.hook = [&](int step) {
    if (step % 10 == 9) ++ticks;  // the window's timer, once a second
  };
  EXPECT_TRUE(AwaitLoginReply(pump, [&] { return ticks > 3; }).empty());
  EXPECT_EQ(ticks, 4);
  ticks = 0;
  pump.steps = 0;
  bool stop = false;
  pump.hook = [&](int step) { stop = step == 2; };
  EXPECT_TRUE(AwaitLoginReply(pump, [&] { return stop; }).empty());
  EXPECT_EQ(pump.steps, 3);
}

}  // namespace
