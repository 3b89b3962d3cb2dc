#pragma once
// Entering a room as a state machine: "RE" sent, then up to 3 seconds for the server's "RE".

#include <chrono>
#include <optional>
#include <string>

#include "net/exchange.h"
#include "net/link.h"
#include "platform/clock.h"

inline constexpr std::chrono::seconds kEnterRoomWait{3};

struct EnterRoomOutcome {
  enum Kind {
    Entered,
    MissingIds,     // no member or room ID, or no link: nothing was sent
    ServerOffLine,  // the last message taken was "DI"
    WrongPassword,  // refused with a reason: the room's password was wrong
    Error,          // refused without one, no answer in time, or anything else
    Left,           // the member left meanwhile: nothing is shown
  };
  Kind kind = Error;
};

// What the member is told; empty for Entered and Left.
const char* EnterRoomText(EnterRoomOutcome::Kind kind);

class EnterRoomExchange final : public ReplyExchange {
 public:
  EnterRoomExchange(Link& link, Clock& clock) : link_(link), clock_(clock) {}

  // Sends "RE" (with `answer`, the member's answer to the room's password in Big5, when the
  // server checks it) and waits; ends at once when an ID is empty or the link is down.
  void Start(const std::string& userId, const std::string& roomId,
             const std::optional<std::string>& answer);

  bool TakesMessages() const override { return waiting_; }
  bool Ended() const override { return ended_; }
  std::optional<Clock::time_point> Deadline() const override;
  // A "DI" taken does not end the wait; the reply does. Other messages are dropped.
  void OnMessage(const ComType& message) override;
  void OnDeadline() override;
  void Cancel() override;

  const EnterRoomOutcome& outcome() const { return outcome_; }

 private:
  // Decides on the last message taken; a disconnect taken goes back to the dispatcher, which
  // closes the lobby wherever it was taken.
  void Finish(EnterRoomOutcome::Kind kind);
  void Decide();

  Link& link_;
  Clock& clock_;
  bool waiting_ = false;
  bool ended_ = false;
  bool disconnectTaken_ = false;
  Clock::time_point deadline_{};
  ComType last_;
  EnterRoomOutcome outcome_;
};

// Entering a room: starts `exchange`, whose outcome arrives when known.
void RequestEnterRoom(EnterRoomExchange& exchange, const std::string& userId,
                      const std::string& roomId,
                      const std::optional<std::string>& answer = std::nullopt);
