// The window title during a transfer: changes of state at once, progress at most once per
// interval and never after a newer change of state.
#include "room/title_throttle.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/qt_wait.h"

using namespace std::chrono_literals;

namespace {

// Records every title passed to SetTitle in call order, so a case can compare the whole sequence.
// The other hooks decline any file choice and ignore errors and notes.
struct TitleLog : PeerWindowHooks {
  std::vector<QString> titles;
  void SetTitle(const QString& title) override { titles.push_back(title); }
  std::optional<QString> ChooseFileToSend(const QString&) override { return std::nullopt; }
  void ChooseSavePath(const QString&, const QString&, SavePathChosen chosen) override {
    chosen(std::nullopt);
  }
  void ReportError(const QString&) override {}
  void NoteLine(const QString&) override {}
};

// A received block's progress out of 100 bytes, or a change of state when `state` is set.
struct Step {
  int received = 0;
  const char* state = nullptr;
};

// Builds the progress title for n of 100 bytes. The total is 100, so the same n fills both the
// byte count and the percentage; for example, 3 gives 3/100bytes and 3%.
QString Received(int n) { return QStringLiteral("接收資料:%1/100bytes %1%").arg(n); }

// Each case feeds its steps in order and checks the titles twice. The first check comes straight
// after the calls, and the second comes once a delayed progress title has had time to fire.
TEST(TitleThrottle, ProgressWaitsOutTheIntervalAndGivesWayToChangesOfState) {
  struct Case {
    const char* name;
    std::chrono::milliseconds interval;
    std::vector<Step> steps;
    std::vector<QString> atOnce, afterTheInterval;
  } cases[] = {
      {"the first at once, the newest of the rest once the interval is over",
       200ms,
       {{1}, {2}, {3}},
       {Received(1)},
       {Received(1), Received(3)}},
      {"a change of state drops the progress still waiting",
       200ms,
       {{1}, {2}, {0, "接收完成!"}},
       {Received(1), QStringLiteral("接收完成!")},
       {Received(1), QStringLiteral("接收完成!")}},
      {"progress right after a change of state waits too",
       200ms,
       {{0, "接收檔案:a"}, {1}, {2}},
       {QStringLiteral("接收檔案:a")},
       {QStringLiteral("接收檔案:a"), Received(2)}},
      {"no interval: every one",
       0ms,
       {{1}, {2}, {0, "接收完成!"}},
       {Received(1), Received(2), QStringLiteral("接收完成!")},
       {Received(1), Received(2), QStringLiteral("接收完成!")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TitleLog log;
    TitleThrottle throttle(log);
    throttle.SetInterval(c.interval);
    for (const Step& s : c.steps) {
      if (s.state)
        throttle.ShowState(QString::fromUtf8(s.state));
      else
        throttle.ShowProgress({false, s.received, 100, 0});
    }
    EXPECT_EQ(log.titles, c.atOnce);
    // The condition never holds, so this pumps the event loop for the full three intervals plus 20
    // ms: 620 ms for 200 ms and 20 ms for no interval.
    PumpUntil([] { return false; }, static_cast<int>(3 * c.interval.count() + 20));
    EXPECT_EQ(log.titles, c.afterTheInterval);
    // shown() must count only the titles that reached the hook, so progress dropped in favour of a
    // change of state is not counted.
    EXPECT_EQ(throttle.shown(), static_cast<long long>(log.titles.size()));
  }
}

TEST(TitleThrottle, ProgressWithoutATextShowsNothing) {
  TitleLog log;
  TitleThrottle throttle(log);
  // Nothing reaches the hook here, and shown() stays at zero.
  throttle.ShowProgress({false, 5, 0, 0});  // an offer whose size was not a number
  EXPECT_TRUE(log.titles.empty());
  EXPECT_EQ(throttle.shown(), 0);
}

}  // namespace
