#pragma once
// Who may create, modify and delete topic rooms. The server decides with these rules and
// the client asks them first, so that it can explain a refusal instead of sending in vain.

#include <string_view>

// A score of 25 or more, or a rank of 2 or more.
bool MayCreateRoom(long long score, long long rank);

// A rank of 3 or more, or the room's initiator.
bool MayChangeRoom(long long rank, std::string_view member, std::string_view initiator);

// Member codes are one member whatever the case of their ASCII letters, every byte folded
// alike, as the server's database finds them.
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b);

// What the room list shows in place of a room's password: the server alone checks it.
inline constexpr const char* kRoomPasswordMark = "*";
