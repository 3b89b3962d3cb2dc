// Decoding the lists that follow a login: an "RL" of 500 rooms and an "ML" of 5,000
// members with their room names looked up, in rows per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "lists/list_decoders.h"

namespace {

constexpr int kRooms = 500;
constexpr int kMembers = 5000;

std::string RoomPayload() {
  std::string p;
  for (int i = 0; i < kRooms; ++i) {
    const bool topic = i % 3 == 0;
    p += "\xb0\x51\xbd\xd7\xab\xc7 " + std::to_string(i) + "\x03" + std::to_string(1000 + i) +
         "\x03" + (topic ? "2" : "1") +
         "\x03"
         "2002/07/16 08:00:00\x03"
         "2002/08/16 08:00:00\x03" +
         "master" + std::to_string(i) + "\x03" + (i % 10 == 0 ? "pw" : "") + "\x03" +
         std::to_string(i % 40) + "\x0d";
  }
  return p;
}

std::string MemberPayload() {
  std::string p;
  for (int i = 0; i < kMembers; ++i) {
    // Codes in scrambled order, so the sorted view inserts all over the list.
    const int code = (i * 7919) % kMembers;
    p += "m" + std::to_string(code) + "\x03" + std::to_string(i) + "\x03\xa4\x70\xa9\xfa\x03" +
         std::to_string(1000 + (i % (kRooms + 50))) + "\x03" + std::to_string(i % 900) +
         "\x03"
         "10.0." +
         std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + "\x0d";
  }
  return p;
}

void BM_FillRoomLists(benchmark::State& state) {
  const std::string payload = RoomPayload();
  const auto now = std::chrono::system_clock::from_time_t(1026806709);
  RowList general, topic;
  for (auto _ : state) {
    FillRoomLists(general, topic, payload, now);
    benchmark::DoNotOptimize(general.size() + topic.size());
  }
  state.SetItemsProcessed(state.iterations() * kRooms);
}
BENCHMARK(BM_FillRoomLists)->Unit(benchmark::kMicrosecond);

void BM_FillMemberListWithRoomNames(benchmark::State& state) {
  RowList general, topic;
  FillRoomLists(general, topic, RoomPayload(), std::chrono::system_clock::from_time_t(1026806709));
  const std::string payload = MemberPayload();
  RowList members(true);
  for (auto _ : state) {
    FillMemberList(members, payload, &general, &topic);
    benchmark::DoNotOptimize(members.size());
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}
BENCHMARK(BM_FillMemberListWithRoomNames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
