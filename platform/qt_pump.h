#pragma once

#include "platform/pump.h"

// Runs the Qt event loop in steps; a wait sleeps in the event dispatcher, not in a spin.
class QtPump final : public Pump {
 public:
  void RunPending() override;
  void WaitForEvents(std::optional<time_point> wakeBy) override;
};
