#include "skills/worklog/dates.hpp"
#include "platform/libc.hpp"

#include <ctime>

namespace zelvo::worklog {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return Date{yoe + era * 400 + (m <= 2), static_cast<int>(m), static_cast<int>(d)};
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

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
  if (d.year != v[0] || d.month != v[1] || d.day != v[2]) return bad();
  return d;
}

std::string_view weekdayCN(const Date& d) {
  static constexpr std::string_view kNames[7] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
  // 1970-01-01 was a Thursday (index 3 from Monday).
  int64_t days = daysFromCivil(d.year, d.month, d.day);
  int64_t idx = ((days + 3) % 7 + 7) % 7;
  return kNames[idx];
}

int64_t currentYear() {
  std::time_t now = std::time(nullptr);
  const std::tm tm = platform::localTime(now);
  return tm.tm_year + 1900;
}

Status checkYear(int64_t year) {
  if (year < kMinYear || year > kMaxYear) {
    return Error("year " + std::to_string(year) + " is outside 1000 to 9999", ErrorKind::Invalid);
  }
  return {};
}

}  // namespace zelvo::worklog
