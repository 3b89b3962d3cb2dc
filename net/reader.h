#pragma once
// Cuts the bytes of a connection into #4-ended records and queues their fields.
// Bytes after the last #4 wait for the next read, so a record split by TCP stays whole.
// Records the full queue refuses are held, in order, until a pop makes room.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "net/inbound_queue.h"
#include "protocol/codec.h"

class RecordReader {
 public:
  static constexpr std::size_t kDefaultMaxRecord = 16u << 20;

  // Queues into `queue`, which outlives the reader.
  explicit RecordReader(InboundQueue& queue, std::size_t maxRecord = kDefaultMaxRecord)
      : queue_(queue), maxRecord_(maxRecord) {}

  // False when an unterminated record has grown past the limit; the caller must
  // treat the connection as broken. The oversized tail is dropped.
  bool Feed(std::string_view bytes);

  // Queues one message behind any records still held.
  void Push(const ComType& fields);

  // Moves held records into the queue while it has room.
  void Refill();

  // Forgets an unterminated tail (the connection is gone; it can never complete).
  void DropTail() { tail_.clear(); }

  std::size_t held() const { return held_.size(); }
  std::size_t tailSize() const { return tail_.size(); }

 private:
  void PushRecord(std::string_view record);

  InboundQueue& queue_;
  std::size_t maxRecord_;
  std::string tail_;
  std::deque<ComType> held_;
};
