/*
 * Checks that joined lists put separators only between cells and between rows, never at the ends.
 * It also checks that the member and room decoders split such a payload back into exactly the rows
 * that were joined.
 */
#include "protocol/list_join.h"

#include <gtest/gtest.h>

#include "lists/list_decoders.h"

namespace {

// Builds a list payload as the decoders expect it: each row's cells are joined first, then the
// joined rows are joined.
std::string Payload(const std::vector<Row>& rows) {
  std::vector<std::string> joined;
  for (const Row& cells : rows) joined.push_back(JoinCells(cells));
  return JoinRows(joined);
}

std::vector<Row> Rows(const RowList& list) {
  std::vector<Row> out;
  for (std::size_t i = 0; i < list.size(); ++i) out.push_back(list.row(i));
  return out;
}

TEST(ListJoin, SeparatorsOnlyBetweenCellsAndRows) {
  EXPECT_EQ(JoinCells({}), "");
  EXPECT_EQ(JoinCells({""}), "");
  EXPECT_EQ(JoinCells({"a", "", "b"}),
            "a\x03\x03"
            "b");
  EXPECT_EQ(JoinRows({}), "");
  EXPECT_EQ(JoinRows({"a\x03"
                      "b",
                      "c"}),
            "a\x03"
            "b\x0d"
            "c");
  EXPECT_EQ(Payload({{"a", ""}, {"b"}}),
            "a\x03\x0d"
            "b");
}

// What the server joins, the lobby reads back cell for cell, empty cells inside a row and
// Big5 bytes included.
TEST(ListJoin, DecodersReadBackWhatIsJoined) {
  const std::vector<Row> members = {
      {"amy", "1", "\xa7\x41\xa6\x6e", "", "30", "127.0.0.1"},
      {"bob", "2", "Bob", "17", "0", "::1"},
  };
  RowList memberView;
  // The member decoder takes the rows unchanged, with the Big5 name and the empty fourth cell kept
  // in place.
  FillMemberList(memberView, Payload(members), nullptr, nullptr);
  EXPECT_EQ(Rows(memberView), members);

  const std::vector<Row> rooms = {
      {"Lounge", "1", "1", "", "", "", "", "3"},
      {"Qt", "17", "2", "2001/01/01 00:00:00", "2099/12/31 23:59:00", "amy", "pw", "0"},
  };
  RowList general, topic;
  // Room rows are split between the general and topic lists. "Lounge" goes to the general list and
  // "Qt" to the topic list, whose 2001 opening and 2099 closing frame the present time.
  FillRoomLists(general, topic, Payload(rooms), std::chrono::system_clock::now());
  // Each decoded room row gains one extra status cell: empty for the general room and kStatusOpen
  // for the open topic room.
  Row lounge = rooms[0], qt = rooms[1];
  lounge.push_back("");
  qt.push_back(kStatusOpen);
  EXPECT_EQ(Rows(general), std::vector<Row>{lounge});
  EXPECT_EQ(Rows(topic), std::vector<Row>{qt});
}

}  // namespace
