#pragma once
// When a scheduled job is due: five-field cron expressions, the time zones
// they run in, and the schedules in words for the page.

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zelvo::picoclaw {

// The user's local zone (the system's, daylight saving included) or a fixed
// offset from UTC. Named zones are those without daylight saving; a zone we
// cannot compute is refused rather than silently misread.
struct TimeZone {
  bool local = true;
  int offsetSeconds = 0;  // east of UTC, when not local
  std::string name;       // as given ("" for local)
};
Result<TimeZone> parseTimeZone(std::string_view name);

// A calendar time in some zone, to the minute.
struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0;
  int weekday = 4;  // 0 = Sunday
};
CivilTime civilTime(int64_t ms, const TimeZone& tz);
// The first instant that shows c in tz (a time skipped by a clock change
// gives the instant after the gap).
int64_t instantOf(const CivilTime& c, const TimeZone& tz);

class CronExpr {
 public:
  // "0 17 * * 5": minute hour day-of-month month day-of-week, with lists,
  // ranges, steps and names (jan–dec, sun–sat; 7 is Sunday too), or one of
  // @hourly @daily @weekly @monthly @yearly. A day of month and a day of
  // week both restricted: either day fires.
  static Result<CronExpr> parse(std::string_view text);
  // The first due instant after afterMs, or none within eight years.
  std::optional<int64_t> next(int64_t afterMs, const TimeZone& tz) const;
  bool matchesDay(const CivilTime& c) const;
  const std::string& text() const { return text_; }

  std::bitset<60> minutes;
  std::bitset<24> hours;
  std::bitset<32> days;     // 1..31
  std::bitset<13> months;   // 1..12
  std::bitset<7> weekdays;  // 0..6
  bool anyDay = true, anyWeekday = true;

 private:
  std::string text_;
};

// "每周五 17:00", "每天 09:00", "工作日 09:00", "每月 1 日 09:00", or the
// expression itself when it says more than words can shortly.
std::string describeCron(const CronExpr& e);
// "每 2 小时", "每 30 分钟", "每 90 秒".
std::string describeEvery(int64_t everyMs);
// "12月18日 09:00" (with the year when it is not the year of nowMs).
std::string describeInstant(int64_t ms, const TimeZone& tz, int64_t nowMs);

}  // namespace zelvo::picoclaw
