/*
 * Turns cron text and zone names into values that can compute the next due time, and puts
 * schedules into Chinese words. Parsing reduces each of the five fields to a bitset, and the
 * search then walks civil time forward, testing those sets from month down to minute. civilTime
 * and instantOf are the two crossings between epoch milliseconds and wall-clock time, so zone
 * handling stays in them. parse also runs the search once to refuse expressions that can never
 * fire, and the describing functions read the same bitsets.
 */
#include "picoclaw/cron_schedule.hpp"

#include <charconv>
#include <ctime>
#include <vector>

#include "core/calendar.hpp"
#include "core/format.hpp"
#include "core/unicode.hpp"
#include "core/libc.hpp"

namespace zelvo::picoclaw {

namespace {

using calendar::daysFromCivil;
using calendar::floorDiv;

// The remainder lies in -6..6, so adding 11 keeps it positive for days before 1970. Day 0 gives 11
// % 7 = 4, and day -1 gives 10 % 7 = 3, a Wednesday.
int weekdayOf(int64_t days) { return static_cast<int>(((days % 7) + 11) % 7); }  // 1970-01-01 was a Thursday

// Expects m in 1..12, since it indexes the table without a check. Century years are leap only when
// divisible by 400: 2000 has 29 days in February, 2100 has 28.
int daysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

// The weekday is worked out from the day number, so it cannot disagree with the date. hour and
// minute are copied as given and must already be in range.
CivilTime fromDays(int64_t days, int hour, int minute) {
  CivilTime c;
  const calendar::CivilDate date = calendar::civilFromDays(days);
  c.year = static_cast<int>(date.year);
  c.month = date.month;
  c.day = date.day;
  c.hour = hour;
  c.minute = minute;
  c.weekday = weekdayOf(days);
  return c;
}

struct NamedZone {
  std::string_view name;
  int offsetMinutes;
};
// Zones without daylight saving, the ones users here name.
constexpr NamedZone kZones[] = {
    {"Asia/Shanghai", 480},   {"Asia/Chongqing", 480}, {"Asia/Chungking", 480},  {"Asia/Harbin", 480},
    {"PRC", 480},             {"Asia/Hong_Kong", 480}, {"Hongkong", 480},        {"Asia/Macau", 480},
    {"Asia/Taipei", 480},     {"ROC", 480},            {"Asia/Singapore", 480},  {"Asia/Kuala_Lumpur", 480},
    {"Asia/Manila", 480},     {"Asia/Urumqi", 360},    {"Asia/Kashgar", 360},    {"Asia/Tokyo", 540},
    {"Japan", 540},           {"Asia/Seoul", 540},     {"Asia/Kolkata", 330},    {"Asia/Calcutta", 330},
    {"Asia/Dubai", 240},      {"Asia/Bangkok", 420},   {"Asia/Ho_Chi_Minh", 420}, {"Asia/Jakarta", 420},
    {"UTC", 0},               {"Etc/UTC", 0},          {"GMT", 0},               {"Etc/GMT", 0},
    {"UCT", 0},               {"Universal", 0},        {"Zulu", 0},              {"Z", 0},
};

// "+8", "+08", "+0800", "+08:00" after a sign; minutes east of UTC.
std::optional<int> parseOffset(std::string_view s) {
  // The sign is mandatory, so a bare "8" is no offset, and neither is a sign with nothing after
  // it.
  if (s.size() < 2 || (s[0] != '+' && s[0] != '-')) return std::nullopt;
  const int sign = s[0] == '-' ? -1 : 1;
  s.remove_prefix(1);
  std::string digits;
  for (char ch : s) {
    if (ch == ':') continue;
    if (ch < '0' || ch > '9') return std::nullopt;
    digits += ch;
  }
  int hours = 0, minutes = 0;
  if (digits.size() == 1 || digits.size() == 2) {
    // At most four digits reach std::stoi, and they are known to be digits, so it cannot throw.
    hours = std::stoi(digits);
  } else if (digits.size() == 3 || digits.size() == 4) {
    // The last two digits are the minutes and whatever precedes them the hours: "+0530" gives 5
    // and 30, so 330, and "+530" gives the same.
    hours = std::stoi(digits.substr(0, digits.size() - 2));
    minutes = std::stoi(digits.substr(digits.size() - 2));
  } else {
    return std::nullopt;
  }
  if (hours > 14 || minutes > 59) return std::nullopt;
  return sign * (hours * 60 + minutes);
}

}  // namespace

// Tries the table first, then a UTC or GMT prefix, then the Etc/GMT form, then a bare offset. The
// name is kept as the caller typed it, apart from outer spaces, while matching ignores case.
Result<TimeZone> parseTimeZone(std::string_view name) {
  const std::string_view n = text::trimSpace(name);
  if (n.empty() || text::equalFold(n, "local")) return TimeZone{};
  for (const auto& z : kZones) {
    if (text::equalFold(n, z.name)) return TimeZone{false, z.offsetMinutes * 60, std::string(n)};
  }
  std::optional<int> offset;
  for (std::string_view prefix : {"UTC", "GMT"}) {
    // The prefix must be followed by something; plain "UTC" and "GMT" have already been answered
    // by the table. "UTC+8" leaves "+8", which gives 480 minutes.
    if (n.size() > prefix.size() && text::equalFold(n.substr(0, prefix.size()), prefix)) {
      offset = parseOffset(n.substr(prefix.size()));
    }
  }
  // POSIX-style names count the other way: Etc/GMT-8 is eight hours east.
  if (n.size() > 7 && text::equalFold(n.substr(0, 7), "Etc/GMT")) {
    // Only whole hours are taken in this form. "-8" parses to -480 and is negated to 480 minutes
    // east.
    if (auto o = parseOffset(n.substr(7)); o && *o % 60 == 0) offset = -*o;
  }
  // A name beginning with a letter fails here at once for want of a sign, and so ends in the error
  // below.
  if (!offset) offset = parseOffset(n);
  if (offset) return TimeZone{false, *offset * 60, std::string(n)};
  return Error("unknown time zone " + quote(n) +
               ": use a zone without daylight saving such as Asia/Shanghai, or an offset such as UTC+8");
}

CivilTime civilTime(int64_t ms, const TimeZone& tz) {
  // Rounding must go down, not toward zero: -1 ms belongs to second -1, which is 23:59 on 31
  // December 1969 in UTC, not to second 0.
  const int64_t secs = floorDiv(ms, 1000);
  if (tz.local) {
    const std::tm tm = platform::localTime(static_cast<std::time_t>(secs));
    // The system supplies date and time; going through the day number lets fromDays add the
    // weekday in the same way as for fixed offsets.
    const int64_t days = daysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return fromDays(days, tm.tm_hour, tm.tm_min);
  }
  const int64_t shifted = secs + tz.offsetSeconds;
  const int64_t days = floorDiv(shifted, 86400);
  // Because the day was floored, this lies in 0..86399 even for instants before 1970.
  const int64_t inDay = shifted - days * 86400;
  return fromDays(days, static_cast<int>(inDay / 3600), static_cast<int>(inDay % 3600 / 60));
}

int64_t instantOf(const CivilTime& c, const TimeZone& tz) {
  if (tz.local) {
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    // A negative value leaves it to mktime to decide whether daylight saving applies at that wall
    // time. Zero would claim standard time all year and shift summer results.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm)) * 1000;
  }
  const int64_t secs = daysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60;
  // The inverse of civilTime: the offset added there is taken off here. 08:00 at 28800 seconds
  // east is 00:00 UTC.
  return (secs - tz.offsetSeconds) * 1000;
}

namespace {

constexpr std::string_view kMonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::string_view kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

struct FieldSpec {
  const char* name;
  int low, high;
  const std::string_view* names;  // names[i] stands for low + i
  size_t nameCount;
};

// Names are tried first, then the whole text must be a decimal number; trailing characters, an
// empty string or an overflow are errors. The range is not checked here but in parseField.
Result<int> fieldNumber(std::string_view s, const FieldSpec& f) {
  if (f.names) {
    for (size_t i = 0; i < f.nameCount; ++i) {
      if (text::equalFold(s, f.names[i])) return f.low + static_cast<int>(i);
    }
  }
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) {
    return Error(std::string(f.name) + ": " + quote(s) + " is not a number");
  }
  return v;
}

// One field into bits low..high; whether it was "*" (or "?").
Result<bool> parseField(std::string_view text, const FieldSpec& f, std::vector<bool>& bits, int top) {
  bits.assign(top + 1, false);
  if (text == "*" || text == "?") {
    for (int i = f.low; i <= f.high; ++i) bits[i] = true;
    return true;
  }
  size_t start = 0;
  // The comparison includes the end, so a trailing comma yields one more, empty part, and
  // fieldNumber refuses it. "1," is therefore an error and not just 1.
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    std::string_view part = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    int step = 1;
    if (size_t slash = part.find('/'); slash != std::string_view::npos) {
      auto s = fieldNumber(part.substr(slash + 1), FieldSpec{f.name, 0, 0, nullptr, 0});
      if (!s) return s.error();
      if (*s < 1) return Error(std::string(f.name) + ": step " + quote(part.substr(slash + 1)) + " must be at least 1");
      step = *s;
      part = part.substr(0, slash);
    }
    int low = f.low, high = f.high;
    if (part != "*") {
      const size_t dash = part.find('-');
      auto a = fieldNumber(part.substr(0, dash), f);
      if (!a) return a.error();
      low = *a;
      if (dash != std::string_view::npos) {
        auto b = fieldNumber(part.substr(dash + 1), f);
        if (!b) return b.error();
        // A single number with a step keeps the field's upper end, so "5/15" in minutes gives 5,
        // 20, 35 and 50.
        high = *b;
      } else if (step == 1) {
        high = low;
      }
    }
    // This must come before the loop below, which indexes bits without a check. Ranges do not
    // wrap: "fri-sun" is 5 to 0 and is refused, while "5-7" passes.
    if (low < f.low || high > top || low > high) {
      return Error(std::string(f.name) + ": " + quote(part) + " is outside " + std::to_string(f.low) + "–" +
                   std::to_string(f.high));
    }
    for (int i = low; i <= high; i += step) bits[i] = true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

}  // namespace

// Splits the text on spaces and tabs, parses each field and folds the bits into the sets. The
// result is returned only if next finds a due time from 1970 on in UTC; eight years from there
// include 29 February 1972, so leap-day schedules pass.
Result<CronExpr> CronExpr::parse(std::string_view raw) {
  std::string_view text = text::trimSpace(raw);
  static const std::pair<std::string_view, std::string_view> kMacros[] = {
      {"@yearly", "0 0 1 1 *"}, {"@annually", "0 0 1 1 *"}, {"@monthly", "0 0 1 * *"},
      {"@weekly", "0 0 * * 0"}, {"@daily", "0 0 * * *"},    {"@midnight", "0 0 * * *"},
      {"@hourly", "0 * * * *"}};
  // Kept apart from text so that a macro such as "@daily" is parsed through its expansion, yet
  // text() and error messages show what was written.
  std::string_view fieldsText = text;
  for (const auto& [macro, expansion] : kMacros) {
    if (text::equalFold(text, macro)) fieldsText = expansion;
  }
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < fieldsText.size()) {
    while (i < fieldsText.size() && (fieldsText[i] == ' ' || fieldsText[i] == '\t')) ++i;
    const size_t start = i;
    while (i < fieldsText.size() && fieldsText[i] != ' ' && fieldsText[i] != '\t') ++i;
    if (i > start) fields.push_back(fieldsText.substr(start, i - start));
  }
  auto fail = [&](const std::string& why) {
    return Error("invalid cron expression " + quote(text) + ": " + why);
  };
  if (fields.size() != 5) {
    return fail("need five fields (minute hour day-of-month month day-of-week), e.g. \"0 17 * * 5\"; got " +
                std::to_string(fields.size()));
  }
  const FieldSpec specs[] = {{"minute", 0, 59, nullptr, 0},
                             {"hour", 0, 23, nullptr, 0},
                             {"day of month", 1, 31, nullptr, 0},
                             {"month", 1, 12, kMonthNames, 12},
                             {"day of week", 0, 6, kDayNames, 7}};
  CronExpr e;
  e.text_ = std::string(text);
  std::vector<bool> bits;
  for (int f = 0; f < 5; ++f) {
    // Sunday may be written 7.
    auto any = parseField(fields[f], specs[f], bits, f == 4 ? 7 : specs[f].high);
    if (!any) return fail(any.error().message());
    // Runs to the end of bits, not to the field's high, so that bit 7 of the day of week is seen
    // too.
    for (int v = specs[f].low; v < static_cast<int>(bits.size()); ++v) {
      if (!bits[v]) continue;
      switch (f) {
        case 0: e.minutes.set(v); break;
        case 1: e.hours.set(v); break;
        case 2: e.days.set(v); break;
        case 3: e.months.set(v); break;
        // 7 % 7 is 0, so "7" and "0" set the same bit and "5-7" becomes Friday, Saturday and
        // Sunday.
        default: e.weekdays.set(v % 7); break;
      }
    }
    if (f == 2) e.anyDay = *any;
    if (f == 4) e.anyWeekday = *any;
  }
  // A day that no month has (30 February) would never fire.
  if (!e.next(0, TimeZone{false, 0, "UTC"})) return fail("it never fires (no month has that day)");
  return e;
}

