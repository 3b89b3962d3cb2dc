/*
 * Tests how the room window's preferences are read and written through callbacks instead of a
 * settings file. Store stands in for the settings: its reader looks each key up in a map and
 * records every key asked for, so a test can check the order of reads as well as the values
 * parsed. Writing is checked by collecting each key=value pair handed to the writer.
 */
#include "room/room_prefs.h"

#include <gtest/gtest.h>

#include <map>

namespace {

struct Store {
  std::map<std::string, std::string> values;
  std::vector<std::string> reads, writes;
  ReadKey reader() {
    return [this](const std::string& k) {
      reads.push_back(k);
      auto it = values.find(k);
      // A key missing from the map reads back as an empty string, as if the setting were absent.
      return it == values.end() ? std::string() : it->second;
    };
  }
};

TEST(RoomPrefsTest, AbsentKeysChangeNothingAndAreReadInOrder) {
  Store s;
  RoomPrefs p = ReadRoomPrefs(s.reader());
  EXPECT_FALSE(p.maximised || p.iconType || p.textColor || p.music || p.width || p.height ||
               p.left || p.top);
  EXPECT_EQ(s.reads,
            (std::vector<std::string>{"MAX", "ICONTYPE", "TEXTCOLOR", "MUSICMESSAGE", "WINDOWWIDTH",
                                      "WINDOWHEIGHT", "WINDOWLEFT", "WINDOWTOP"}));
}

// Flags count only as "Y" or "N", so lower case leaves them unset. A number that fails to parse
// takes its fallback: 0, or 800 by 600 for the size. "9999999999" is beyond int range and falls
// back too.
TEST(RoomPrefsTest, ValuesThatAreNoNumberTakeTheirFallbacks) {
  Store s;
  s.values = {{"MAX", "y"},          {"ICONTYPE", "x"},          {"TEXTCOLOR", "red"},
              {"MUSICMESSAGE", "n"}, {"WINDOWWIDTH", "abc"},     {"WINDOWHEIGHT", "1.5"},
              {"WINDOWLEFT", "--1"}, {"WINDOWTOP", "9999999999"}};
  RoomPrefs p = ReadRoomPrefs(s.reader());
  EXPECT_FALSE(p.maximised.has_value());  // case matters
  EXPECT_FALSE(p.music.has_value());
  EXPECT_EQ(p.iconType, 0);
  EXPECT_EQ(p.textColor, 0);
  EXPECT_EQ(p.width, 800);
  EXPECT_EQ(p.height, 600);
  EXPECT_EQ(p.left, 0);
  EXPECT_EQ(p.top, 0);
}

TEST(RoomPrefsTest, ReadsNumbersAndFlags) {
  Store s;
  s.values = {{"MAX", "Y"},          {"ICONTYPE", "3"},      {"TEXTCOLOR", "16711680"},
              {"MUSICMESSAGE", "N"}, {"WINDOWWIDTH", "640"}, {"WINDOWHEIGHT", "480"},
              {"WINDOWLEFT", "-8"},  {"WINDOWTOP", "12"}};
  RoomPrefs p = ReadRoomPrefs(s.reader());
  EXPECT_EQ(p.maximised, true);
  EXPECT_EQ(p.iconType, 3);
  EXPECT_EQ(p.textColor, 16711680);
  EXPECT_EQ(p.music, false);
  EXPECT_EQ(p.width, 640);
  EXPECT_EQ(p.height, 480);
  // A negative position such as -8 is kept, not replaced by a fallback.
  EXPECT_EQ(p.left, -8);
  EXPECT_EQ(p.top, 12);
}

// The order of writes differs from the order of reads: the flags come after the icon and colour,
// and the position comes before the size.
TEST(RoomPrefsTest, WritesTheEightKeysInTheLeavingOrder) {
  std::vector<std::string> writes;
  RoomPrefValues v;
  v.iconType = 3;
  v.textColor = 255;
  v.music = false;
  v.maximised = true;
  v.left = -4;
  v.top = 5;
  v.width = 1024;
  v.height = 700;
  WriteRoomPrefs(
      v, [&](const std::string& k, const std::string& val) { writes.push_back(k + "=" + val); });
  EXPECT_EQ(writes, (std::vector<std::string>{"ICONTYPE=3", "TEXTCOLOR=255", "MUSICMESSAGE=N",
                                              "MAX=Y", "WINDOWLEFT=-4", "WINDOWTOP=5",
                                              "WINDOWWIDTH=1024", "WINDOWHEIGHT=700"}));
}

}  // namespace
