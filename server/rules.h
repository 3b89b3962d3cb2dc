#pragma once
// What the server decides without the network or the database: room stamps, versions, list
// cells. Pure functions. Room rights are the client's too: lists/room_rights.h.

#include <chrono>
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

// Signed decimal in the range of long long, nothing else.
bool ParseInteger(const std::string& text, long long& value);
