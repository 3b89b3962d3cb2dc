#pragma once
// An exchange with the server that waits for its reply (signing in, entering a room). It is
// driven by events, never by a loop of its own: the link hands it the messages that arrive
// while it waits and the changes of its state, and one deadline ends a wait that runs out.

#include <optional>

#include "net/dispatcher.h"
#include "platform/clock.h"
#include "protocol/codec.h"
#include "session/session.h"

class ReplyExchange {
 public:
  virtual ~ReplyExchange() = default;
  // While true, every message popped is the exchange's: the dispatcher gets none of them, so
  // it cannot take the reply and drop it.
  virtual bool TakesMessages() const = 0;
  // The outcome is known.
  virtual bool Ended() const = 0;
  // When OnDeadline is due; none while nothing is timed.
  virtual std::optional<Clock::time_point> Deadline() const = 0;
  virtual void OnMessage(const ComType& message) = 0;
  // Ends the wait when its deadline has passed by the exchange's clock; else does nothing.
  virtual void OnDeadline() = 0;
  // The link's connection state changed.
  virtual void OnLinkState(LinkState /*state*/) {}
  // Ends the exchange at once (the member has gone).
  virtual void Cancel() = 0;
};

// Pops every waiting message: to `exchange` while it takes them, then to the dispatcher.
void DeliverMessages(ReplyExchange* exchange, InboundQueue& queue, DispatchTargets& targets);
