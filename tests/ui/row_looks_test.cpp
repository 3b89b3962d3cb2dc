/*
 * Table-driven checks of the row colouring rules. MessageTextColor turns a line's fc and bc texts
 * into a text colour. LookOfRow combines the list kind, selection and focus with that colour into
 * a text colour and a choice of a solid background behind the text. Each case carries a name that
 * is printed when it fails.
 */
#include "ui/row_looks.h"

#include <gtest/gtest.h>

namespace {

// Equal fc and bc texts give black. Otherwise fc must be only decimal digits that fit in 32 bits,
// or the colour is white. "0255" differs from "255" as text, so it is read and gives the same
// colour as "255".
TEST(MessageTextColor, FollowsTheFcBcRule) {
  struct Case {
    const char* name;
    std::string fc, bc;
    ColorRef expected;
  };
  const Case cases[] = {
      {"red", "255", "3", 0x000000FF},
      {"same texts are black", "3", "3", color::kBlack},
      {"both empty are black", "", "", color::kBlack},
      {"empty fc is white", "", "3", color::kWhite},
      {"letters are white", "abc", "3", color::kWhite},
      {"digits then letters are white", "255x", "3", color::kWhite},
      {"blue, bc empty", "16711680", "", color::kBlue},
      {"zero differs from bc", "0", "1", color::kBlack},
      {"beyond 32 bits is white", "99999999999", "3", color::kWhite},
      {"only the colour bits count", "33554687", "3", 0x000000FF},  // 0x020000FF
      {"compared as texts", "0255", "255", 0x000000FF},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageTextColor(c.fc, c.bc), c.expected) << c.name;
}

// Focused, every list shows a chosen row in yellow on a solid background; without focus only the
// lobby keeps that look. Message rows that don't show the selection take their colour from "255"
// and "3", as in the first case above.
TEST(LookOfRow, LobbyKeepsSelectionWithoutFocusRoomListsDoNot) {
  struct Case {
    const char* name;
    ListKind kind;
    bool selected, focus;
    ColorRef text;
    bool solid;
  };
  const Case cases[] = {
      {"lobby selected, unfocused", ListKind::LobbyList, true, false, color::kYellow, true},
      {"lobby selected, focused", ListKind::LobbyList, true, true, color::kYellow, true},
      {"lobby plain", ListKind::LobbyList, false, true, color::kBlue, false},
      {"members selected, focused", ListKind::RoomMembers, true, true, color::kYellow, true},
      {"members selected, unfocused", ListKind::RoomMembers, true, false, color::kBlack, false},
      {"members plain, focused", ListKind::RoomMembers, false, true, color::kBlack, false},
      {"messages selected, focused", ListKind::MessageList, true, true, color::kYellow, true},
      {"messages selected, unfocused", ListKind::MessageList, true, false, 0x000000FF, false},
      {"messages plain", ListKind::MessageList, false, true, 0x000000FF, false},
  };
  for (const auto& c : cases) {
    const RowLook look = LookOfRow(c.kind, c.selected, c.focus, "255", "3");
    EXPECT_EQ(look.text, c.text) << c.name;
    EXPECT_EQ(look.solidBehindText, c.solid) << c.name;
  }
}

}  // namespace
