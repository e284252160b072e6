#include "skills/worklog/dates.hpp"
#include "core/clock.hpp"
#include "core/calendar.hpp"
#include "core/libc.hpp"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>

namespace zelvo::worklog {

namespace {

using calendar::daysFromCivil;
using calendar::floorDiv;

Date civilFromDays(int64_t z) {
  const calendar::CivilDate c = calendar::civilFromDays(z);
  return Date{c.year, c.month, c.day};
}

}  // namespace

// Months outside 1 to 12 carry into the year, and the day is added as an offset from the first of
// the month. Month 14 of 2026 has m0 13 and becomes February 2027; month 0 has m0 -1, which
// floorDiv rounds down to -1 year, giving December 2025.
Date newDay(int64_t year, int64_t month, int64_t day) {
  int64_t m0 = month - 1;
  year += floorDiv(m0, 12);
  m0 -= floorDiv(m0, 12) * 12;
  return civilFromDays(daysFromCivil(year, m0 + 1, 1) + day - 1);
}

std::string dayISO(const Date& d) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(d.year), d.month, d.day);
  return buf;
}

Result<Date> parseISODate(std::string_view text) {
  auto bad = [&] { return Error("invalid date: " + std::string(text) + ". expected YYYY-MM-DD", ErrorKind::Invalid); };
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return bad();
  int v[3] = {0, 0, 0};
  const int spans[3][2] = {{0, 4}, {5, 7}, {8, 10}};
  for (int k = 0; k < 3; ++k) {
    for (int i = spans[k][0]; i < spans[k][1]; ++i) {
      if (text[i] < '0' || text[i] > '9') return bad();
      v[k] = v[k] * 10 + (text[i] - '0');
    }
  }
  if (v[1] < 1 || v[1] > 12 || v[2] < 1) return bad();
  Date d = newDay(v[0], v[1], v[2]);
  // An impossible day comes back changed from newDay: 2026-02-30 turns into 2026-03-02, the month
  // no longer matches, and the text is refused.
  if (d.year != v[0] || d.month != v[1] || d.day != v[2]) return bad();
  return d;
}

std::string_view weekdayCN(const Date& d) {
  static constexpr std::string_view kNames[7] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
  // 1970-01-01 was a Thursday (index 3 from Monday).
  int64_t days = daysFromCivil(d.year, d.month, d.day);
  // The second modulo is for days before 1970, where % gives a negative result. For day -5 the sum
  // is -2, which becomes 5, 周六.
  int64_t idx = ((days + 3) % 7 + 7) % 7;
  return kNames[idx];
}

int64_t currentYear() {
  const std::tm tm = platform::localTime(clock::nowSeconds());
  return tm.tm_year + 1900;
}

