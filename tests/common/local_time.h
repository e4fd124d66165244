// Wall-clock instants for tests that fix the SDK's clock (nxplat::SetWallTimeSource).
#pragma once

#include <ctime>

// The instant of a local date and time (the time zone's daylight saving decides itself).
inline std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}
