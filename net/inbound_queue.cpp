#include "net/inbound_queue.h"

#include <array>
#include <string>
#include <utility>

namespace {
std::array<std::string, kQueueSlots> slots;
int head = 0;
int tail = 0;
std::function<void()> refillHook;
}  // namespace

bool QueuePush(const ComType& fields) {
  if ((tail + 1) % kQueueSlots == head) return false;
  slots[tail] = JoinFields(fields);
  tail = (tail + 1) % kQueueSlots;
  return true;
}

namespace {

// The oldest slot's text, taken out of the ring.
std::optional<std::string> TakeSlot() {
  if (head == tail) return std::nullopt;
  std::string text = std::move(slots[head]);
  slots[head].clear();
  head = (head + 1) % kQueueSlots;
  return text;
}

}  // namespace

bool QueuePop(ComType& fields) {
  std::optional<std::string> text = TakeSlot();
  if (!text) return false;
  SplitFields(*text, fields);
  if (refillHook) refillHook();
  return true;
}

std::optional<Message> PopMessage() {
  std::optional<std::string> text = TakeSlot();
  if (!text) return std::nullopt;
  Message message = Message::FromSlot(*text);
  if (refillHook) refillHook();
  return message;
}

int QueueCount() { return (tail - head + kQueueSlots) % kQueueSlots; }

void SetQueueRefill(std::function<void()> refill) { refillHook = std::move(refill); }
