#pragma once
// The current local date and time. Injected so that waits can be tested without sleeping.

#include <chrono>

class Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point Now() = 0;
};

class SystemClock final : public Clock {
 public:
  time_point Now() override { return std::chrono::system_clock::now(); }
};
