#pragma once
// How the owner-drawn lists colour a row: text colour and whether a solid block sits
// behind each text. Colours are 0x00BBGGRR values, as they travel in chat lines.

#include <string>

#include "ui/colors.h"

// The five lists come in three looks: the lobby's three lists, the room's member list and
// the room's message list.
enum class ListKind { LobbyList, RoomMembers, MessageList };

struct RowLook {
  ColorRef text;
  bool solidBehindText;  // color::kBlue behind each written text, else the background shows
};

// Text colour of a message row drawn unselected, from its FC (text colour) and BC
// (emoticon) cells: FC when the two differ and are not both empty, white when FC is not a
// decimal number, black otherwise. Only the low 24 bits of a number are a colour.
ColorRef MessageTextColor(const std::string& fc, const std::string& bc);

// The look of one row. A room list shows a row as selected only while that list has the
// input focus; the lobby's lists show it always. fc and bc matter for the message list only.
RowLook LookOfRow(ListKind kind, bool selected, bool listHasFocus, const std::string& fc = {},
                  const std::string& bc = {});
