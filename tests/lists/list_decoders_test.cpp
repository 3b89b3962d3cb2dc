/*
 * Exercises the decoders that turn a server payload into RowLists. FillRoomLists sends each row
 * whose third cell is exactly "2" to the topic list and every other row to the general list,
 * appending a status cell judged against the instant it is given. FillMemberList replaces a member
 * row's fourth cell, a room ID, with a room name found in those two lists, so the fixtures fill
 * the room lists first. A RowList made with true keeps its comparator's order, while a plain one
 * keeps payload order.
 */
#include "lists/list_decoders.h"

#include <gtest/gtest.h>

#include "protocol/ascii_fold.h"
#include "protocol/codec.h"

namespace {

const std::string kNotOpen = "\xa5\xbc\xb6\x7d";  // "未開" in Big5

// Copies rows in index order so a whole list can be compared with an expected vector in one
// assertion.
std::vector<Row> Rows(const RowList& list) {
  std::vector<Row> out;
  for (std::size_t i = 0; i < list.size(); ++i) out.push_back(list.row(i));
  return out;
}

// Cells joined by #3, rows by #13.
std::string Payload(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& r : rows) {
    for (std::size_t i = 0; i < r.size(); ++i) out += (i ? "\x03" : "") + r[i];
    // The last row gets a separator too, so every payload built here ends in 0x0D, which adds no
    // empty row.
    out += "\x0d";
  }
  return out;
}

struct RoomListsTest : ::testing::Test {
  // A fixed instant keeps the open and not-open verdicts stable; nowText is its formatted text,
  // used for opening cells equal to it or a prefix of it.
  const std::chrono::system_clock::time_point now =
      std::chrono::system_clock::from_time_t(1026806709);
  const std::string nowText = FormatTimestamp(now);
  RowList general, topic;
};

TEST_F(RoomListsTest, EachRowGoesToItsViewWithItsStatus) {
  const std::string later = FormatTimestamp(now + std::chrono::seconds(1));
  struct Case {
    const char* name;
    std::string payload;
    std::vector<Row> general, topic;
  };
  // Topic rows get "OK" when the opening cell at index 3 is missing, empty or not above the
  // formatted instant as a byte string, and get kNotOpen otherwise. The 16-byte prefix of nowText
  // sorts before nowText and so counts as open, while "\xa4" sorts after every digit because bytes
  // compare unsigned. General rows get an empty status.
  const Case cases[] = {
      {"empty payload", "", {}, {}},
      {"only separators", "\x0d\x0d\x0d", {}, {}},
      {"general room keeps cells 0..7, empty status",
       Payload({{"Lounge", "1", "1", "", "", "", "", "3"}}),
       {{"Lounge", "1", "1", "", "", "", "", "3", ""}},
       {}},
      {"topic room opening later: not open",
       Payload({{"T", "9", "2", later, "2099/01/01 00:00:00", "amy", "", "0"}}),
       {},
       {{"T", "9", "2", later, "2099/01/01 00:00:00", "amy", "", "0", kNotOpen}}},
      {"opening equal to the second: open",
       Payload({{"T", "9", "2", nowText}}),
       {},
       {{"T", "9", "2", nowText, "OK"}}},
      {"opening earlier: open",
       Payload({{"T", "9", "2", "2001/01/01 00:00:00"}}),
       {},
       {{"T", "9", "2", "2001/01/01 00:00:00", "OK"}}},
      {"opening is the current minute without seconds: a prefix, open",
       Payload({{"T", "9", "2", nowText.substr(0, 16)}}),
       {},
       {{"T", "9", "2", nowText.substr(0, 16), "OK"}}},
      {"empty opening cell: open",
       Payload({{"T", "9", "2", "", "x"}}),
       {},
       {{"T", "9", "2", "", "x", "OK"}}},
      {"topic row ending before its opening cell: open",
       Payload({{"T", "9", "2"}}),
       {},
       {{"T", "9", "2", "OK"}}},
      {"bytes above 0x7f compare as unsigned",
       Payload({{"T", "9", "2", "\xa4"}}),
       {},
       {{"T", "9", "2", "\xa4", kNotOpen}}},
      {"type 02, \" 2\" and 2x are general rooms",
       Payload({{"A", "1", "02", "2999"}, {"B", "2", " 2", "2999"}, {"C", "3", "2x"}}),
       {{"A", "1", "02", "2999", ""}, {"B", "2", " 2", "2999", ""}, {"C", "3", "2x", ""}},
       {}},
      {"a name alone is a general room of two cells", "Solo", {{"Solo", ""}}, {}},
      {"empty cells inside count, a closing #3 adds none",
       "a\x03\x03"
       "c\x0d"
       "b\x03"
       "x\x03",
       {{"a", "", "c", ""}, {"b", "x", ""}},
       {}},
      {"empty caption",
       "\x03"
       "5",
       {{"", "5", ""}},
       {}},
      {"extra cells are kept and the status follows them",
       Payload({{"T", "9", "2", "2999", "e", "m", "", "1", "x1", "x2"}}),
       {},
       {{"T", "9", "2", "2999", "e", "m", "", "1", "x1", "x2", kNotOpen}}},
      {"empty rows between rows vanish, payload order is kept",
       "\x0dZ\x03"
       "1\x0d\x0d"
       "A\x03"
       "2\x03"
       "2\x03"
       "0\x0d\x0d"
       "M\x03"
       "3",
       {{"Z", "1", ""}, {"M", "3", ""}},
       {{"A", "2", "2", "0", "OK"}}},
  };
  for (const auto& c : cases) {
    // Each case starts with a stale row in both lists, so an expectation without that row shows
    // that a decode replaces the list rather than adding to it.
    general.AppendRow("stale");
    topic.AppendRow("stale");
    FillRoomLists(general, topic, c.payload, now);
    EXPECT_EQ(Rows(general), c.general) << c.name;
    EXPECT_EQ(Rows(topic), c.topic) << c.name;
  }
}

