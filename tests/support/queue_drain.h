#pragma once
// The inbound queue is process-wide; tests start from an empty one.

#include "net/inbound_queue.h"

inline std::vector<ComType> DrainQueue() {
  std::vector<ComType> all;
  ComType m;
  while (QueuePop(m)) all.push_back(m);
  return all;
}
