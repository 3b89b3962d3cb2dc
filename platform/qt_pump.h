#pragma once

#include <QTimer>

#include "platform/pump.h"

// Runs the Qt event loop in steps; a wait sleeps in the event dispatcher, not in a spin.
class QtPump final : public Pump {
 public:
  QtPump();
  void RunPending() override;
  void WaitForEvents(std::optional<time_point> wakeBy) override;

 private:
  // One wake-up timer for every wait: a transfer waits once per block.
  QTimer wake_;
};
