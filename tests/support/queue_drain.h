#pragma once
// Everything a queue holds, popped.

#include <vector>

#include "net/inbound_queue.h"

inline std::vector<ComType> DrainQueue(InboundQueue& queue) {
  std::vector<ComType> all;
  ComType m;
  while (queue.QueuePop(m)) all.push_back(m);
  return all;
}
