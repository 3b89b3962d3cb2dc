#pragma once
// A moment given as local calendar values, as the user's clock would show it.

#include <chrono>
#include <ctime>

inline std::chrono::system_clock::time_point LocalTime(int y, int mo, int d, int h, int mi,
                                                       int s = 0, int ms = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}
