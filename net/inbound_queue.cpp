/*
 * tail_ is the next slot written and head_ the next slot read; they are equal when the queue is
 * empty. One slot is always left free so that a full ring differs from an empty one. Both pops
 * take text through TakeSlot and then call refill_.
 */
#include "net/inbound_queue.h"

#include <utility>

bool InboundQueue::QueuePush(const ComType& fields) {
  if ((tail_ + 1) % kQueueSlots == head_) return false;
  slots_[tail_] = JoinFields(fields);
  tail_ = (tail_ + 1) % kQueueSlots;
  return true;
}

std::optional<std::string> InboundQueue::TakeSlot() {
  if (head_ == tail_) return std::nullopt;
  std::string text = std::move(slots_[head_]);
  // The moved-from slot is cleared so it holds no stale text.
  slots_[head_].clear();
  head_ = (head_ + 1) % kQueueSlots;
  return text;
}

bool InboundQueue::QueuePop(ComType& fields) {
  std::optional<std::string> text = TakeSlot();
  if (!text) return false;
  SplitFields(*text, fields);
  if (refill_) refill_();
  return true;
}

std::optional<Message> InboundQueue::PopMessage() {
  std::optional<std::string> text = TakeSlot();
  if (!text) return std::nullopt;
  Message message = Message::FromSlot(*text);
  if (refill_) refill_();
  return message;
}

// +kQueueSlots handles wraparound: head 98 and tail 2 give (2-98+100)%100 = 4.
int InboundQueue::QueueCount() const { return (tail_ - head_ + kQueueSlots) % kQueueSlots; }
