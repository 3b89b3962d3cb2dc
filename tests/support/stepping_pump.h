#pragma once
// Real events, and every wait moves a fake clock one second on, so that time limits of
// seconds pass at once while sockets really connect. A wait that would never end is given
// up after many steps (and says so), so that the test fails instead of hanging.

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <functional>

#include "platform/pump.h"
#include "session/session.h"
#include "support/fakes.h"

class SteppingPump final : public Pump {
 public:
  explicit SteppingPump(FakeClock& clock) : clock_(clock) {}
  void RunPending() override { Step(); }
  void WaitForEvents(std::optional<time_point>) override { Step(); }
  std::function<void(int step)> hook;  // runs before the step's events
  Session* session = nullptr;          // its connection attempt fails when the pump gives up
  int steps = 0;
  bool gaveUp = false;

 private:
  void Step() {
    if (hook) hook(steps);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
    clock_.Advance(std::chrono::seconds(1));
    if (++steps > 200 && !gaveUp) {
      gaveUp = true;
      if (session) session->linkState = LinkState::Error;
    }
  }
  FakeClock& clock_;
};
