#include "skills/worklog/calendar.hpp"

#include "core/unicode.hpp"

namespace zelvo::worklog {

namespace {

constexpr std::string_view kBuiltin =
#include "skills/worklog/holidays_cn.inc"
    ;

}  // namespace

WorkCalendar WorkCalendar::builtin() {
  WorkCalendar c;
  (void)c.add(kBuiltin, "built-in holidays");  // checked by the tests
  return c;
}

Status WorkCalendar::add(std::string_view text, std::string_view source) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = text::trimSpace(line);
    if (line.empty()) continue;
    auto bad = [&](const std::string& why) {
      return Error(std::string(source) + " line " + std::to_string(lineNo) + ": " + why +
                       " (expected: YYYY-MM-DD[..YYYY-MM-DD] 休|班 [name])",
                   ErrorKind::Invalid);
    };
    const size_t space = line.find_first_of(" \t");
    if (space == std::string_view::npos) return bad("no 休 or 班 after the date");
    const std::string_view dates = line.substr(0, space);
    std::string_view rest = text::trimSpace(line.substr(space));
    bool working;
    if (rest.starts_with("休")) {
      working = false;
    } else if (rest.starts_with("班")) {
      working = true;
    } else {
      return bad("\"" + std::string(rest.substr(0, rest.find_first_of(" \t"))) + "\" is neither 休 nor 班");
    }
    rest.remove_prefix(3);
    if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t') return bad("休 or 班 stands alone before the name");
    const size_t dots = dates.find("..");
    auto first = parseISODate(dates.substr(0, dots));
    if (!first) return bad(first.error().message());
    Date last = *first;
    if (dots != std::string_view::npos) {
      auto end = parseISODate(dates.substr(dots + 2));
      if (!end) return bad(end.error().message());
      last = *end;
    }
    const int64_t from = dayNumber(*first), to = dayNumber(last);
    if (to < from) return bad("the range ends before it starts");
    if (to - from > 366) return bad("a range longer than a year");
    for (int64_t n = from; n <= to; ++n) {
      days_[n] = working;
      years_.insert(fromDayNumber(n).year);
    }
  }
  return {};
}

bool WorkCalendar::isWorkingDay(const Date& d) const {
  if (auto it = days_.find(dayNumber(d)); it != days_.end()) return it->second;
  return isoWeekday(d) <= 5;
}

}  // namespace zelvo::worklog
