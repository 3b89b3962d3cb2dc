/*
 * Table-driven checks of the lobby's date and time helpers: validation of the masked date and time
 * texts, conversion between calendar parts and a count of days with a fraction for the time,
 * fitting typed text into the masked fields, their required places, and the parsing and stamping
 * used for a room's start. Each test feeds literal inputs and compares the exact result or the
 * thrown ConvertError. The cases therefore pin down leap years, blanks, field widths and rounding.
 */
#include "lobby/room_checks.h"

#include <gtest/gtest.h>

#include "ui/field_mask.h"

namespace {

// A date needs four digits, a slash, two digits, a slash and two digits, with no blanks. Leap
// years follow the Gregorian rule, so 2000 is leap and 1900 is not. Year 0000 passes this text
// check even though EncodeDateTime refuses year 0 below.
TEST(RoomChecks, DateTexts) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"2000/02/29", true},  {"1900/02/29", false}, {"2002/02/29", false},  {"2004/02/29", true},
      {"2002/13/01", false}, {"2002/00/10", false}, {"2002/01/00", false},  {"2002/04/31", false},
      {"2002/12/31", true},  {"0000/01/01", true},  {"2002-07-16", false},  {"2002/7/16", false},
      {"2002/07/1 ", false}, {" 002/07/16", false}, {"2002/07/160", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidDateText(c.text), c.valid) << c.text;
}

// Each part needs exactly two digits, with hours 0–23 and minutes 0–59. A leading blank or a
// one-digit hour fails here, unlike the looser parsing that StartDateTimeFrom does below.
TEST(RoomChecks, TimeTexts) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"00:00", true},  {"23:59", true}, {"24:00", false},  {"12:60", false}, {" 8:00", false},
      {"08.00", false}, {"8:00", false}, {"08:000", false}, {"  :  ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidTimeText(c.text), c.valid) << c.text;
  // The empty string counts as all digits, since it holds no character that is not one.
  EXPECT_TRUE(IsAllDigits(""));
  EXPECT_FALSE(IsAllDigits("12a"));
}

TEST(RoomChecks, DateTimeCountsDaysFromTheEndOf1899) {
  EXPECT_EQ(EncodeDateTime({1899, 12, 30, 0, 0, 0, 0}), 0.0);
  // Day 0 is 1899/12/30, so 1900/01/01 is day 2, and the fraction carries the time of day, as the
  // .5 for noon shows.
  EXPECT_EQ(EncodeDateTime({1900, 1, 1, 0, 0, 0, 0}), 2.0);
  EXPECT_EQ(EncodeDateTime({2002, 7, 16, 12, 0, 0, 0}), 37453.5);
  DateTimeParts before = DecodeDateTime(-0.75);  // counts on continuously before day 0
  // floor(-0.75) is -1, which gives 1899/12/29, and the remaining 0.25 of a day is six hours.
  EXPECT_EQ(before.day, 29);
  EXPECT_EQ(before.hour, 6);
  // Out-of-range parts throw rather than roll over: 29 February in a non-leap year, hour 24 and
  // year 0.
  EXPECT_THROW(EncodeDateTime({2002, 2, 29, 0, 0, 0, 0}), ConvertError);
  EXPECT_THROW(EncodeDateTime({2002, 2, 28, 24, 0, 0, 0}), ConvertError);
  EXPECT_THROW(EncodeDateTime({0, 1, 1, 0, 0, 0, 0}), ConvertError);
}

TEST(RoomChecks, DecodingRoundsToTheMillisecond) {
  // 1/3 + 1/24 is a hair below 0.375 in binary; unrounded it would read 08:59:59.999.
  DateTimeParts p = DecodeDateTime(EncodeDateTime({2002, 7, 16, 8, 0, 0, 0}) + 1.0 / 24);
  EXPECT_EQ(p.hour, 9);
  EXPECT_EQ(p.minute, 0);
  EXPECT_EQ(p.second, 0);
  EXPECT_EQ(p.millisecond, 0);
  // Adding each whole hour to 00:07 must decode to exactly that hour and minute 7, so the rounding
  // is checked across the whole day.
  for (int h = 0; h < 24; ++h) {
    DateTimeParts q = DecodeDateTime(EncodeDateTime({2002, 7, 16, 0, 7, 0, 0}) + h / 24.0);
    EXPECT_EQ(q.hour, h);
    EXPECT_EQ(q.minute, 7);
  }
}

