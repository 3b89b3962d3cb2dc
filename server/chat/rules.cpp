/*
 * Validates and formats the texts the server stores and lists: twelve-digit minute stamps, dotted
 * versions, list cells, member and room names, and room passwords. No function keeps state between
 * calls; CompareVersions relies on ParseInteger, and the room-password checks rely on TrimControls
 * and AsciiUpper from the ASCII folding helpers.
 */
#include "server/chat/rules.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <vector>

#include "protocol/ascii_fold.h"

bool IsValidStamp(const std::string& stamp) {
  if (stamp.size() != 12) return false;
  for (char c : stamp)
    if (c < '0' || c > '9') return false;
  // Every byte is a digit before stoi runs, so stoi never meets a non-number and no field can be
  // negative.
  auto num = [&](std::size_t at, std::size_t len) { return std::stoi(stamp.substr(at, len)); };
  const int year = num(0, 4), month = num(4, 2), day = num(6, 2), hour = num(8, 2),
            minute = num(10, 2);
  // Hour and minute start at 0, so only their tops need checking; year 0 is refused.
  if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: divisible by 4 but not by 100, or by 400; February of any other year stops at
  // 28.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= days;
}

std::string StampOf(std::chrono::system_clock::time_point moment) {
  std::time_t t = std::chrono::system_clock::to_time_t(moment);
  std::tm tm{};
  // localtime_r fills the caller's tm, so calls from several threads share no buffer.
  localtime_r(&t, &tm);
  char buf[32];
  // tm_year counts from 1900 and tm_mon from 0; a four-digit year gives exactly twelve characters.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min);
  return buf;
}

std::string ListTimeOfStamp(const std::string& stamp) {
  if (!IsValidStamp(stamp)) return "";
  return stamp.substr(0, 4) + "/" + stamp.substr(4, 2) + "/" + stamp.substr(6, 2) + " " +
         stamp.substr(8, 2) + ":" + stamp.substr(10, 2) + ":00";
}

bool IsOpenAt(const std::string& opening, const std::string& closing, const std::string& now) {
  // Stamps of one fixed width compare in time order as text.
  return IsValidStamp(opening) && IsValidStamp(closing) && opening <= now && now < closing;
}

int CompareVersions(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& v) {
    std::vector<long long> out;
    std::stringstream in(v);
    std::string part;
    // getline yields no part for an empty string, so an empty version compares equal to "0".
    while (std::getline(in, part, '.')) {
      long long n = 0;
      // A negative part, one that is not a number, or one out of range counts as 0.
      if (!ParseInteger(part, n) || n < 0) n = 0;
      out.push_back(n);
    }
    return out;
  };
  std::vector<long long> pa = parts(a), pb = parts(b);
  // The shorter is padded with zeros, so "1.2" equals "1.2.0". Example: "1.10" against "1.9"
  // differs first at 10 and 9, giving 1.
  const std::size_t n = std::max(pa.size(), pb.size());
  pa.resize(n, 0);
  pb.resize(n, 0);
  for (std::size_t i = 0; i < n; ++i)
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  return 0;
}

bool IsCleanCell(const std::string& text) {
  for (unsigned char c : text)
    if (c < 32 || c == 127) return false;
  return true;
}

bool IsCleanName(const std::string& text) {
  if (!IsCleanCell(text)) return false;
  for (unsigned char c : text)
    if (c > 32) return true;
  return false;
}

bool IsValidMemberCode(const std::string& code) {
  if (code.empty() || code.size() > kLongestMemberCode) return false;
  for (unsigned char c : code)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

bool IsValidMemberName(const std::string& name) {
  return name.size() <= kLongestMemberName && IsCleanName(name);
}

bool IsValidRoomName(const std::string& name) {
  return name.size() <= kLongestRoomName && IsCleanName(name);
}

bool IsValidRoomPassword(const std::string& password) {
  return password.size() <= kLongestRoomPassword && IsCleanCell(password);
}

std::string CutBig5(const std::string& text, std::size_t longest) {
  std::size_t end = 0;
  while (end < text.size()) {
    // Example: "a" then a two-byte character, longest 2: "a" takes end to 1, the lead byte needs 1
    // + 2 > 2, so the cut is "a". A lead byte without its trail at the text's end can take end
    // past the size; the min below caps it.
    const std::size_t width = static_cast<unsigned char>(text[end]) >= 0x81 ? 2 : 1;
    if (end + width > longest) break;
    end += width;
  }
  return text.substr(0, std::min(end, text.size()));
}

bool HasRoomPassword(const std::string& stored) { return !TrimControls(stored).empty(); }

bool RoomAnswerMatches(const std::string& stored, const std::string& answer) {
  const std::string want = AsciiUpper(TrimControls(stored));
  const std::string got = AsciiUpper(answer);
  // Every byte of the answer is looked at, whatever the first difference.
  unsigned char differ = want.size() == got.size() ? 0 : 1;
  for (std::size_t i = 0; i < got.size(); ++i)
    differ |= static_cast<unsigned char>(got[i] ^ (i < want.size() ? want[i] : 0));
  // A room without a password, empty after trimming, matches no answer, not even an empty one.
  return differ == 0 && !want.empty();
}

bool ParseInteger(const std::string& text, long long& value) {
  if (text.empty()) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars takes an optional '-' but no '+' or spaces and reports overflow as out of range;
  // the whole text must be consumed.
  auto [ptr, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && ptr == end;
}
