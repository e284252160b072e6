#pragma once
// Proleptic Gregorian dates as day numbers (days since 1970-01-01) and back,
// for code that counts days without a time zone.

#include <cstdint>

namespace zelvo::calendar {

struct CivilDate {
  int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
};

int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);
CivilDate civilFromDays(int64_t days);
// Division rounding towards negative infinity.
inline int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace zelvo::calendar
