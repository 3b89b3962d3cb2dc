#pragma once
// What the lobby checks before it asks the server to let the member into a room: the
// cells it needs, the opening status, and the room's password.

#include <optional>
#include <string>

#include "lists/rows.h"

struct RoomEntry {
  std::string id, name;
  std::string password;  // as the server sent it, untrimmed
  std::string status;    // the last cell the server sent
};

// The cells of a room row, taken at once (a list refilled meanwhile cannot change which
// room is entered); nullopt for a row too short to have a status.
std::optional<RoomEntry> ReadRoomEntry(const Row& row);

enum class EntryCheck {
  NotOpenYet,     // a topic room whose opening time had not come at the last list
  NeedsPassword,  // ask for the password first
  Open,
};
EntryCheck CheckRoomEntry(const RoomEntry& room);

// Whether the list showed the mark in place of the password: the server checks the answer
// then. A server that lists the password itself leaves the check to the client.
bool ServerChecksPassword(const RoomEntry& room);

// The member's answer (Big5) against the room's password: both trimmed of nothing but the
// password, compared with ASCII letters upper-cased. A password of blanks is no password.
bool PasswordAccepted(const std::string& answer, const RoomEntry& room);
