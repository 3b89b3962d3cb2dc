/*
 * Reads the cells a room entry needs from a list row and decides whether the member may go
 * straight in, must wait for the opening, or must give a password. Passwords are compared after
 * TrimControls, with ASCII letters upper-cased.
 */
#include "lobby/room_entry.h"

#include "lists/list_decoders.h"
#include "protocol/ascii_fold.h"
#include "protocol/room_rights.h"

std::optional<RoomEntry> ReadRoomEntry(const Row& row) {
  // A row must reach the status index; the status itself is then read from the row's last cell.
  if (row.size() <= room_row::kStatus) return std::nullopt;
  // The status follows the last cell the server sent: cell 8 unless it sent more.
  return RoomEntry{row[room_row::kId], row[room_row::kName], row[room_row::kPassword], row.back()};
}

EntryCheck CheckRoomEntry(const RoomEntry& room) {
  if (room.status == kStatusNotOpen) return EntryCheck::NotOpenYet;
  if (!TrimControls(room.password).empty()) return EntryCheck::NeedsPassword;
  return EntryCheck::Open;
}

bool PasswordAccepted(const std::string& answer, const RoomEntry& room) {
  return AsciiUpper(answer) == AsciiUpper(TrimControls(room.password));
}

bool ServerChecksPassword(const RoomEntry& room) {
  return TrimControls(room.password) == kRoomPasswordMark;
}
