#pragma once
// Drives an exchange the way the link does, on a fake clock: events at given times after the
// start, and the deadline timer ringing whenever a deadline passes before the next event.

#include <chrono>
#include <functional>
#include <vector>

#include "net/exchange.h"
#include "support/fakes.h"

struct ExchangeEvent {
  int atMs;                     // after the start
  std::function<void()> event;  // a message, a change of the link's state, a cancel
};

// Runs the events in order, then lets the deadline ring until the exchange ends; gives the
// time from the start to the end, or -1 when it never ended. Any machine with Deadline(),
// OnDeadline() and Ended() is driven the same way.
template <typename Exchange = ReplyExchange>
int RunExchange(Exchange& exchange, FakeClock& clock, const std::vector<ExchangeEvent>& events) {
  const auto start = clock.Now();
  auto elapsed = [&] {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start).count());
  };
  auto ringUntil = [&](Clock::time_point until) {
    // A timer that rings early changes nothing; one that rings late ends the wait.
    for (auto d = exchange.Deadline(); d && !exchange.Ended() && *d < until;
         d = exchange.Deadline()) {
      clock.Set(*d - std::chrono::milliseconds(1));
      exchange.OnDeadline();
      if (exchange.Ended()) return;
      clock.Set(*d + std::chrono::milliseconds(1));
      exchange.OnDeadline();
    }
  };
  for (const ExchangeEvent& e : events) {
    if (exchange.Ended()) break;
    const auto at = start + std::chrono::milliseconds(e.atMs);
    ringUntil(at);
    if (exchange.Ended()) break;
    clock.Set(at);
    e.event();
  }
  for (int rings = 0; rings < 10 && !exchange.Ended(); ++rings)
    ringUntil(clock.Now() + std::chrono::hours(1));
  return exchange.Ended() ? elapsed() : -1;
}
