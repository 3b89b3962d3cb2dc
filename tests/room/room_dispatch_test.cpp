// The dispatcher's room routes through the real window targets and a real room window.
#include <QTimer>
#include <thread>

#include "net/dispatcher.h"
#include "net/inbound_queue.h"
#include "platform/tune.h"
#include "room_fixture.h"
#include "room_parts.h"
#include "support/held_tone_out.h"

using namespace std::chrono_literals;

namespace {

class RoomDispatchTest : public RoomFixture {
 protected:
  void Tick() { DispatcherTick(module_.inbound(), targets_); }
  FakeLink link;
};

TEST_F(RoomDispatchTest, ChatLinesWithSevenOrEightElementsGoOnTopAndShorterOnesAreDropped) {
  RoomWindow& w = Open();
  module_.inbound().QueuePush(
      {"ME", "20020716134521", "abc", "42", "255", "3"});  // 7 after the pop
  module_.inbound().QueuePush({"ME", "20020716134522", "def", "42", "0", "0", "hello"});  // 8
  module_.inbound().QueuePush({"ME", "20020716134523", "ghi", "42", "0"});  // 6: dropped
  module_.inbound().QueuePush({"ME", "20020716134524", "jkl", "42", "0", "x", "code", "a\r\nb"});
  Tick();
  const RowList& rows = w.messages().rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.row(0), (Row{"13:45:24", "jkl", "C", "code", "20020716134524", "0", "x"}));
  EXPECT_EQ(w.messages().code(0), "a\r\nb");
  EXPECT_EQ(rows.row(1), (Row{"13:45:22", "def", "", "hello", "20020716134522", "0", "0"}));
  EXPECT_EQ(rows.row(2), (Row{"13:45:21", "abc", "", "", "20020716134521", "255", "3"}));
  EXPECT_EQ(w.messages().imageIndex(2), 3);
  EXPECT_EQ(MessageListOf(w)->model()->rowCount(), 3);
}

TEST_F(RoomDispatchTest, ChatLinesWithoutARoomWindowAreDropped) {
  module_.inbound().QueuePush({"ME", "20020716134521", "abc", "42", "0", "0", "hi"});
  module_.inbound().QueuePush({"RM",
                               "abc\x03"
                               "1"});
  Tick();
  EXPECT_EQ(module_.inbound().QueueCount(), 0);
  EXPECT_TRUE(tones.pitches.empty());
}

TEST_F(RoomDispatchTest, MemberListReplacesTheRoomMembersSortedByCode) {
  RoomWindow& w = Open();
  module_.inbound().QueuePush({"RM",
                               "zed\x03"
                               "1\x03Z\x03"
                               "42\x03"
                               "5\x03"
                               "127.0.0.2\r\rabc\x03"
                               "2\x03"
                               "A\r"});
  Tick();
  ASSERT_EQ(w.members().size(), 2u);
  EXPECT_EQ(w.members().row(0), (Row{"abc", "2", "A"}));
  EXPECT_EQ(w.members().cell(1, 5), "127.0.0.2");
  module_.inbound().QueuePush({"RM"});  // no payload: an empty list
  Tick();
  EXPECT_EQ(w.members().size(), 0u);
  // The lobby's order, not byte order, which would put "Carl" first.
  module_.inbound().QueuePush({"RM",
                               "bob\x03"
                               "1\rCarl\x03"
                               "2\ramy\x03"
                               "3\r"});
  Tick();
  ASSERT_EQ(w.members().size(), 3u);
  EXPECT_EQ(w.members().row(0)[0], "amy");
  EXPECT_EQ(w.members().row(1)[0], "bob");
  EXPECT_EQ(w.members().row(2)[0], "Carl");
}

TEST_F(RoomDispatchTest, AlertTunePlaysForHiddenOrInactiveWindowsWithTheBoxChecked) {
  struct Case {
    const char* name;
    bool shown, active, checked, tune;
  };
  const Case cases[] = {
      {"active", true, true, true, false},
      {"inactive, checked", true, false, true, true},
      {"inactive, unchecked", true, false, false, false},
      {"hidden, checked", false, false, true, true},
      {"hidden, unchecked", false, false, false, false},
  };
  QWidget other;
  other.resize(100, 100);
  for (const auto& c : cases) {
    tones.pitches.clear();
    RoomWindow& w = Open();
    ComposerOf(w).alertBox->setChecked(c.checked);
    if (c.shown) {
      w.show();
      QWidget* focus = c.active ? static_cast<QWidget*>(&w) : &other;
      if (!c.active) other.show();
      focus->activateWindow();
      ASSERT_TRUE(PumpUntil([&] { return focus->isActiveWindow(); })) << c.name;
    }
    module_.inbound().QueuePush({"ME", "20020716134521", "abc", "42", "0", "0", "hi", ""});
    Tick();
    RoomTunePlayer().WaitUntilQuiet();
    if (c.tune)
      EXPECT_EQ(tones.pitches, (std::vector<int>{596, 596, 893, 893, 1003, 1003, 893})) << c.name;
    else
      EXPECT_TRUE(tones.pitches.empty()) << c.name;
    EXPECT_EQ(w.blinkTimer().isActive(), !c.active)
        << c.name << ": the icon blinks for unseen lines";
    other.hide();
    form_.reset();
    session_.windows.room = nullptr;
  }
}

