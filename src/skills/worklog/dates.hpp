#pragma once
// Calendar dates of the work log: plain year-month-day values, normalised the
// way a calendar does (30 February is 2 March).

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zelvo::worklog {

struct Date {
  int64_t year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  auto operator<=>(const Date&) const = default;
};

Date newDay(int64_t year, int64_t month, int64_t day);
// "YYYY-MM-DD", zero padded.
std::string dayISO(const Date& d);
// Exactly "YYYY-MM-DD" naming a real calendar day; otherwise
// "invalid date: <text>. expected YYYY-MM-DD".
Result<Date> parseISODate(std::string_view text);
// "周一" .. "周日".
std::string_view weekdayCN(const Date& d);
// The year of the local clock.
int64_t currentYear();

// Year files hold four-digit years only.
inline constexpr int64_t kMinYear = 1000, kMaxYear = 9999;
Status checkYear(int64_t year);

}  // namespace zelvo::worklog
