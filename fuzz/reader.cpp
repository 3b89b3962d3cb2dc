// The connection's bytes, cut into reads wherever the input says, with the queue drained
// early or late: the records and their fields must be those of one cut of the whole stream,
// in order, with messages pushed by the client in their place among them.

#include "net/reader.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "net/inbound_queue.h"

namespace {

// Pops one message, without the empty element a pop adds.
bool PopMessage(InboundQueue& queue, ComType& fields) {
  if (!queue.QueuePop(fields)) return false;
  FUZZ_CHECK(!fields.empty() && fields.back().empty());
  fields.pop_back();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::size_t maxRecord = in.ConsumeIntegralInRange<std::size_t>(1, 300);
  const bool popEachRead = in.ConsumeBool();
  // Read lengths, used in turn; 0 is an empty read.
  std::vector<std::uint8_t> plan = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(1, 24));
  const std::uint8_t pushEvery = in.ConsumeIntegral<std::uint8_t>();
  const std::string stream = in.ConsumeRemainingBytesAsString();
  // A plan of empty reads alone would never get through the stream.
  if (std::all_of(plan.begin(), plan.end(), [](std::uint8_t b) { return b == 0; }))
    plan.push_back(0xff);

  InboundQueue queue;
  RecordReader reader(queue, maxRecord);
  queue.SetQueueRefill([&reader] { reader.Refill(); });

  // What a cut of the stream gives, read by read.
  std::deque<ComType> expected;
  std::string tail;
  std::size_t pos = 0, turn = 0, localPushes = 0;
  std::vector<ComType> got;

  while (pos < stream.size()) {
    const std::size_t len = std::min<std::size_t>(plan[turn % plan.size()], stream.size() - pos);
    const std::string piece = stream.substr(pos, len);
    pos += len;
    ++turn;

    tail += piece;
    for (std::size_t end; (end = tail.find(kRecordEnd)) != std::string::npos;) {
      if (end > 0) {
        ComType fields;
        SplitFields(tail.substr(0, end), fields);
        expected.push_back(fields);
      }
      tail.erase(0, end + 1);
    }
    bool fits = true;
    if (tail.size() > maxRecord) {
      tail.clear();
      fits = false;
    }

    FUZZ_CHECK(reader.Feed(piece) == fits);
    FUZZ_CHECK(reader.tailSize() == tail.size());

    if (pushEvery && turn % pushEvery == 0) {
      // A message the client queues for itself goes behind everything received so far.
      ComType local{"\x01local", std::to_string(localPushes++)};
      reader.Push(local);
      expected.push_back(local);
    }
    if (popEachRead) {
      ComType f;
      while (PopMessage(queue, f)) got.push_back(f);
    }
  }
  reader.DropTail();
  FUZZ_CHECK(reader.tailSize() == 0);

  ComType f;
  while (PopMessage(queue, f)) got.push_back(f);
  FUZZ_CHECK(reader.held() == 0);
  FUZZ_CHECK(queue.QueueCount() == 0);
  FUZZ_CHECK(got.size() == expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(got[i] == expected[i]);

  queue.SetQueueRefill(nullptr);
  return 0;
}
