#include "net/dispatcher.h"

#include <gtest/gtest.h>

#include "session/session.h"
#include "session/session_values.h"
#include "support/fakes.h"
#include "support/queue_drain.h"

namespace {

using namespace std::chrono_literals;

struct Recorder : DispatchTargets {
  bool lobby = false, lobbyVisible = true, room = false, roomVisible = true, roomActive = true,
       alert = true;
  std::vector<std::string> calls;
  std::vector<ChatFields> lines;
  bool LobbyExists() const override { return lobby; }
  bool LobbyVisible() const override { return lobbyVisible; }
  void FillLobbyRooms(const std::string& p) override { calls.push_back("rooms:" + p); }
  void FillLobbyMembers(const std::string& p) override { calls.push_back("members:" + p); }
  void CloseLobby() override { calls.push_back("close lobby"); }
  bool RoomExists() const override { return room; }
  bool RoomVisible() const override { return roomVisible; }
  bool RoomActive() const override { return roomActive; }
  bool RoomAlertChecked() const override { return alert; }
  void FillRoomMembers(const std::string& p) override { calls.push_back("room members:" + p); }
  void InsertChatLine(const ChatFields& f) override {
    calls.push_back("line");
    lines.push_back(f);
  }
  void NoteUnseenLine() override { calls.push_back("unseen"); }
  void CloseRoom() override { calls.push_back("close room"); }
  void PlayTune(const std::string& t) override { calls.push_back("tune " + t); }
};

struct DispatcherTest : ::testing::Test {
  void SetUp() override { idle.Reset(); }
  void Tick() { DispatcherTick(queue, targets); }
  InboundQueue queue;
  FakeLink link;
  Recorder targets;
  IdleCount idle;
};

TEST_F(DispatcherTest, ListsReachTheLobbyOnlyWhileItExists) {
  queue.QueuePush({"RL", "r"});
  queue.QueuePush({"ML"});  // no payload: two elements after the pop, an empty list
  Tick();
  EXPECT_TRUE(targets.calls.empty());
  targets.lobby = true;
  queue.QueuePush({"RL", "r"});
  queue.QueuePush({"ML"});
  queue.QueuePush({"RM", "m"});   // no room window: dropped
  queue.QueuePush({"LI", "OK"});  // nobody's: dropped
  Tick();
  EXPECT_EQ(targets.calls, (std::vector<std::string>{"rooms:r", "members:"}));
  EXPECT_EQ(queue.QueueCount(), 0);
}

TEST_F(DispatcherTest, ChatLinesTakeMissingFieldsAsEmptyAndShortOnesAreDropped) {
  targets.room = true;
  queue.QueuePush({"ME", "1", "2", "3", "4", "5", "6"});       // 8 after the pop
  queue.QueuePush({"ME", "1", "2", "3", "4", "5"});            // 7 after the pop
  queue.QueuePush({"ME", "1", "2", "3", "4"});                 // 6: dropped
  queue.QueuePush({"ME", "1", "2", "3", "4", "5", "6", "7"});  // all seven
  Tick();
  ASSERT_EQ(targets.lines.size(), 3u);
  EXPECT_EQ(targets.lines[0], (ChatFields{"1", "2", "3", "4", "5", "6", ""}));
  EXPECT_EQ(targets.lines[1], (ChatFields{"1", "2", "3", "4", "5", "", ""}));
  EXPECT_EQ(targets.lines[2], (ChatFields{"1", "2", "3", "4", "5", "6", "7"}));
}

// Every code the dispatcher knows, and some it does not, sent with 0 to n fields after the
// code, each taken in a tick of its own while both windows exist, are visible and the room
// is not active with its alert box checked: what the windows are asked to do. A message's
// fields go in as the reader pushes them, so counts here are of fields as sent.
TEST_F(DispatcherTest, EveryCodeWithEachFieldCountHasItsOutcome) {
  // The code followed by n fields "1", "2", ...
  const auto sent = [](std::string code, int n) {
    ComType m{std::move(code)};
    for (int i = 1; i <= n; ++i) m.push_back(std::to_string(i));
    return m;
  };
  using Calls = std::vector<std::string>;
  const Calls line7 = {"line 1|2|3|4|5|6|7", "unseen", "tune 1155665"};
  struct Row {
    ComType message;
    Calls calls;
  } rows[] = {
      {{}, {}},  // nothing at all, not even a code
      {sent("ML", 0), {"members:"}},
      {{"ML", ""}, {"members:"}},  // "ML" #2: an empty payload
      {sent("ML", 1), {"members:1"}},
      {sent("ML", 2), {"members:1"}},
      {sent("RL", 0), {"rooms:"}},
      {sent("RL", 1), {"rooms:1"}},
      {sent("RL", 2), {"rooms:1"}},
      {sent("RM", 0), {"room members:"}},
      {sent("RM", 1), {"room members:1"}},
      {sent("RM", 2), {"room members:1"}},
      {sent("DI", 0), {"close room", "close lobby"}},
      {sent("DI", 1), {"close room", "close lobby"}},
      {sent("DI", 2), {"close room", "close lobby"}},
      {sent("ME", 0), {}},
      {sent("ME", 1), {}},
      {sent("ME", 2), {}},
      {sent("ME", 3), {}},
      {sent("ME", 4), {}},
      {sent("ME", 5), {"line 1|2|3|4|5||", "unseen", "tune 1155665"}},
      {sent("ME", 6), {"line 1|2|3|4|5|6|", "unseen", "tune 1155665"}},
      {sent("ME", 7), line7},
      {sent("ME", 8), line7},
      {{"ME", "1", "2", "3", "4", "5", "", "7"}, {"line 1|2|3|4|5||7", "unseen", "tune 1155665"}},
      {{"ME", "", "", "", "", ""}, {"line ||||||", "unseen", "tune 1155665"}},
      // Replies to the exchanges and codes nobody handles are dropped whatever they carry.
      {sent("LI", 0), {}},
      {sent("LI", 1), {}},
      {{"LI", "OK", "30", "2"}, {}},
      {sent("RE", 0), {}},
      {{"RE", "OK"}, {}},
      {{"RE", "NO", "x"}, {}},
      {sent("XX", 0), {}},
      {sent("XX", 3), {}},
      {sent("me", 7), {}},  // codes are matched exactly
      {sent("", 7), {}},
  };
  for (const Row& row : rows) {
    Recorder t;
    t.lobby = t.room = true;
    t.roomActive = false;
    ASSERT_TRUE(queue.QueuePush(row.message));
    DispatcherTick(queue, t);
    Calls calls;
    std::size_t line = 0;
    for (const std::string& c : t.calls) {
      if (c != "line") {
        calls.push_back(c);
        continue;
      }
      std::string joined = "line ";
      const ChatFields& f = t.lines.at(line++);
      for (std::size_t i = 0; i < f.size(); ++i) joined += (i ? "|" : "") + f[i];
      calls.push_back(joined);
    }
    EXPECT_EQ(calls, row.calls) << ::testing::PrintToString(row.message);
    EXPECT_EQ(queue.QueueCount(), 0) << ::testing::PrintToString(row.message);
  }
}

// Routed messages need their window; without it they are dropped like any other.
TEST_F(DispatcherTest, MessagesForAWindowThatDoesNotExistAreDropped) {
  const ComType messages[] = {
      {"ML", "m"}, {"RL", "r"}, {"RM", "m"}, {"DI"}, {"ME", "1", "2", "3", "4", "5", "6", "7"}};
  for (const ComType& m : messages) {
    Recorder t;  // neither window exists
    ASSERT_TRUE(queue.QueuePush(m));
    DispatcherTick(queue, t);
    EXPECT_TRUE(t.calls.empty()) << ::testing::PrintToString(m);
    EXPECT_EQ(queue.QueueCount(), 0);
  }
}

// A message without even a code (nothing the reader makes, but the queue takes it) is
// dropped, and the one before it is not taken twice.
TEST_F(DispatcherTest, AMessageWithoutACodeIsDroppedAndRepeatsNothing) {
  targets.lobby = true;
  queue.QueuePush({"ML", "a"});
  queue.QueuePush({});
  queue.QueuePush({"RL", "r"});
  Tick();
  EXPECT_EQ(targets.calls, (std::vector<std::string>{"members:a", "rooms:r"}));
  EXPECT_EQ(queue.QueueCount(), 0);
}

TEST_F(DispatcherTest, AlertTunePlaysOnlyForUnseenLinesWithTheBoxChecked) {
  struct Case {
    const char* name;
    bool visible, active, checked, tune;
  };
  const Case cases[] = {
      {"active window", true, true, true, false},
      {"inactive, box checked", true, false, true, true},
      {"inactive, box unchecked", true, false, false, false},
      {"hidden, box checked", false, false, true, true},
      {"hidden, box unchecked", false, true, false, false},
  };
  for (const auto& c : cases) {
    Recorder t;
    t.room = true;
    t.roomVisible = c.visible;
    t.roomActive = c.active;
    t.alert = c.checked;
    queue.QueuePush({"ME", "1", "2", "3", "4", "5", "6", "7"});
    DispatcherTick(queue, t);
    bool played = std::find(t.calls.begin(), t.calls.end(), "tune 1155665") != t.calls.end();
    EXPECT_EQ(played, c.tune) << c.name;
  }
}

TEST_F(DispatcherTest, DisconnectClosesOnlyVisibleWindows) {
  targets.room = true;
  targets.lobby = true;
  queue.QueuePush({"DI"});
  Tick();
  EXPECT_EQ(targets.calls, (std::vector<std::string>{"close room", "close lobby"}));
  targets.calls.clear();
  targets.roomVisible = false;
  targets.lobby = false;
  queue.QueuePush({"DI"});
  Tick();
  EXPECT_TRUE(targets.calls.empty());
}

TEST_F(DispatcherTest, IdleLimitClosesTheLinkAfterThirtyMinutesAndStaysThere) {
  CountIdleTime(idle, link, kIdleLimitTicks - 1);
  EXPECT_EQ(link.closes, 0);
  CountIdleTime(idle, link, 1);
  EXPECT_EQ(link.closes, 1);
  // Stays at the limit: closes again, which does nothing once closed.
  CountIdleTime(idle, link, 100);
  EXPECT_EQ(link.closes, 2);
  EXPECT_EQ(idle.ticks(), kIdleLimitTicks);
  idle.Reset();
  idle.Add(kIdleLimitTicks - 50);
  CountIdleTime(idle, link, 100);
  EXPECT_EQ(link.closes, 3);
}

}  // namespace
