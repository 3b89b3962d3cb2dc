// 100,000 chat lines through the inbound queue into the message list: lines per second,
// and heap bytes the list holds per line.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "net/inbound_queue.h"
#include "room/message_list.h"

namespace {
std::atomic<long long> liveBytes{0};
}

// Counts live heap bytes so the list's footprint can be reported per line.
void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  liveBytes += static_cast<long long>(n);
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  liveBytes -= static_cast<long long>(*reinterpret_cast<std::size_t*>(base));
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr int kLines = 100000;

ComType ChatMessage(int i) {
  // A typical line: 16-digit ID, member code, room, colour, emoticon, text; every tenth
  // carries a few lines of code.
  std::string id = "20020716" + std::to_string(100000 + i % 100000) + "00";
  return {"ME",
          id,
          "member" + std::to_string(i % 50),
          "7",
          "255",
          std::to_string(i % 20),
          "\xA7\x41\xA6\x6E, this is chat line " + std::to_string(i),
          i % 10 == 0 ? "int main() {\r\n  return 0;\r\n}\r\n" : ""};
}

void BM_PopInsertChatLines(benchmark::State& state) {
  std::vector<ComType> messages;
  for (int i = 0; i < kLines; ++i) messages.push_back(ChatMessage(i));
  double bytesPerLine = 0;
  for (auto _ : state) {
    const long long before = liveBytes;
    auto* list = new MessageList;
    InboundQueue queue;
    std::size_t next = 0;
    while (next < messages.size()) {
      while (next < messages.size() && queue.QueuePush(messages[next]))
        ++next;                                              // the reader's side
      while (std::optional<Message> m = queue.PopMessage())  // the dispatcher's
        InsertChatLine(*list, m->lineId(), m->sender(), m->roomId(), m->colour(), m->emoticon(),
                       m->text(), m->attachedCode());
    }
    bytesPerLine = static_cast<double>(liveBytes - before) / kLines;
    benchmark::DoNotOptimize(list->size());
    state.PauseTiming();
    delete list;
    state.ResumeTiming();
  }
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(kLines) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["bytes_per_line"] = bytesPerLine;
}
BENCHMARK(BM_PopInsertChatLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