// An unrestricted field has all its bits set, so a plain "or" would match every day; the flags
// take it out of play first. "0 0 13 * 5" fires on each 13th and on each Friday.
bool CronExpr::matchesDay(const CivilTime& c) const {
  const bool day = days.test(c.day), weekday = weekdays.test(c.weekday);
  if (anyDay && anyWeekday) return true;
  if (anyDay) return weekday;
  if (anyWeekday) return day;
  return day || weekday;
}

// Skips a whole month, day or hour as soon as the larger unit fails, and tries single minutes only
// inside a matching hour. days must move together with c, since each new c is built from it.
std::optional<int64_t> CronExpr::next(int64_t afterMs, const TimeZone& tz) const {
  // Starts at the next whole minute, so the result is strictly later than afterMs: 90000 ms rounds
  // down to 60000 and starts at 120000.
  CivilTime c = civilTime(floorDiv(afterMs, 60000) * 60000 + 60000, tz);
  int64_t days = daysFromCivil(c.year, c.month, c.day);
  // Eight years cover the longest gap between leap days, such as 29 February 2096 to 29 February
  // 2104, as 2100 has none.
  const int lastYear = c.year + 8;
  while (c.year <= lastYear) {
    if (!months.test(c.month)) {
      // Lands on the first of the next month: from 20 January, 31 - 20 + 1 = 12 days lead to 1
      // February.
      days += daysInMonth(c.year, c.month) - c.day + 1;
      c = fromDays(days, 0, 0);
      continue;
    }
    if (!matchesDay(c)) {
      c = fromDays(++days, 0, 0);
      continue;
    }
    if (!hours.test(c.hour)) {
      c = c.hour == 23 ? fromDays(++days, 0, 0) : fromDays(days, c.hour + 1, 0);
      continue;
    }
    if (minutes.test(c.minute)) {
      const int64_t at = instantOf(c, tz);
      // In a local zone a wall time repeated by a clock change may convert to its earlier instant,
      // which can lie at or before afterMs; the search then goes on.
      if (at > afterMs) return at;
    }
    if (c.minute < 59) {
      ++c.minute;
    } else {
      c = c.hour == 23 ? fromDays(++days, 0, 0) : fromDays(days, c.hour + 1, 0);
    }
  }
  return std::nullopt;
}

