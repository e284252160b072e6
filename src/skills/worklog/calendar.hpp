#pragma once
// Working days in China: weekdays work and weekends rest, except for the
// public holidays and the weekend days worked in their place, which a data
// file lists per year (the built-in one, plus the user's own).

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "skills/worklog/dates.hpp"

namespace zelvo::worklog {

class WorkCalendar {
 public:
  // The calendar zelvo ships (2020 up to the latest notice it knows).
  static WorkCalendar builtin();
  // Adds or overrides dates from text in the same format:
  //   YYYY-MM-DD[..YYYY-MM-DD] 休|班 [name]   (# starts a comment)
  // A bad line is an error naming `source` and its line number.
  Status add(std::string_view text, std::string_view source);

  bool isWorkingDay(const Date& d) const;
  // Whether any holiday of the year is listed; without, only weekends rest.
  bool knows(int64_t year) const { return years_.count(year) > 0; }

 private:
  std::map<int64_t, bool> days_;  // day number → working
  std::set<int64_t> years_;
};

}  // namespace zelvo::worklog
