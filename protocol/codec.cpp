/*
 * Implements the protocol's byte framing: token and field splitting, the two field-joining forms,
 * and the timestamp text.
 */
#include "protocol/codec.h"

#include <cstdio>
#include <ctime>

bool NextToken(const std::string& data, char separator, int& position, std::string& token) {
  token.clear();
  // With "ab,cd", position 1 gives "ab" and position 4, then "cd" and position 6, where the next
  // call returns false; a trailing separator yields no final empty token.
  if (position < 1 || static_cast<std::size_t>(position) > data.size()) return false;
  std::size_t start = static_cast<std::size_t>(position) - 1;
  std::size_t end = data.find(separator, start);
  if (end == std::string::npos) {
    token.assign(data, start, std::string::npos);
    position = static_cast<int>(data.size()) + 1;
  } else {
    token.assign(data, start, end - start);
    position = static_cast<int>(end) + 2;
  }
  return true;
}

void SplitFields(const std::string& text, ComType& fields) {
  if (text.empty()) return;
  // "a#2b" gives {"a","b"}, while "a#2b#2" gives {"a","b",""}.
  ComType out;
  std::size_t start = 0;
  for (;;) {
    std::size_t sep = text.find(kFieldSep, start);
    if (sep == std::string::npos) break;
    out.emplace_back(text, start, sep - start);
    start = sep + 1;
  }
  // A trailing #2 leaves an empty current field that still counts.
  if (start < text.size() || text.back() == kFieldSep)
    out.emplace_back(text, start, std::string::npos);
  fields = std::move(out);
}

std::string JoinFields(const ComType& fields) {
  std::string text;
  for (const auto& f : fields) {
    // {"a","b"} becomes "a#2b#2".
    text += f;
    text += kFieldSep;
  }
  return text;
}

std::string JoinOutbound(const ComType& fields) {
  std::string text;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) text += kFieldSep;
    // {"a","b"} becomes "a#2b".
    text += fields[i];
  }
  return text;
}

std::string FormatTimestamp(std::chrono::system_clock::time_point moment) {
  std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(moment));
  // Each field is zero-padded, so nine minutes past becomes 09; localtime_r is the reentrant POSIX
  // form.
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%4.4d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}
