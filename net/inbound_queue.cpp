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

bool QueuePop(ComType& fields) {
  if (head == tail) return false;
  std::string text = std::move(slots[head]);
  slots[head].clear();
  head = (head + 1) % kQueueSlots;
  SplitFields(text, fields);
  if (refillHook) refillHook();
  return true;
}

int QueueCount() { return (tail - head + kQueueSlots) % kQueueSlots; }

void SetQueueRefill(std::function<void()> refill) { refillHook = std::move(refill); }
