#pragma once
// The platform services a test hands to the code under test (a clock, a pump, dialogs
// that record), made in the one order they depend on: a fixture derives from one of these.

#include <chrono>

#include "platform/services.h"
#include "support/fakes.h"

// Any clock and pump whose constructors take nothing (SystemClock, QtPump, a test's own).
template <typename ClockType, typename PumpType>
struct TestServices {
  ClockType clock;
  PumpType pump;
  RecordingDialogs dialogs;
  Services services{clock, pump, dialogs};
};

// A fake clock that only the pump moves, by `StepMs` each step: waits of seconds pass at once.
template <int StepMs>
struct FakeTimeServices {
  FakeClock clock;
  FakePump pump{clock, std::chrono::milliseconds(StepMs)};
  RecordingDialogs dialogs;
  Services services{clock, pump, dialogs};
};