TEST_F(RoomListsTest, StatusIsASnapshotOfTheDecode) {
  const std::string payload = Payload({{"T", "9", "2", nowText}});
  // The same payload gives kNotOpen one second before the opening and OK at it, so the status
  // depends only on the instant handed to that decode.
  FillRoomLists(general, topic, payload, now - std::chrono::seconds(1));
  EXPECT_EQ(topic.row(0).back(), kNotOpen);
  FillRoomLists(general, topic, payload, now);
  EXPECT_EQ(topic.row(0).back(), "OK");
}

struct MemberListTest : ::testing::Test {
  void SetUp() override {
    // Three rooms share ID 5, two general and one topic, so the lookup's choice among duplicates
    // shows; ID 7 belongs to a type-0 room, which still counts as general.
    FillRoomLists(general, topic,
                  Payload({{"Lounge", "1", "1"},
                           {"Old", "7", "0"},
                           {"Dup", "5", "1"},
                           {"Dup2", "5", "1"},
                           {"Topic5", "5", "2", "2001"}}),
                  std::chrono::system_clock::from_time_t(1026806709));
  }
  RowList general, topic;
  RowList members{true};
};

TEST_F(MemberListTest, RoomCellBecomesTheLastMatchingRoomNameInTheLobby) {
  const std::string payload = Payload({{"zed", "11", "Zed", "1", "10", "10.0.0.1"},
                                       {"amy", "12", "Amy", "5", "20", "10.0.0.2", "extra"},
                                       {"bob", "13", "Bob", "404", "30", "10.0.0.3"},
                                       {"cy", "14", "Cy", "7"},
                                       {"dee", "15"}});
  FillMemberList(members, payload, &general, &topic);
  // Rows come out in code order. "404" matches no room and becomes empty, "dee" has no fourth cell
  // and stays two cells long, and ID 5 gives Topic5 here but Dup2, the later general match, once
  // the topic view is empty.
  EXPECT_EQ(Rows(members), (std::vector<Row>{
                               {"amy", "12", "Amy", "Topic5", "20", "10.0.0.2", "extra"},
                               {"bob", "13", "Bob", "", "30", "10.0.0.3"},
                               {"cy", "14", "Cy", "Old"},
                               {"dee", "15"},
                               {"zed", "11", "Zed", "Lounge", "10", "10.0.0.1"},
                           }));

  // Without a lobby the room ID stays as sent.
  FillMemberList(members, payload, nullptr, nullptr);
  EXPECT_EQ(members.row(0)[3], "5");
  EXPECT_EQ(members.row(1)[3], "404");

  // Matches in the general view only: the last of them.
  RowList noTopics;
  FillMemberList(members, Payload({{"amy", "12", "Amy", "5"}}), &general, &noTopics);
  EXPECT_EQ(members.row(0)[3], "Dup2");

  // Room views still empty: every room cell empty.
  RowList none1, none2;
  FillMemberList(members, Payload({{"amy", "12", "Amy", "1"}}), &none1, &none2);
  EXPECT_EQ(members.row(0), (Row{"amy", "12", "Amy", ""}));
}

TEST_F(MemberListTest, EmptyPayloadEmptiesAndOrderFollowsTheComparator) {
  FillMemberList(members, Payload({{"b"}, {"a"}}), &general, &topic);
  ASSERT_EQ(members.size(), 2u);
  // An empty payload leaves no rows, not one empty row.
  FillMemberList(members, "", &general, &topic);
  EXPECT_TRUE(members.empty());

  RowList unsorted;  // a room view: payload order
  FillMemberList(unsorted,
                 "c\x0d"
                 "a\x0d"
                 "b",
                 nullptr, nullptr);
  EXPECT_EQ(Rows(unsorted), (std::vector<Row>{{"c"}, {"a"}, {"b"}}));

  // With a case-folding comparator, "Amy" and "ann" sort ahead of "bob", and the Big5 row goes
  // last because its lead byte 0xa4 compares unsigned, above every ASCII letter.
  RowList folded(true);
  folded.SetCompare(
      [](const std::string& a, const std::string& b) { return AsciiUpper(a) < AsciiUpper(b); });
  FillMemberList(folded,
                 "Cat\x0d"
                 "bob\x0d"
                 "Amy\x0d"
                 "\xa4\x40\x0d"
                 "ann",
                 nullptr, nullptr);
  EXPECT_EQ(Rows(folded), (std::vector<Row>{{"Amy"}, {"ann"}, {"bob"}, {"Cat"}, {"\xa4\x40"}}));
}

// The general list gets three rows but hears two events, so a listener is not told once per row.
TEST(ListDecoders, ListenerHearsOneResetPerDecode) {
  RowList general, topic, members(true);
  int generalEvents = 0, memberEvents = 0;
  general.SetListener([&](RowList::Change, std::size_t) { ++generalEvents; });
  members.SetListener([&](RowList::Change, std::size_t) { ++memberEvents; });
  FillRoomLists(general, topic,
                "a\x0d"
                "b\x0d"
                "c",
                std::chrono::system_clock::now());
  FillMemberList(members, "x\x0dy", &general, &topic);
  EXPECT_EQ(generalEvents, 2);
  EXPECT_EQ(memberEvents, 2);
  EXPECT_EQ(general.size(), 3u);
}

}  // namespace
