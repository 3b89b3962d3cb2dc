#pragma once
// "Let pending window messages run" for the wait loops. Implementations must not spin:
// when nothing is pending they sleep until the next event or the wake-up time.

#include <chrono>
#include <optional>

class Pump {
 public:
  using time_point = std::chrono::system_clock::time_point;
  virtual ~Pump() = default;
  // Runs what is pending and returns; never blocks.
  virtual void RunPending() = 0;
  // Runs what is pending; when nothing was, waits for the next event, but not past wakeBy
  // (by the wall clock) when one is given.
  virtual void WaitForEvents(std::optional<time_point> wakeBy) = 0;
};
