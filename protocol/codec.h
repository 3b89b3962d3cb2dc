#pragma once
// The chat protocol's framing: fields joined by #2, server records ended by #4,
// list payloads of rows (#13) and cells (#3). Pure functions, bytes in and out.

#include <chrono>
#include <string>
#include <vector>

using ComType = std::vector<std::string>;

inline constexpr char kRecordEnd = '\x04';
inline constexpr char kFieldSep = '\x02';
inline constexpr char kCellSep = '\x03';
inline constexpr char kRowSep = '\x0d';

// Takes the token starting at the 1-based position, advancing past one separator.
// False (token empty, position unchanged) once the position is beyond the data.
bool NextToken(const std::string& data, char separator, int& position, std::string& token);

// Splits at #2. An empty text leaves the fields as they were.
void SplitFields(const std::string& text, ComType& fields);

// Every field followed by #2, the last one included: the inbound queue's slot form.
std::string JoinFields(const ComType& fields);

// The outbound form: fields joined by #2, nothing after the last one.
std::string JoinOutbound(const ComType& fields);

// yyyy/mm/dd hh:nn:ss in local time, milliseconds dropped.
std::string FormatTimestamp(std::chrono::system_clock::time_point moment);
