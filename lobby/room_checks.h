#pragma once
// The room editor's field checks, its date-time arithmetic and the masked-field fitting
// rule. Standard library only, so every rule is tested headless.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

bool IsAllDigits(const std::string& text);  // an empty text counts as all digits
bool IsValidDate(int year, int month, int day);
// yyyy/mm/dd with a real calendar date.
bool IsValidDateText(const std::string& text);
// hh:nn, 00:00 to 23:59.
bool IsValidTimeText(const std::string& text);

// A date-time as days since 1899-12-30 00:00, the fraction being the time of day.
// Offsets in days are added to it directly: 1/24 is one hour, 30 one "month".
using DateTime = double;

struct DateTimeParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// A part that is not a number or a value that is not a date or time. Its text is what the
// general error box shows.
class ConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ConvertError for a year outside 1..9999 or any value out of its range.
DateTime EncodeDateTime(const DateTimeParts& parts);
// Rounds to the nearest millisecond first, so 08:00 plus 1/24 reads 09:00:00.000.
DateTimeParts DecodeDateTime(DateTime value);
// The local date and time of a clock reading.
DateTime LocalDateTime(std::chrono::system_clock::time_point moment);

// A decimal integer that may have leading blanks and a sign; throws ConvertError otherwise.
int ParseFieldInt(const std::string& text);

// The texts put into the date and the time field. The time text has four digits a part
// (0008:0005); the field's fitting keeps the two rightmost.
std::string DateFieldText(DateTime value);
std::string TimeFieldText(DateTime value);

// Where a closing button counts from: now when the first two characters of the opening date
// are blank, else the opening date and time fields (throws ConvertError when they make no
// date-time).
DateTime StartDateTimeFrom(const std::string& openDate, const std::string& openTime, DateTime now);

// yyyymmddhhnn cut by position from a yyyy/mm/dd and an hh:nn field text.
std::string RoomStamp(const std::string& date, const std::string& time);

inline const char* const kDateMask = "!9999/99/99;1;_";
inline const char* const kTimeMask = "!90:00;1;_";
