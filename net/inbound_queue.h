#pragma once
// InboundQueue: the ring of 100 slots (99 usable) that every message a server link receives
// passes; the link owns it. Slots hold the JoinFields form; QueuePop gives the fields
// followed by one empty element, PopMessage the fields as they were pushed.

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "net/message.h"
#include "protocol/codec.h"

inline constexpr int kQueueSlots = 100;

class InboundQueue {
 public:
  InboundQueue() = default;
  InboundQueue(const InboundQueue&) = delete;
  InboundQueue& operator=(const InboundQueue&) = delete;

  // False when 99 messages wait: the message is not stored.
  bool QueuePush(const ComType& fields);

  // False when empty: the fields are left as they were.
  bool QueuePop(ComType& fields);

  // The oldest message as it was pushed, or nothing when the queue is empty.
  std::optional<Message> PopMessage();

  // Number of messages waiting.
  int QueueCount() const;

  // Called after every successful pop, so a producer holding records back can refill.
  void SetQueueRefill(std::function<void()> refill) { refill_ = std::move(refill); }

 private:
  // The oldest slot's text, taken out of the ring.
  std::optional<std::string> TakeSlot();

  std::array<std::string, kQueueSlots> slots_;
  int head_ = 0;
  int tail_ = 0;
  std::function<void()> refill_;
};