Date today() {
  if (const char* fixed = std::getenv("ZELVO_TODAY"); fixed && *fixed) {
    if (auto d = parseISODate(fixed)) return *d;
  }
  const std::tm tm = platform::localTime(clock::nowSeconds());
  return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

int64_t dayNumber(const Date& d) { return daysFromCivil(d.year, d.month, d.day); }
Date fromDayNumber(int64_t n) { return civilFromDays(n); }
int isoWeekday(const Date& d) { return static_cast<int>(((dayNumber(d) + 3) % 7 + 7) % 7) + 1; }

// 2027-01-01 is a Friday, so its Thursday is 2026-12-31. That is 364 days after 1 January 2026,
// and 364 / 7 + 1 makes it week 53 of 2026.
IsoWeek isoWeekOf(const Date& d) {
  // The week belongs to the year of its Thursday.
  const Date thursday = addDays(d, 4 - isoWeekday(d));
  const int64_t firstDay = dayNumber(Date{thursday.year, 1, 1});
  return IsoWeek{thursday.year, static_cast<int>((dayNumber(thursday) - firstDay) / 7 + 1)};
}

Result<Date> isoWeekMonday(int64_t year, int week) {
  // Week 1 holds 4 January.
  const Date jan4{year, 1, 4};
  const Date monday = addDays(addDays(jan4, 1 - isoWeekday(jan4)), static_cast<int64_t>(week - 1) * 7);
  // Week 53 exists in some years only, so the computed Monday is asked which year it belongs to.
  // For week 53 of 2025 it is 2025-12-29, which lies in week 1 of 2026, and the request is
  // refused.
  if (week < 1 || isoWeekOf(monday).year != year) {
    return Error("week " + std::to_string(week) + " does not exist in " + std::to_string(year), ErrorKind::Invalid);
  }
  return monday;
}

namespace {

// "一" .. "日" (or "天") as 1..7; 0 when it is none of them.
int weekdayDigit(std::string_view s) {
  static constexpr std::string_view kDays[] = {"一", "二", "三", "四", "五", "六", "日", "天"};
  for (int i = 0; i < 8; ++i) {
    if (s == kDays[i]) return i < 7 ? i + 1 : 7;
  }
  return 0;
}

// A run of ASCII digits at the start of s, consumed.
std::optional<int64_t> number(std::string_view& s) {
  // At most six digits are taken, so v cannot overflow. A seventh stays in s, where it keeps the
  // unit expected next from matching.
  size_t n = 0;
  int64_t v = 0;
  while (n < s.size() && n < 6 && s[n] >= '0' && s[n] <= '9') v = v * 10 + (s[n++] - '0');
  if (n == 0) return std::nullopt;
  s.remove_prefix(n);
  return v;
}

// On a mismatch s is left as it was, so a caller can try another prefix on the same text.
bool eat(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

}  // namespace

Result<Date> parseSpokenDate(std::string_view text, const Date& base) {
  std::string_view s = text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  static constexpr std::pair<std::string_view, int> kRelative[] = {
      {"今天", 0}, {"今日", 0}, {"昨天", -1}, {"昨日", -1}, {"前天", -2}, {"明天", 1}, {"明日", 1}, {"后天", 2}};
  for (const auto& [word, offset] : kRelative) {
    if (s == word) return addDays(base, offset);
  }
  // 本周一, 这周五, 上周五, 下周一 (weeks start on Monday); 周三 alone is this week's.
  for (const auto& [prefix, weeks] : std::initializer_list<std::pair<std::string_view, int>>{
           {"本周", 0}, {"这周", 0}, {"上周", -1}, {"下周", 1}, {"周", 0}, {"本星期", 0}, {"上星期", -1}, {"下星期", 1}, {"星期", 0}}) {
    std::string_view rest = s;
    if (!eat(rest, prefix)) continue;
    if (const int wd = weekdayDigit(rest)) {
      // The offset goes back to this week's Monday and on to the wanted day. From Wednesday
      // 2026-03-04, 上周五 is -7 + 5 - 3 = -5 days, which is 2026-02-27.
      return addDays(base, static_cast<int64_t>(weeks) * 7 + wd - isoWeekday(base));
    }
  }
  // 3月5日, 3月5号, 2026年3月5日.
  std::string_view rest = s;
  if (auto first = number(rest)) {
    int64_t year = base.year, month = 0;
    if (eat(rest, "年")) {
      year = *first;
      auto m = number(rest);
      if (!m) rest = "x";
      month = m.value_or(0);
    } else {
      month = *first;
    }
    if (eat(rest, "月")) {
      auto day = number(rest);
      if (day && (eat(rest, "日") || eat(rest, "号")) && rest.empty() && month >= 1 && month <= 12 && *day >= 1) {
        // As in parseISODate, a rolled-over date gives itself away: 2月30日 comes back as 2 March
        // and is not accepted.
        const Date d = newDay(year, month, *day);
        if (d.month == month && d.day == *day) return d;
      }
    }
  }
  // Anything else is read as exactly YYYY-MM-DD (no spaces), with that form's message.
  return parseISODate(text);
}

// Both bounds are included. The message spells the limits out, so it has to change along with
// kMinYear and kMaxYear.
Status checkYear(int64_t year) {
  if (year < kMinYear || year > kMaxYear) {
    return Error("year " + std::to_string(year) + " is outside 1000 to 9999", ErrorKind::Invalid);
  }
  return {};
}

}  // namespace zelvo::worklog