TEST(RoomChecks, MaskedFieldsFitEachPartToItsPlaces) {
  FieldMask date(kDateMask), time(kTimeMask);
  // Empty() shows blanks as spaces even though the mask's blank character is '_'.
  EXPECT_EQ(date.Empty(), "    /  /  ");
  EXPECT_EQ(time.Empty(), "  :  ");
  EXPECT_EQ(date.blank, '_');
  struct Case {
    const FieldMask& mask;
    const char* in;
    const char* out;
  } cases[] = {
      {time, "0008:0005", "08:05"},
      {time, "8:5", " 8: 5"},
      {time, "08:00", "08:00"},
      {time, "ab:cd", "  :  "},
      {time, "", "  :  "},
      {time, "1234", "34:  "},
      {date, "2002/07/16", "2002/07/16"},
      {date, "2002/7/1", "2002/ 7/ 1"},
      {date, "12002/007/016", "2002/07/16"},
      {date, "2002", "2002/  /  "},
  };
  // Fit keeps only digits and puts each run into its part. A run that is too long keeps its last
  // digits ("0008" gives "08", "12002" gives "2002"), and a short run is padded with blanks on the
  // left. "1234" has no separator, so all of it lands in the hour.
  for (const auto& c : cases) EXPECT_EQ(c.mask.Fit(c.in), c.out) << c.in;
}

TEST(RoomChecks, OnlyTheTimeHasRequiredPlaces) {
  FieldMask date(kDateMask), time(kTimeMask);
  // The date mask has no required places. In the time mask only the first hour place is optional,
  // so the index returned is the first blank among places 1, 3 and 4.
  EXPECT_EQ(date.FirstUnfilledRequired("    /  /  "), std::nullopt);
  EXPECT_EQ(time.FirstUnfilledRequired(" 8:05"), std::nullopt);
  EXPECT_EQ(time.FirstUnfilledRequired("  :  "), 1u);
  EXPECT_EQ(time.FirstUnfilledRequired("08: 5"), 3u);
  EXPECT_EQ(time.FirstUnfilledRequired("08:0 "), 4u);
}

TEST(RoomChecks, FieldTextsOfADateTime) {
  DateTime t = EncodeDateTime({2002, 7, 6, 8, 5, 59, 0});
  EXPECT_EQ(DateFieldText(t), "2002/07/06");
  // TimeFieldText pads hour and minute to four digits and drops the seconds; Fit brings the text
  // back to two places each.
  EXPECT_EQ(TimeFieldText(t), "0008:0005");
  EXPECT_EQ(FieldMask(kTimeMask).Fit(TimeFieldText(t)), "08:05");
}

TEST(RoomChecks, StartDateTime) {
  const DateTime now = EncodeDateTime({2002, 7, 16, 8, 5, 0, 0});
  // With both fields blank, the start is the current time passed in.
  EXPECT_EQ(StartDateTimeFrom("    /  /  ", "  :  ", now), now);
  EXPECT_EQ(StartDateTimeFrom("  02/07/16", "10:00", now), now);  // only its first two count
  // " 1" and " 8" parse as numbers because a blank is allowed before the digits; a blank after
  // them fails, as the last throwing case shows.
  EXPECT_EQ(StartDateTimeFrom("2002/ 1/31", " 8:00", now),
            EncodeDateTime({2002, 1, 31, 8, 0, 0, 0}));
  // Once a date is given, a missing, incomplete or out-of-range part throws instead of falling
  // back to the current time.
  for (auto [date, time] : {std::pair{"2002/07/16", "  :  "}, std::pair{"2002/13/01", "08:00"},
                            std::pair{"2002/02/29", "08:00"}, std::pair{"2002/07/16", "24:00"},
                            std::pair{"2002/07/1 ", "08:00"}})
    EXPECT_THROW(StartDateTimeFrom(date, time, now), ConvertError) << date << ' ' << time;
}

TEST(RoomChecks, FieldIntegers) {
  // Leading blanks and leading zeros are accepted. Empty text, blanks alone, trailing blanks,
  // letters and values beyond int all throw.
  EXPECT_EQ(ParseFieldInt(" 8"), 8);
  EXPECT_EQ(ParseFieldInt("0008"), 8);
  for (const char* bad : {"", "  ", "8 ", "x", "1x", "99999999999"})
    EXPECT_THROW(ParseFieldInt(bad), ConvertError) << bad;
  try {
    ParseFieldInt("  ");
  } catch (const ConvertError& e) {
    // The message quotes the text exactly as given, blanks included.
    EXPECT_STREQ(e.what(), "'  ' is not a valid integer value");
  }
}

TEST(RoomChecks, StampIsCutByPosition) {
  // The stamp takes digits from fixed positions of the masked texts, in the order year, month,
  // day, hour, minute.
  EXPECT_EQ(RoomStamp("2002/07/16", "08:00"), "200207160800");
  EXPECT_EQ(RoomStamp("2002/07/17", "22:30"), "200207172230");
}

}  // namespace
