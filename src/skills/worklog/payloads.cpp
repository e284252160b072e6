/*
 * Builds the plain-text form of each command result, with one textOf overload per payload type for
 * renderOutput to pick from. The layout is shared: a path or root line, then headings, then items
 * as "- " lines, with "(empty)" marking a day, month or search that has nothing to show.
 */
#include "skills/worklog/payloads.hpp"

#include <cstdio>

namespace zelvo::worklog {

namespace {
void itemLines(std::string& out, const std::vector<std::string>& items) {
  for (const auto& it : items) out += "- " + it + "\n";
}
std::string twoDigits(int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
  return buf;
}
}  // namespace

std::string textOf(const DayPayload& p) {
  std::string out = p.path + "\n" + p.date + "\n";
  if (p.items.empty()) {
    out += "(empty)\n";
  } else {
    itemLines(out, p.items);
  }
  return out;
}

std::string textOf(const MonthPayload& p) {
  std::string out = p.path + "\n" + std::to_string(p.year) + "-" + twoDigits(p.month) + "\n";
  if (p.days.empty()) out += "(empty)\n";
  for (const auto& d : p.days) {
    out += d.date + "\n";
    itemLines(out, d.items);
  }
  return out;
}

std::string textOf(const EnsureYearPayload& p) { return p.path + "\n" + std::to_string(p.year) + "\n"; }

std::string textOf(const BulkAddPayload& p) {
  std::string out = p.root + "\n";
  out += "days=" + std::to_string(p.dayCount) + " items=" + std::to_string(p.itemCount) + "\n";
  for (const auto& y : p.years) {
    out += y.path + " year=" + std::to_string(y.year) + " days=" + std::to_string(y.dayCount) +
           " items=" + std::to_string(y.itemCount) + "\n";
  }
  return out;
}

std::string textOf(const SearchPayload& p) {
  std::string out = p.path + "\nkeyword=" + p.keyword + "\n";
  if (p.matches.empty()) out += "(empty)\n";
  // Just the matching items are printed; the day's full list is left to the JSON form.
  for (const auto& m : p.matches) {
    out += m.date + "\n";
    itemLines(out, m.matchedItems);
  }
  return out;
}

std::string textOf(const ProjectSummaryPayload& p) {
  std::string out = p.path + "\n" + std::to_string(p.year);
  // Without a month the heading is the bare year, as in 2026; with month 3 it is 2026-03.
  if (p.month) out += "-" + twoDigits(*p.month);
  out += "\n";
  for (const auto& s : p.projects) {
    out += "[" + s.project + "] days=" + std::to_string(s.dayCount) + " items=" + std::to_string(s.itemCount) + "\n";
    for (const auto& d : s.days) {
      out += d.date + "\n";
      itemLines(out, d.matchedItems);
    }
    // The marker is written as a list line, after the project's days, to show that the list was
    // cut.
    if (s.truncated) out += "- (truncated)\n";
  }
  return out;
}

}  // namespace zelvo::worklog
