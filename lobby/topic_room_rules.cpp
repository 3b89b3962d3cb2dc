/*
 * Reads topic-room rows by fixed cell positions and builds the outbound create, modify and delete
 * texts with JoinOutbound. A row's last cell is the lobby's status, so ServerCells drops it before
 * any length check.
 */
#include "lobby/topic_room_rules.h"

#include "protocol/codec.h"

namespace {

// Cell positions in a topic-room row; cell 2 is not read here.
enum Cell : std::size_t {
  KName = 0,
  KId = 1,
  KOpens = 3,
  KCloses = 4,
  KInitiator = 5,
  KPassword = 6
};

// The cells the server sent: all but the status cell the lobby appends.
std::size_t ServerCells(const Row& row) { return row.empty() ? 0 : row.size() - 1; }

// substr clamps count to the cell's end, and a start past the end yields an empty text. For
// "2002/07/16 08:00" the date is cut from 0 and the time from 11, while a 10-character cell gives
// an empty time.
std::string Cut(const std::string& cell, std::size_t from, std::size_t count) {
  return from < cell.size() ? cell.substr(from, count) : std::string();
}

}  // namespace

std::optional<RoomEdit> RoomEditFromRow(const Row& row) {
  // Needs seven server cells, so a row of eight or more cells once the status is counted.
  if (ServerCells(row) <= KPassword) return std::nullopt;
  RoomEdit e;
  e.id = row[KId];
  e.name = row[KName];
  e.openDate = Cut(row[KOpens], 0, 10);
  e.openTime = Cut(row[KOpens], 11, 5);
  e.closeDate = Cut(row[KCloses], 0, 10);
  e.closeTime = Cut(row[KCloses], 11, 5);
  e.password = row[KPassword];
  e.initiator = row[KInitiator];
  return e;
}

std::optional<RoomDelete> RoomDeleteFromRow(const Row& row, bool needsInitiator) {
  // Without the initiator only the name and ID must exist, so two server cells suffice; with it,
  // six are needed.
  if (ServerCells(row) <= (needsInitiator ? KInitiator : KId)) return std::nullopt;
  return RoomDelete{row[KId], row[KName], needsInitiator ? row[KInitiator] : std::string()};
}

std::string CreateRoomMessage(const std::string& userId, const std::string& name,
                              const std::string& openStamp, const std::string& closeStamp,
                              const std::string& password) {
  return JoinOutbound({"CR", userId, name, openStamp, closeStamp, password});
}

std::string ModifyRoomMessage(const std::string& roomId, const std::string& userId,
                              const std::string& name, const std::string& openStamp,
                              const std::string& closeStamp, const std::string& password) {
  return JoinOutbound({"ER", roomId, userId, name, openStamp, closeStamp, password});
}

std::string ShortModifyRoomMessage(const std::string& roomId, const std::string& userId) {
  return JoinOutbound({"ER", roomId, userId, ""});
}

std::string DeleteRoomMessage(const std::string& roomId, const std::string& userId) {
  return JoinOutbound({"DR", roomId, userId});
}

std::string DeleteQuestion(const std::string& nameUtf8) {
  return "確定要刪除<" + nameUtf8 + ">討論室嗎?";
}
