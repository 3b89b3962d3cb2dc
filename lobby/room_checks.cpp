/*
 * Checks and converts the date and time texts of a room form, and stores a date-time as a double:
 * whole days from day 0 plus the fraction of a day. EncodeDateTime and DecodeDateTime convert to
 * and from parts through the day counts of DaysFromCivil and CivilFromDays, shifted by
 * kEpochShift. LocalDateTime encodes the current local time the same way. StartDateTimeFrom parses
 * the form's texts with ParseFieldInt and encodes them, and RoomStamp joins the same texts without
 * their separators.
 */
#include "lobby/room_checks.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

constexpr std::int64_t kMsPerDay = 86400000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int Number(const std::string& text, std::size_t from, std::size_t count) {
  int n = 0;
  // Number does not check its characters; callers make sure they are digits first.
  for (std::size_t i = from; i < from + count; ++i) n = n * 10 + (text[i] - '0');
  return n;
}

// Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March here, so February and any leap day fall at the end of the year,
  // and doy needs no leap adjustment.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// 1899-12-30, day 0 of the date-time count.
const std::int64_t kEpochShift = DaysFromCivil(1899, 12, 30);

std::string Sub(const std::string& text, std::size_t from, std::size_t count) {
  // A start past the end gives an empty text instead of substr's exception; a count past the end
  // is cut short.
  return from < text.size() ? text.substr(from, count) : std::string();
}

}  // namespace

bool IsAllDigits(const std::string& text) {
  for (char c : text)
    if (!IsDigit(c)) return false;
  return true;
}

bool IsValidDate(int year, int month, int day) {
  // Year 0 passes here; EncodeDateTime rejects it on its own.
  return year >= 0 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool IsValidDateText(const std::string& text) {
  // Accepts only the exact ten-character form with slashes at positions 4 and 7 and digits
  // everywhere else.
  if (text.size() != 10 || text[4] != '/' || text[7] != '/') return false;
  if (!IsAllDigits(text.substr(0, 4)) || !IsAllDigits(text.substr(5, 2)) ||
      !IsAllDigits(text.substr(8, 2)))
    return false;
  return IsValidDate(Number(text, 0, 4), Number(text, 5, 2), Number(text, 8, 2));
}

bool IsValidTimeText(const std::string& text) {
  if (text.size() != 5 || text[2] != ':') return false;
  if (!IsAllDigits(text.substr(0, 2)) || !IsAllDigits(text.substr(3, 2))) return false;
  return Number(text, 0, 2) <= 23 && Number(text, 3, 2) <= 59;
}

DateTime EncodeDateTime(const DateTimeParts& p) {
  if (p.year < 1 || p.year > 9999 || !IsValidDate(p.year, p.month, p.day))
    throw ConvertError("Invalid argument to date encode");
  if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59 ||
      p.millisecond < 0 || p.millisecond > 999)
    throw ConvertError("Invalid argument to time encode");
  // Days are counted from the civil epoch and then shifted so that kEpochShift becomes day 0.
  const std::int64_t days =
      DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) -
      kEpochShift;
  const std::int64_t ms =
      ((static_cast<std::int64_t>(p.hour) * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond;
  // The time of day becomes a fraction: 12:00 gives 43200000 / 86400000 = 0.5.
  return static_cast<double>(days) + static_cast<double>(ms) / kMsPerDay;
}

DateTimeParts DecodeDateTime(DateTime value) {
  // Whole milliseconds first: a sum like 1/3 + 1/24 lands a hair below the hour.
  const std::int64_t total = std::llround(value * kMsPerDay);
  std::int64_t days = total / kMsPerDay;
  std::int64_t ms = total % kMsPerDay;
  // For a negative value the time of day still counts forward from midnight. For example, -0.25
  // gives total -21600000, so days becomes -1 and ms becomes 64800000, which is 18:00 on the day
  // before.
  if (ms < 0) {
    ms += kMsPerDay;
    --days;
  }
  DateTimeParts p;
  CivilFromDays(days + kEpochShift, p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.millisecond = static_cast<int>(ms % 1000);
  return p;
}

DateTime LocalDateTime(std::chrono::system_clock::time_point moment) {
  // The fraction of a second is taken before to_time_t, which would drop it.
  const auto secs = std::chrono::floor<std::chrono::seconds>(moment);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(moment - secs).count();
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  // A leap second (tm_sec 60) is held at 59, because EncodeDateTime throws above 59.
  return EncodeDateTime({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                         tm.tm_sec > 59 ? 59 : tm.tm_sec, static_cast<int>(ms)});
}

int ParseFieldInt(const std::string& text) {
  // Leading spaces and one sign are allowed; no digits, or any trailing character, throws
  // ConvertError.
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digits = i;
  long long n = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    n = n * 10 + (text[i] - '0');
    // The loop stops on the digit that passes 2147483647 without stepping past it, so i stays
    // short of the end and the text throws; this includes -2147483648.
    if (n > 2147483647LL) break;
  }
  if (i == digits || i != text.size())
    throw ConvertError("'" + text + "' is not a valid integer value");
  return static_cast<int>(negative ? -n : n);
}

std::string DateFieldText(DateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  char buf[32];
  // %4.4d pads the year with zeros to four digits, giving the slash form that IsValidDateText
  // accepts.
  std::snprintf(buf, sizeof buf, "%4.4d/%2.2d/%2.2d", p.year, p.month, p.day);
  return buf;
}

std::string TimeFieldText(DateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%2.4d:%2.4d", p.hour, p.minute);
  return buf;
}

DateTime StartDateTimeFrom(const std::string& openDate, const std::string& openTime, DateTime now) {
  // Only the first two characters decide. When both are spaces or control characters (below 33),
  // or the date is empty, the start is now.
  const std::string head = Sub(openDate, 0, 2);
  bool blank = true;
  for (char c : head)
    if (static_cast<unsigned char>(c) >= 33) blank = false;
  if (blank) return now;
  DateTimeParts p;
  // Fields are read at fixed positions and the separators are not checked. A non-numeric field
  // throws from ParseFieldInt, and an impossible date throws from EncodeDateTime.
  p.year = ParseFieldInt(Sub(openDate, 0, 4));
  p.month = ParseFieldInt(Sub(openDate, 5, 2));
  p.day = ParseFieldInt(Sub(openDate, 8, 2));
  p.hour = ParseFieldInt(Sub(openTime, 0, 2));
  p.minute = ParseFieldInt(Sub(openTime, 3, 2));
  return EncodeDateTime(p);
}

std::string RoomStamp(const std::string& date, const std::string& time) {
  // Joins the year, month, day, hour and minute fields without separators; a text that is too
  // short gives shorter or empty fields.
  return Sub(date, 0, 4) + Sub(date, 5, 2) + Sub(date, 8, 2) + Sub(time, 0, 2) + Sub(time, 3, 2);
}
