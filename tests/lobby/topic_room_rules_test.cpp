/*
 * Checks the pure rules behind topic-room management: who may create or change a room, how a
 * room-list row is read into edit or delete values, and the exact command strings sent. The rows
 * mirror the room list's cell order, so the tests also fix which index holds each value and how
 * short a row may be before it is refused.
 */
#include "lobby/topic_room_rules.h"

#include <gtest/gtest.h>

namespace {

// Creating needs a score of at least 25 or a rank of at least 2. A negative score with rank 2
// still passes.
TEST(TopicRoomRules, CreateNeedsScoreOrRank) {
  struct Case {
    int score, rank;
    bool may;
  } cases[] = {{25, 0, true}, {24, 1, false}, {0, 2, true},
               {-5, 2, true}, {24, 0, false}, {1000, -1, true}};
  for (const auto& c : cases)
    EXPECT_EQ(MayCreateRoom(c.score, c.rank), c.may) << c.score << "/" << c.rank;
}

// Rank 3 or above may change any room. Below that, the user must equal the initiator with ASCII
// case folded, but with no trimming and no prefix match.
TEST(TopicRoomRules, ChangeNeedsRankOrInitiator) {
  struct Case {
    int rank;
    const char* user;
    const char* initiator;
    bool may;
  } cases[] = {
      {3, "amy", "bob", true},
      {7, "amy", "", true},
      {2, "amy", "bob", false},
      {0, "Amy", "aMY", true},
      {0, "amy", " amy", false},
      {0, "amy", "amy2", false},
      // Only ASCII letters fold; bytes above 127 stay as they are.
      {0, "\xa4\x40x", "\xa4\x40X", true},
      {0, "\xe4", "\xc4", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MayChangeRoom(c.rank, c.user, c.initiator), c.may) << c.user << "|" << c.initiator;
}

Row TopicRow() {
  return {"Qt", "17", "2", "2002/07/16 08:00:00", "2002/07/17 22:30:00", "amy", "pw ", "3", "OK"};
}

TEST(TopicRoomRules, ModifyReadsTheRowByPosition) {
  // The date-time cells are cut by position: the ten-character date, then the five-character time
  // after the blank. The password keeps its trailing blank.
  auto e = RoomEditFromRow(TopicRow());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, "17");
  EXPECT_EQ(e->name, "Qt");
  EXPECT_EQ(e->openDate, "2002/07/16");
  EXPECT_EQ(e->openTime, "08:00");
  EXPECT_EQ(e->closeDate, "2002/07/17");
  EXPECT_EQ(e->closeTime, "22:30");
  EXPECT_EQ(e->password, "pw ");

  Row shortCells = TopicRow();
  shortCells[3] = "2002/07/16 8";
  shortCells[4] = "";
  // A cell shorter than those positions gives what is there, down to empty, rather than refusing
  // the row.
  e = RoomEditFromRow(shortCells);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->openTime, "8");
  EXPECT_EQ(e->closeDate, "");
}

TEST(TopicRoomRules, ShortRowsAreRefused) {
  // Seven server cells plus the status are enough for a modify; six are not, even though
  // the status cell then stands where the password would be.
  Row row = TopicRow();
  row.erase(row.begin() + 7);
  EXPECT_TRUE(RoomEditFromRow(row));
  row.erase(row.begin() + 6);
  EXPECT_FALSE(RoomEditFromRow(row));
  // With true, seven cells are still enough because the initiator at index 5 is reached. At six
  // cells that index holds the status, so the row is refused. With false, six cells pass but two
  // or none do not.
  EXPECT_TRUE(RoomDeleteFromRow(row, true));
  row.erase(row.begin() + 5);
  EXPECT_FALSE(RoomDeleteFromRow(row, true));
  EXPECT_TRUE(RoomDeleteFromRow(row, false));
  EXPECT_FALSE(RoomDeleteFromRow({"Qt", "OK"}, false));
  EXPECT_FALSE(RoomDeleteFromRow({}, false));
  EXPECT_EQ(RoomDeleteFromRow(TopicRow(), true)->initiator, "amy");
}

TEST(TopicRoomRules, MessagesAreExactBytes) {
  // Each message is a two-letter command followed by fields joined with \x02. Create keeps the
  // separator after the closing stamp even with an empty password, modify ends with the password,
  // the short modify ends with a separator, and delete has none at the end.
  EXPECT_EQ(CreateRoomMessage("amy", "Qt", "200207160800", "200207172230", ""),
            "CR\x02"
            "amy\x02Qt\x02"
            "200207160800\x02"
            "200207172230\x02");
  EXPECT_EQ(ModifyRoomMessage("17", "amy", "Qt", "200207160800", "200207172230", "pw"),
            "ER\x02"
            "17\x02"
            "amy\x02Qt\x02"
            "200207160800\x02"
            "200207172230\x02pw");
  EXPECT_EQ(ShortModifyRoomMessage("17", "amy"),
            "ER\x02"
            "17\x02"
            "amy\x02");
  EXPECT_EQ(DeleteRoomMessage("17", "amy"),
            "DR\x02"
            "17\x02"
            "amy");
  EXPECT_EQ(DeleteQuestion("Qt"), "確定要刪除<Qt>討論室嗎?");
}

}  // namespace
