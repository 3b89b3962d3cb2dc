// Throughput of received chat lines: bytes -> records -> fields -> queue -> consumer,
// beside a memchr-only cut of the same bytes as the ceiling.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "net/inbound_queue.h"
#include "net/reader.h"

namespace {

std::string MakeStream(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) {
    s += "ME\x02"
         "2026121504013" +
         std::to_string(i % 10) +
         "\x02"
         "member" +
         std::to_string(i % 50) +
         "\x02"
         "7\x02"
         "255\x02"
         "3\x02" +
         "a line of chat text of a typical length, with some words in it\x02\x04";
  }
  return s;
}

void BM_ReadCutSplitQueue(benchmark::State& state) {
  const std::string stream = MakeStream(2000);
  const std::size_t readSize = static_cast<std::size_t>(state.range(0));
  InboundQueue queue;
  RecordReader reader(queue);
  queue.SetQueueRefill([&] { reader.Refill(); });
  ComType m;
  for (auto _ : state) {
    for (std::size_t off = 0; off < stream.size(); off += readSize) {
      reader.Feed(std::string_view(stream).substr(off, readSize));
      while (queue.QueuePop(m)) benchmark::DoNotOptimize(m.data());
    }
  }
  queue.SetQueueRefill(nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_ReadCutSplitQueue)->Arg(1460)->Arg(65536);

void BM_MemchrCeiling(benchmark::State& state) {
  const std::string stream = MakeStream(2000);
  for (auto _ : state) {
    std::size_t records = 0;
    const char* p = stream.data();
    const char* end = p + stream.size();
    while (const void* hit = std::memchr(p, '\x04', static_cast<std::size_t>(end - p))) {
      p = static_cast<const char*>(hit) + 1;
      ++records;
    }
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_MemchrCeiling);

}  // namespace

BENCHMARK_MAIN();