namespace {

std::string twoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

template <size_t N>
std::vector<int> setBits(const std::bitset<N>& b) {
  std::vector<int> out;
  for (size_t i = 0; i < N; ++i) {
    if (b.test(i)) out.push_back(static_cast<int>(i));
  }
  return out;
}

}  // namespace

// Words are used only for shapes they cover fully; anything else falls back to the expression. "0
// 17 * * 5" has one minute, one hour and a lone weekday, and so reads "每周五 17:00".
std::string describeCron(const CronExpr& e) {
  const std::string fallback = "按计划 " + e.text();
  const auto mins = setBits(e.minutes), hrs = setBits(e.hours), ms = setBits(e.months);
  std::string time;
  if (mins.size() == 1 && hrs.size() == 1) {
    time = twoDigits(hrs[0]) + ":" + twoDigits(mins[0]);
  } else if (mins.size() == 1 && hrs.size() == 24 && e.anyDay && e.anyWeekday && ms.size() == 12) {
    return mins[0] == 0 ? "每小时整点" : "每小时第 " + std::to_string(mins[0]) + " 分";
  } else {
    return fallback;
  }
  const bool allMonths = ms.size() == 12;
  if (allMonths && e.anyDay && e.anyWeekday) return "每天 " + time;
  if (allMonths && e.anyDay) {
    const auto wd = setBits(e.weekdays);
    // setBits returns ascending values, so these comparisons hold however the days were written:
    // "mon-fri" and "5,4,3,2,1" both match.
    if (wd == std::vector<int>{1, 2, 3, 4, 5}) return "工作日 " + time;
    if (wd == std::vector<int>{0, 6}) return "每周末 " + time;
    static const char* kNames[] = {"日", "一", "二", "三", "四", "五", "六"};
    std::string days;
    // Monday first, Sunday last, as a Chinese week runs.
    for (int d : {1, 2, 3, 4, 5, 6, 0}) {
      if (e.weekdays.test(d)) days += std::string(days.empty() ? "" : "、") + kNames[d];
    }
    return "每周" + days + " " + time;
  }
  const auto ds = setBits(e.days);
  // Exactly one day of the month, in every month or in a single one, has a wording; two months,
  // for instance, reach the fallback.
  if (e.anyWeekday && !e.anyDay && ds.size() == 1) {
    if (allMonths) return "每月 " + std::to_string(ds[0]) + " 日 " + time;
    if (ms.size() == 1) return "每年 " + std::to_string(ms[0]) + "月" + std::to_string(ds[0]) + "日 " + time;
  }
  return fallback;
}

