#pragma once
// InboundQueue: the process-wide ring of 100 slots (99 usable) that every received
// message passes. Slots hold the JoinFields form; QueuePop gives the fields followed by
// one empty element, PopMessage the fields as they were pushed.

#include <functional>
#include <optional>

#include "net/message.h"
#include "protocol/codec.h"

inline constexpr int kQueueSlots = 100;

// False when 99 messages wait: the message is not stored.
bool QueuePush(const ComType& fields);

// False when empty: the fields are left as they were.
bool QueuePop(ComType& fields);

// The oldest message as it was pushed, or nothing when the queue is empty.
std::optional<Message> PopMessage();

// Number of messages waiting.
int QueueCount();

// Called after every successful pop, so a producer holding records back can refill.
void SetQueueRefill(std::function<void()> refill);