TEST_F(RoomDispatchTest, TheTunePlaysBesideTheWindowAndABurstRingsOnce) {
  HeldToneOut held;
  SetRoomToneOut(session_, &held);
  RoomWindow& w = Open();  // created hidden, the alert box checked
  // Should the tick wait for the tune, the notes are let go after a while all the same, so
  // that the test fails instead of hanging.
  std::thread watchdog([&] {
    if (!held.AwaitRelease(5s)) held.Release();
  });
  module_.inbound().QueuePush({"ME", "20020716134521", "abc", "42", "0", "0", "one", ""});
  module_.inbound().QueuePush({"ME", "20020716134522", "abc", "42", "0", "0", "two", ""});
  Tick();
  const bool returnedWhileSounding = !held.released();
  EXPECT_TRUE(returnedWhileSounding);
  EXPECT_EQ(w.messages().size(), 2u);
  held.Release();
  watchdog.join();
  RoomTunePlayer().WaitUntilQuiet();
  EXPECT_EQ(held.pitches(), (std::vector<int>{596, 596, 893, 893, 1003, 1003, 893}));
  SetRoomToneOut(session_, &tones);
}

TEST_F(RoomDispatchTest, NothingElseRunsInsideATick) {
  RoomWindow& w = Open();
  // Something pending when the tick begins, such as a click that opens a dialog.
  bool ranDuringTick = false, ticking = false;
  QTimer::singleShot(0, [&] { ranDuringTick = ticking; });
  QCoreApplication::sendPostedEvents();  // the zero timer is armed, not yet due
  module_.inbound().QueuePush({"ME", "20020716134521", "abc", "42", "0", "0", "one", ""});
  module_.inbound().QueuePush({"ME", "20020716134522", "abc", "42", "0", "0", "two", ""});
  PumpUntil([] { return false; }, 5);  // the timer is due now
  ticking = true;
  Tick();
  ticking = false;
  EXPECT_EQ(w.messages().size(), 2u);
  QCoreApplication::processEvents();
  EXPECT_FALSE(ranDuringTick);
}

TEST_F(RoomDispatchTest, DisconnectClosesTheVisibleRoomWithoutAQuestion) {
  RoomWindow& w = Open();
  w.hide();
  session_.linkDown = true;
  module_.inbound().QueuePush({"DI"});
  Tick();
  EXPECT_TRUE(w.tray()->shown());
  w.show();
  module_.inbound().QueuePush({"DI"});
  Tick();
  QCoreApplication::processEvents();  // the close runs once the tick is over
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.tray()->shown());
  EXPECT_TRUE(dialogs.asked.empty());
}

// A close still waiting for its window would reach freed memory: the sanitizer run of the
// room tests shows it, and the next window must not take it for its own.
TEST_F(RoomDispatchTest, ACloseAskedForByAWindowThatWentMeanwhileGoesWithIt) {
  Open().show();
  session_.linkDown = true;
  module_.inbound().QueuePush({"DI"});
  Tick();  // the close waits for the tick to end
  form_.reset();
  session_.windows.room = nullptr;
  RoomWindow& next = Open();
  next.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(next.isVisible());
  EXPECT_FALSE(next.ended());
}

TEST_F(RoomDispatchTest, ALeaveQuestionNeverRunsInsideATickAndALinkLostDuringItWins) {
  WriteIni("");
  RoomWindow& w = Open();
  w.show();
  // The server says "DI" while the link stays up: the leave question comes, after the tick,
  // so that lines keep coming while it is open.
  int ticksDuringQuestion = 0;
  dialogs.whileAsked = [&](const std::string&) {
    module_.inbound().QueuePush({"ME", "20020716134521", "abc", "42", "0", "0", "during", ""});
    Tick();
    ++ticksDuringQuestion;
    // Then the link goes down: its "DI" asks for a close while the question is open.
    session_.linkDown = true;
    module_.inbound().QueuePush({"DI"});
    Tick();
    QCoreApplication::processEvents();
  };
  dialogs.confirmAnswers = {false};  // the member would stay
  module_.inbound().QueuePush({"DI"});
  Tick();
  EXPECT_TRUE(dialogs.asked.empty());
  QCoreApplication::processEvents();
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(ticksDuringQuestion, 1);
  EXPECT_EQ(w.messages().size(), 1u);  // the line during the question was shown
  EXPECT_FALSE(w.isVisible());         // the lost link closed the window after all
  EXPECT_TRUE(w.ended());
  EXPECT_EQ(ReadIni(), "");  // and, as on any disconnect, saved nothing
}

}  // namespace
