#pragma once
// What the server decides without the network or the database: room stamps, versions, list
// cells. Pure functions. Room rights are the client's too: protocol/room_rights.h.

#include <chrono>
#include <cstddef>
#include <string>

// yyyymmddhhnn naming a real date and time.
bool IsValidStamp(const std::string& stamp);

// yyyymmddhhnn of the given moment in local time.
std::string StampOf(std::chrono::system_clock::time_point moment);

// yyyy/mm/dd hh:nn:ss of a valid stamp (seconds 00); empty for anything else.
std::string ListTimeOfStamp(const std::string& stamp);

// A topic room may be entered from its opening minute until before its closing minute.
bool IsOpenAt(const std::string& opening, const std::string& closing, const std::string& now);

// Dotted decimal versions compared part by part ("1.10" is above "1.9"); a part that is
// not a number counts as 0.
int CompareVersions(const std::string& a, const std::string& b);

// Texts that go into a list cell must not hold the list's own separators or other
// control bytes; names must not be blank.
bool IsCleanCell(const std::string& text);
bool IsCleanName(const std::string& text);

// What a member or the operator may store, wherever it comes from (the chat, the sign-up
// page, the command line). Lengths are in bytes as stored: Big5 takes two for a Chinese
// character. Every list carries these texts to every member, so none may grow unbounded.
inline constexpr std::size_t kLongestMemberCode = 20;
inline constexpr std::size_t kLongestMemberName = 40;
inline constexpr std::size_t kLongestRoomName = 60;
inline constexpr std::size_t kLongestRoomPassword = 20;
// 1 to 20 ASCII letters and digits.
bool IsValidMemberCode(const std::string& code);
bool IsValidMemberName(const std::string& name);
bool IsValidRoomName(const std::string& name);
// Empty for none.
bool IsValidRoomPassword(const std::string& password);

// At most `longest` bytes of a Big5 text, never ending inside a two-byte character.
std::string CutBig5(const std::string& text, std::size_t longest);

// How many rooms there may be: all told, and made by one member (as the initiator).
struct RoomLimits {
  std::size_t total = 500;
  std::size_t perMember = 10;

  bool operator==(const RoomLimits&) const = default;
};

// A room's password is the stored text trimmed of bytes below 33; blanks are no password.
bool HasRoomPassword(const std::string& stored);
// The member's answer against a room's password: the answer untrimmed, ASCII letters
// folded on both sides, compared in a time that does not tell how much of it was right.
bool RoomAnswerMatches(const std::string& stored, const std::string& answer);

// Signed decimal in the range of long long, nothing else.
bool ParseInteger(const std::string& text, long long& value);
