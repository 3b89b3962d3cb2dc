/*
 * Feed cuts bytes into records at kRecordEnd, splits each into fields and pushes them to the
 * queue. A record not yet ended is kept in tail_ across calls. Records the full queue refuses are
 * held in order, and Refill moves them in as pops free slots.
 */
#include "net/reader.h"

#include <cstring>

#include "net/inbound_queue.h"

bool RecordReader::Feed(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const void* hit = std::memchr(bytes.data() + pos, kRecordEnd, bytes.size() - pos);
    if (!hit) break;
    std::size_t end = static_cast<const char*>(hit) - bytes.data();
    // With nothing pending, the record is pushed straight from the input without copying.
    if (tail_.empty()) {
      PushRecord(bytes.substr(pos, end - pos));
    } else {
      tail_.append(bytes.data() + pos, end - pos);
      PushRecord(tail_);
      tail_.clear();
    }
    pos = end + 1;
  }
  tail_.append(bytes.data() + pos, bytes.size() - pos);
  // An unended record over maxRecord_ is dropped, its memory released, and false returned.
  if (tail_.size() > maxRecord_) {
    tail_.clear();
    tail_.shrink_to_fit();
    return false;
  }
  return true;
}

void RecordReader::PushRecord(std::string_view record) {
  // Two record ends in a row give an empty record, which is skipped.
  if (record.empty()) return;
  ComType fields;
  SplitFields(std::string(record), fields);
  Push(fields);
}

void RecordReader::Push(const ComType& fields) {
  // Once anything is held, new records go behind it even if the queue has room, keeping arrival
  // order.
  if (held_.empty() && queue_.QueuePush(fields)) return;
  held_.push_back(fields);
}

// Stops at the first held record that does not fit.
void RecordReader::Refill() {
  while (!held_.empty() && queue_.QueuePush(held_.front())) held_.pop_front();
}
