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
// The date of the local clock (ZELVO_TODAY=YYYY-MM-DD stands in for it, so
// that tests and demonstrations can fix "today").
Date today();

// Days since 1970-01-01, and back.
int64_t dayNumber(const Date& d);
Date fromDayNumber(int64_t n);
inline Date addDays(const Date& d, int64_t n) { return fromDayNumber(dayNumber(d) + n); }
// 1 (Monday) .. 7 (Sunday).
int isoWeekday(const Date& d);
// The ISO 8601 week of a date: its year (which may differ from the date's at
// the year's ends) and number 1..53; and the Monday of a week.
struct IsoWeek {
  int64_t year = 0;
  int week = 0;
};
IsoWeek isoWeekOf(const Date& d);
Result<Date> isoWeekMonday(int64_t year, int week);

// A date as people say it: 今天, 昨天, 前天, 明天, 后天, 本周一 … 本周日,
// 上周一 … 上周日, 下周一 …, 3月5日 (this year), 2026年3月5日, or YYYY-MM-DD.
Result<Date> parseSpokenDate(std::string_view text, const Date& today);

// Year files hold four-digit years only.
inline constexpr int64_t kMinYear = 1000, kMaxYear = 9999;
Status checkYear(int64_t year);

}  // namespace zelvo::worklog
