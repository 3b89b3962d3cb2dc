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
  void SetUp() override {
    DrainQueue();
    idle.Reset();
  }
  void TearDown() override { DrainQueue(); }
  void Tick() { DispatcherTick(targets); }
  FakeLink link;
  Recorder targets;
  IdleCount idle;
};

TEST_F(DispatcherTest, ListsReachTheLobbyOnlyWhileItExists) {
  QueuePush({"RL", "r"});
  QueuePush({"ML"});  // no payload: two elements after the pop, an empty list
  Tick();
  EXPECT_TRUE(targets.calls.empty());
  targets.lobby = true;
  QueuePush({"RL", "r"});
  QueuePush({"ML"});
  QueuePush({"RM", "m"});   // no room window: dropped
  QueuePush({"LI", "OK"});  // nobody's: dropped
  Tick();
  EXPECT_EQ(targets.calls, (std::vector<std::string>{"rooms:r", "members:"}));
  EXPECT_EQ(QueueCount(), 0);
}

TEST_F(DispatcherTest, ChatLinesTakeMissingFieldsAsEmptyAndShortOnesAreDropped) {
  targets.room = true;
  QueuePush({"ME", "1", "2", "3", "4", "5", "6"});       // 8 after the pop
  QueuePush({"ME", "1", "2", "3", "4", "5"});            // 7 after the pop
  QueuePush({"ME", "1", "2", "3", "4"});                 // 6: dropped
  QueuePush({"ME", "1", "2", "3", "4", "5", "6", "7"});  // all seven
  Tick();
  ASSERT_EQ(targets.lines.size(), 3u);
  EXPECT_EQ(targets.lines[0], (ChatFields{"1", "2", "3", "4", "5", "6", ""}));
  EXPECT_EQ(targets.lines[1], (ChatFields{"1", "2", "3", "4", "5", "", ""}));
  EXPECT_EQ(targets.lines[2], (ChatFields{"1", "2", "3", "4", "5", "6", "7"}));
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
    QueuePush({"ME", "1", "2", "3", "4", "5", "6", "7"});
    DispatcherTick(t);
    bool played = std::find(t.calls.begin(), t.calls.end(), "tune 1155665") != t.calls.end();
    EXPECT_EQ(played, c.tune) << c.name;
  }
}

TEST_F(DispatcherTest, DisconnectClosesOnlyVisibleWindows) {
  targets.room = true;
  targets.lobby = true;
  QueuePush({"DI"});
  Tick();
  EXPECT_EQ(targets.calls, (std::vector<std::string>{"close room", "close lobby"}));
  targets.calls.clear();
  targets.roomVisible = false;
  targets.lobby = false;
  QueuePush({"DI"});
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
