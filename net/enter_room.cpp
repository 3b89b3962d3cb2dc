/*
 * Start sends "RE" with the IDs and, if present, the answer, then waits kEnterRoomWait. While it
 * waits, OnMessage keeps the latest message, and an "RE" reply makes Decide run at once.
 * OnDeadline runs Decide once the deadline has passed. Decide maps the last message taken to an
 * outcome. Finish stops the wait and, when a "DI" was taken, requeues it for the dispatcher.
 * EnterRoomText maps each kind to the text shown.
 */
#include "net/enter_room.h"

const char* EnterRoomText(EnterRoomOutcome::Kind kind) {
  switch (kind) {
    case EnterRoomOutcome::MissingIds:
      return "Miss User ID or Room ID!";
    case EnterRoomOutcome::ServerOffLine:
      return "Server Off Line!";
    case EnterRoomOutcome::WrongPassword:
      return "密碼錯誤!";
    case EnterRoomOutcome::Error:
      return "Enter Room Error!";
    case EnterRoomOutcome::Entered:
    case EnterRoomOutcome::Left:
      break;
  }
  // Also reached for a value outside the enum.
  return "";
}

void EnterRoomExchange::Start(const std::string& userId, const std::string& roomId,
                              const std::optional<std::string>& answer) {
  // waiting_ stays false here, so Deadline is empty and no message is taken.
  if (userId.empty() || roomId.empty() || !link_.IsActive()) {
    ended_ = true;
    outcome_.kind = EnterRoomOutcome::MissingIds;
    return;
  }
  waiting_ = true;
  link_.Send(answer ? JoinOutbound({"RE", userId, roomId, *answer})
                    : JoinOutbound({"RE", userId, roomId}));
  deadline_ = clock_.Now() + kEnterRoomWait;
}

std::optional<Clock::time_point> EnterRoomExchange::Deadline() const {
  if (!waiting_) return std::nullopt;
  return deadline_;
}

void EnterRoomExchange::OnMessage(const ComType& message) {
  if (!waiting_) return;
  last_ = message;
  // last_ is overwritten by any later message, so ServerOffLine needs "DI" to be the last one
  // taken.
  if (!message.empty() && message[0] == "DI") disconnectTaken_ = true;
  if (!message.empty() && message[0] == "RE") Decide();
}

void EnterRoomExchange::OnDeadline() {
  // Only strictly after the deadline: a call at exactly the deadline does nothing.
  if (waiting_ && clock_.Now() > deadline_) Decide();
}

void EnterRoomExchange::Cancel() {
  // A Cancel after the end does nothing. Before it, Finish still requeues a "DI" taken.
  if (!ended_) Finish(EnterRoomOutcome::Left);
}

void EnterRoomExchange::Decide() {
  const ComType& m = last_;
  if (m.size() >= 2 && m[0] == "RE" && m[1] == "OK") return Finish(EnterRoomOutcome::Entered);
  if (!m.empty() && m[0] == "DI") return Finish(EnterRoomOutcome::ServerOffLine);
  // A popped message ends in one empty element: a reason is a non-empty field 2.
  if (m.size() >= 3 && m[0] == "RE" && m[1] == "NO" && !m[2].empty())
    return Finish(EnterRoomOutcome::WrongPassword);
  // This also covers an empty last_ (nothing arrived before the deadline) and {"RE","NO",""}, a
  // refusal whose reason field is empty.
  Finish(EnterRoomOutcome::Error);
}

void EnterRoomExchange::Finish(EnterRoomOutcome::Kind kind) {
  waiting_ = false;
  ended_ = true;
  outcome_.kind = kind;
  // Requeued only after ended_ is set, so the "DI" is left for the dispatcher.
  if (disconnectTaken_) link_.Requeue({"DI"});
}

void RequestEnterRoom(EnterRoomExchange& exchange, const std::string& userId,
                      const std::string& roomId, const std::optional<std::string>& answer) {
  exchange.Start(userId, roomId, answer);
}
