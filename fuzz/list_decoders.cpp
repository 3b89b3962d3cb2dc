// Room and member payloads as the server might send them, well formed or not: every
// non-empty row becomes exactly one row of the right view with its cells as sent, topic
// rooms get a status, and a member's room is the name of a room that has that ID.

#include "lists/list_decoders.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "protocol/codec.h"

namespace {

// Pieces between separators; a separator at the very end opens no further piece.
std::vector<std::string> Pieces(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<Row> RowsOf(const std::string& payload) {
  std::vector<Row> rows;
  for (const std::string& r : Pieces(payload, kRowSep))
    if (!r.empty()) rows.push_back(Pieces(r, kCellSep));
  return rows;
}

// A sorted view keeps rows of equal captions in arrival order.
void Arrange(std::vector<Row>& rows, bool sorted) {
  if (sorted)
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a[0] < b[0]; });
}

std::vector<Row> RowsIn(const RowList& list) {
  std::vector<Row> rows;
  for (std::size_t i = 0; i < list.size(); ++i) rows.push_back(list.row(i));
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool sorted = in.ConsumeBool();
  const auto now = std::chrono::system_clock::time_point(
      std::chrono::seconds(in.ConsumeIntegralInRange<std::int64_t>(0, 4102444800)));
  const std::string rooms = in.ConsumeRandomLengthString(4096);
  const std::string members = in.ConsumeRemainingBytesAsString();

  RowList general(sorted), topic(sorted);
  // Rows left from an earlier decode must go.
  general.AppendRow("stale");
  topic.AppendRow("stale");
  FillRoomLists(general, topic, rooms, now);

  std::vector<Row> wantGeneral, wantTopic;
  for (const Row& r : RowsOf(rooms)) {
    (r.size() > room_row::kType && r[room_row::kType] == kTopicRoomType ? wantTopic : wantGeneral)
        .push_back(r);
  }
  Arrange(wantGeneral, sorted);
  Arrange(wantTopic, sorted);
  std::vector<Row> gotGeneral = RowsIn(general), gotTopic = RowsIn(topic);
  FUZZ_CHECK(gotGeneral.size() == wantGeneral.size());
  FUZZ_CHECK(gotTopic.size() == wantTopic.size());
  for (std::size_t i = 0; i < gotGeneral.size(); ++i) {
    FUZZ_CHECK(gotGeneral[i].back().empty());
    gotGeneral[i].pop_back();
    FUZZ_CHECK(gotGeneral[i] == wantGeneral[i]);
  }
  for (std::size_t i = 0; i < gotTopic.size(); ++i) {
    const std::string status = gotTopic[i].back();
    FUZZ_CHECK(status == kStatusOpen || status == kStatusNotOpen);
    gotTopic[i].pop_back();
    FUZZ_CHECK(gotTopic[i] == wantTopic[i]);
  }

  // Members as sent, then with their room looked up in the lobby's views.
  RowList plain(sorted), named(sorted);
  FillMemberList(plain, members, nullptr, nullptr);
  FillMemberList(named, members, &general, &topic);
  std::vector<Row> wantMembers = RowsOf(members);
  Arrange(wantMembers, sorted);
  FUZZ_CHECK(plain.size() == wantMembers.size());
  FUZZ_CHECK(named.size() == wantMembers.size());
  for (std::size_t i = 0; i < wantMembers.size(); ++i) {
    FUZZ_CHECK(plain.row(i) == wantMembers[i]);
    const Row& got = named.row(i);
    FUZZ_CHECK(got.size() == wantMembers[i].size());
    for (std::size_t c = 0; c < got.size(); ++c) {
      if (c != member_row::kRoom) {
        FUZZ_CHECK(got[c] == wantMembers[i][c]);
        continue;
      }
      // The last room with that ID, topic rooms after general ones; empty when none has it.
      std::string want;
      for (const RowList* view : {&general, &topic})
        for (std::size_t r = 0; r < view->size(); ++r)
          if (view->row(r).size() > room_row::kId &&
              view->row(r)[room_row::kId] == wantMembers[i][c])
            want = view->row(r)[room_row::kName];
      FUZZ_CHECK(got[c] == want);
    }
  }
  return 0;
}
