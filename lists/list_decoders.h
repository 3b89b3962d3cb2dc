#pragma once
// Decoding of the server's list payloads ("RL", "ML", "RM") into the views' rows:
// rows split at #13, cells at #3, every decode replacing its views whole.

#include <chrono>
#include <string>

#include "lists/rows.h"

// Cells of a room row. The server sends 0..7; the status follows the last cell sent
// (cell 8 unless the server sent extra cells).
namespace room_row {
inline constexpr std::size_t kName = 0;
inline constexpr std::size_t kId = 1;
inline constexpr std::size_t kType = 2;
inline constexpr std::size_t kOpens = 3;
inline constexpr std::size_t kCloses = 4;
inline constexpr std::size_t kMaster = 5;
inline constexpr std::size_t kPassword = 6;
inline constexpr std::size_t kMembers = 7;
inline constexpr std::size_t kStatus = 8;
}  // namespace room_row

// Cells of a member row, as the server sends them.
namespace member_row {
inline constexpr std::size_t kCode = 0;
inline constexpr std::size_t kId = 1;
inline constexpr std::size_t kName = 2;
inline constexpr std::size_t kRoom = 3;
inline constexpr std::size_t kScore = 4;
inline constexpr std::size_t kAddress = 5;
}  // namespace member_row

inline const std::string kTopicRoomType = "2";
inline const std::string kStatusNotOpen = "\xa5\xbc\xb6\x7d";  // "未開" in Big5
inline const std::string kStatusOpen = "OK";

// Empties both views, then appends each room of the payload to the topic view (type
// exactly "2") or the general view, in payload order, with its status cell: "未開" for a
// topic room whose opening time is later than `now`, otherwise "OK"; empty for a general room.
void FillRoomLists(RowList& general, RowList& topic, const std::string& payload,
                   std::chrono::system_clock::time_point now);

// Empties the view, then adds each member. With the lobby's room views given, cell 3
// (the room ID) becomes the name of the last room row with that ID, or empty when
// none has it; without them it stays as sent.
void FillMemberList(RowList& view, const std::string& payload, const RowList* lobbyGeneral,
                    const RowList* lobbyTopic);
