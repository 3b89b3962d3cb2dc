// The lobby's checks before entering a room, without a window.
#include "lobby/room_entry.h"

#include <gtest/gtest.h>

#include "lists/list_decoders.h"

namespace {

// Returns the nine cells of a room row in list order: name, id, two date-times, initiator,
// password and status, with other cells between. Only the password and the status vary.
Row RoomCells(const std::string& password, const std::string& status) {
  return {"Name",   "7", "2",   "2002/07/16 08:00:00", "2002/07/17 22:30:00", "amy",
          password, "3", status};
}

TEST(RoomEntry, ShortRowsAreRefusedAndEveryCellIsTakenAtOnce) {
  // Three cells are refused. With ten cells, id, name and password come from their fixed places,
  // but the status is read from the last cell, not index 8.
  EXPECT_FALSE(ReadRoomEntry(Row{"Name", "7", "1"}).has_value());
  Row longer = RoomCells("pw", "x");
  longer.push_back("OK");  // one cell more: the status is the last one sent
  const auto room = ReadRoomEntry(longer);
  ASSERT_TRUE(room.has_value());
  EXPECT_EQ(room->id, "7");
  EXPECT_EQ(room->name, "Name");
  EXPECT_EQ(room->password, "pw");
  EXPECT_EQ(room->status, "OK");
}

// The not-open status marker gives NotOpenYet. Otherwise an empty or blank password means open.
// The stored password is trimmed and its ASCII letters fold case, but the answer is used exactly
// as typed and an empty answer never matches. After a byte above 127, the next byte is compared
// exactly even where it would fold as a letter on its own.
TEST(RoomEntry, StatusAndPasswordDecide) {
  struct Case {
    const char* name;
    std::string password, status, answer;
    EntryCheck check;
    bool accepted;
  } cases[] = {
      {"open, no password", "", "OK", "", EntryCheck::Open, true},
      {"not open yet", "", kStatusNotOpen, "", EntryCheck::NotOpenYet, true},
      {"blanks are no password", "   ", "OK", "", EntryCheck::Open, true},
      {"password, right", "secret", "OK", "secret", EntryCheck::NeedsPassword, true},
      {"letters ignore case", "  secret  ", "OK", "SeCrEt", EntryCheck::NeedsPassword, true},
      {"the answer is not trimmed", "secret", "OK", "secret ", EntryCheck::NeedsPassword, false},
      {"wrong", "secret", "OK", "secreT1", EntryCheck::NeedsPassword, false},
      {"cancelled: an empty answer", "secret", "OK", "", EntryCheck::NeedsPassword, false},
      {"Big5 compares byte for byte", "\xa4\x61", "OK", "\xa4\x41", EntryCheck::NeedsPassword,
       false},
  };
  for (const Case& c : cases) {
    const auto room = ReadRoomEntry(RoomCells(c.password, c.status));
    ASSERT_TRUE(room.has_value()) << c.name;
    EXPECT_EQ(CheckRoomEntry(*room), c.check) << c.name;
    // The answer is checked only for rooms that need a password.
    if (c.check == EntryCheck::NeedsPassword) {
      EXPECT_EQ(PasswordAccepted(c.answer, *room), c.accepted) << c.name;
    }
  }
}

TEST(RoomEntry, TheMarkLeavesTheCheckToTheServer) {
  struct Case {
    std::string password;
    bool server;
  } cases[] = {{"*", true}, {" * ", true}, {"**", false}, {"pw", false}, {"", false}};
  // A password that trims to a single star hands the check to the server, yet the room still
  // counts as NeedsPassword. Two stars, a real word or nothing are not server-checked.
  for (const auto& c : cases) {
    const auto room = ReadRoomEntry(RoomCells(c.password, "OK"));
    ASSERT_TRUE(room.has_value());
    EXPECT_EQ(ServerChecksPassword(*room), c.server) << c.password;
    if (c.server) {
      EXPECT_EQ(CheckRoomEntry(*room), EntryCheck::NeedsPassword) << c.password;
    }
  }
}

}  // namespace
