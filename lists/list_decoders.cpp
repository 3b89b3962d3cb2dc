#include "lists/list_decoders.h"

#include <string_view>
#include <unordered_map>

#include "protocol/codec.h"

namespace {

// Byte order with unsigned bytes, a prefix first: the order of the timestamp texts.
bool LaterThan(const std::string& a, const std::string& b) {
  return std::string_view(a).compare(b) > 0;  // char_traits<char> compares as unsigned char
}

std::string RoomStatus(const std::string& type, const Row& row, const std::string& nowText) {
  if (type != kTopicRoomType) return {};
  // A topic room without an opening time has nothing to wait for.
  if (row.size() <= room_row::kOpens) return kStatusOpen;
  return LaterThan(row[room_row::kOpens], nowText) ? kStatusNotOpen : kStatusOpen;
}

// Calls `each` with every non-empty row of a payload.
template <typename Each>
void ForEachRow(const std::string& payload, Each each) {
  int position = 1;
  std::string row;
  while (NextToken(payload, kRowSep, position, row))
    if (!row.empty()) each(row);
}

Row SplitCells(const std::string& row) {
  Row cells;
  int position = 1;
  std::string cell;
  while (NextToken(row, kCellSep, position, cell)) cells.push_back(cell);
  return cells;
}

// Room ID to room name over both room views, built once per member list: general rooms
// first, then topic rooms, so that the last row with an ID wins and a topic room beats a
// general room with the same ID.
std::unordered_map<std::string_view, const std::string*> RoomNames(const RowList* general,
                                                                   const RowList* topic) {
  std::unordered_map<std::string_view, const std::string*> names;
  for (const RowList* view : {general, topic}) {
    if (!view) continue;
    for (std::size_t i = 0; i < view->size(); ++i) {
      const Row& room = view->row(i);
      if (room.size() > room_row::kId) names[room[room_row::kId]] = &room[room_row::kName];
    }
  }
  return names;
}

}  // namespace

void FillRoomLists(RowList& general, RowList& topic, const std::string& payload,
                   std::chrono::system_clock::time_point now) {
  const std::string nowText = FormatTimestamp(now);
  RowListUpdate generalUpdate(general);
  RowListUpdate topicUpdate(topic);
  general.Clear();
  topic.Clear();
  ForEachRow(payload, [&](const std::string& text) {
    Row cells = SplitCells(text);
    const std::string type =
        cells.size() > room_row::kType ? cells[room_row::kType] : std::string();
    RowList& view = type == kTopicRoomType ? topic : general;
    const std::size_t at = view.AppendRow(cells[0]);
    for (std::size_t i = 1; i < cells.size(); ++i) view.AppendCell(at, cells[i]);
    view.AppendCell(at, RoomStatus(type, cells, nowText));
  });
}

void FillMemberList(RowList& view, const std::string& payload, const RowList* lobbyGeneral,
                    const RowList* lobbyTopic) {
  const bool lookUp = lobbyGeneral || lobbyTopic;
  const auto roomNames = RoomNames(lobbyGeneral, lobbyTopic);
  RowListUpdate update(view);
  view.Clear();
  ForEachRow(payload, [&](const std::string& text) {
    Row cells = SplitCells(text);
    const std::size_t at = view.AppendRow(cells[0]);
    for (std::size_t i = 1; i < cells.size(); ++i) {
      if (i == member_row::kRoom && lookUp) {
        const auto name = roomNames.find(cells[i]);
        view.AppendCell(at, name != roomNames.end() ? *name->second : std::string());
      } else {
        view.AppendCell(at, cells[i]);
      }
    }
  });
}
