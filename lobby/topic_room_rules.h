#pragma once
// Topic rooms in the lobby: who may create, modify and delete them (the server's own rule,
// from protocol/room_rights.h), the values read from a topic-room row and the messages sent
// for them. Standard library only.

#include <optional>
#include <string>

#include "lists/rows.h"
#include "protocol/room_rights.h"

// What the modify button reads from the selected row before the editor opens.
struct RoomEdit {
  std::string id, name, openDate, openTime, closeDate, closeTime, password, initiator;
};

// The row's values, or nullopt when the row lacks a cell that is read. The lobby appends
// the status cell after the server's cells, so that last cell never counts as one of them.
std::optional<RoomEdit> RoomEditFromRow(const Row& row);
// Room name and ID for a delete, plus the initiator when the rank makes it matter.
struct RoomDelete {
  std::string id, name, initiator;
};
std::optional<RoomDelete> RoomDeleteFromRow(const Row& row, bool needsInitiator);

// Outbound texts; fields are the room name, yyyymmddhhnn stamps and the password.
std::string CreateRoomMessage(const std::string& userId, const std::string& name,
                              const std::string& openStamp, const std::string& closeStamp,
                              const std::string& password);
std::string ModifyRoomMessage(const std::string& roomId, const std::string& userId,
                              const std::string& name, const std::string& openStamp,
                              const std::string& closeStamp, const std::string& password);
// Sent right after the full form; ends with #2.
std::string ShortModifyRoomMessage(const std::string& roomId, const std::string& userId);
std::string DeleteRoomMessage(const std::string& roomId, const std::string& userId);

// The question asked before a delete, UTF-8 with the name already converted.
std::string DeleteQuestion(const std::string& nameUtf8);