// Picks the largest unit that divides the time evenly: 7200000 ms is "每 2 小时", but 5400000 ms is
// "每 90 分钟". Zero divides by everything, hence the s > 0 tests, and comes out as seconds.
// Fractions of a second are dropped.
std::string describeEvery(int64_t everyMs) {
  const int64_t s = everyMs / 1000;
  if (s > 0 && s % 86400 == 0) return s == 86400 ? "每天" : "每 " + std::to_string(s / 86400) + " 天";
  if (s > 0 && s % 3600 == 0) return s == 3600 ? "每小时" : "每 " + std::to_string(s / 3600) + " 小时";
  if (s > 0 && s % 60 == 0) return s == 60 ? "每分钟" : "每 " + std::to_string(s / 60) + " 分钟";
  return "每 " + std::to_string(s) + " 秒";
}

std::string describeInstant(int64_t ms, const TimeZone& tz, int64_t nowMs) {
  // Both instants are read in the same zone, so around New Year the year is shown or left out by
  // that zone's calendar.
  const CivilTime c = civilTime(ms, tz), now = civilTime(nowMs, tz);
  std::string out = c.year == now.year ? "" : std::to_string(c.year) + "年";
  return out + std::to_string(c.month) + "月" + std::to_string(c.day) + "日 " + twoDigits(c.hour) + ":" +
         twoDigits(c.minute);
}

}  // namespace zelvo::picoclaw
